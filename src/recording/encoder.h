#pragma once
// QMXEncoder writes one recording: a RIFF WAVE file, 2 channels, 16000 Hz,
// 16 bits, left = microphone (the local user), right = speaker (the remote
// party). The audio side hands it pairs of 320-byte blocks (10 ms of 16 kHz
// 16-bit mono each); they queue in the "Encoder" ring as 640-byte units
// (microphone block, then speaker block) and the worker thread interleaves
// them into stereo frames and appends them to the file. The header starts
// with placeholder sizes (0xFFFFFFFF and 0); every 2 s of audio written the
// worker brings them up to date, so a file left by a crash or a power loss
// plays up to that point. StopEncoding drains the queue and completes it.
//
// Threads:
//   - StartEncoding, StopEncoding, Pause, Resume and the destructor: the
//     thread that drives the recorder (the GUI thread).
//   - Encode: the audio thread or the capture callback thread.
//   - Entry and writeWavData: the encoder's own thread, woken when half a
//     second of audio is queued and at the stop (not on a fixed tick);
//     after that thread has ended, StopEncoding runs the final writeWavData
//     itself.
//   - The accessors and WaitForRoom: any thread.
// Locks: the ring's own, and m_wakeLock for the worker's wake-up. The flags
// are atomics written by the driving thread (stopping, paused) or the worker
// (encoding failed). The file
// handle, the frame buffer and its counts belong to the worker while it runs
// and to the driving thread before it starts and after it has ended.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "recording/ring_buf.h"
#include "storage/wav_header.h"

class QMXEncoder : public wxThread {
public:
    static constexpr int kBlockBytes = 320;     // 10 ms of one channel
    static constexpr int kUnitBytes = 640;      // one microphone and one speaker block
    static constexpr int kHeaderBytes = 44;
    static constexpr int kSampleRate = wavheader::kSampleRate;
    static constexpr int kBytesPerSecond = wavheader::kBytesPerSecond;
    // How much audio the file takes between two updates of the header.
    static constexpr uint64_t kHeaderUpdateBytes = 2 * kBytesPerSecond;

    QMXEncoder();
    // Waits for a running worker; closes a file still open without
    // completing its header.
    ~QMXEncoder() override;

    // The recording whose stop a failed write asks for (before StartEncoding).
    void SetRecordingId(unsigned id) { m_recordingId = id; }

    // Creates the "Encoder" ring, creates the file (mode 0600, truncated),
    // writes the placeholder header and starts the worker. 0, or -1 (logged).
    int StartEncoding(const wxString& path);

    // Queues one microphone block and one speaker block of length bytes;
    // length must be 320. Dropped (0) while paused or after StopEncoding.
    // Never waits for the disk.
    int Encode(const void* microphone, const void* speaker, int length);

    // Turns every whole unit queued into stereo frames for the file (they
    // are written 0.5 s at a time, and at the stop). The byte count of the
    // last unit, 0 when nothing was queued, or -1 ("fwrite failed").
    int writeWavData();

    // Stops the worker, drains the queue, completes the header and closes
    // the file. A second call logs "stop encoding in progress".
    void StopEncoding();

    void Pause() { m_paused.store(true); }
    void Resume() { m_paused.store(false); }
    bool IsPaused() const { return m_paused.load(); }

    // Bytes of sample data taken from the queue for the file; after
    // StopEncoding the file size (data + 44).
    uint32_t GetDataBytes() const;
    // Bytes of whole stereo frames in the file, known after StopEncoding (0
    // before).
    uint64_t GetAudioBytes() const { return m_audioBytes.load(); }
    // Bytes waiting in the ring, 0 without a ring.
    uint32_t GetRingFill() const;
    bool EncodingFailed() const { return m_encodingFailed.load(); }
    // The file system's error of the write that failed (0 while none did).
    int WriteError() const { return m_writeError.load(); }
    // True when the ring has overrun at least once (audio was lost).
    bool RingOverrun() const;

    // Waits until the ring has room for bytes more, while the worker runs,
    // at most timeoutMs. True when there is room. For a producer that has a
    // long backlog to queue at once and would otherwise overrun the ring.
    bool WaitForRoom(uint32_t bytes, int timeoutMs);

protected:
    ExitCode Entry() override;

private:
    void WakeWorker();
    int WriteHeader();
    int FlushFrames();
    void CompleteHeader(uint32_t data);
    uint32_t WholeFrameBytes() const;
    void CloseFile();
    QMXRingBuf* Ring() const { return m_ring.load(std::memory_order_acquire); }

    std::unique_ptr<QMXRingBuf> m_ringOwner;  // lives as long as the encoder
    std::atomic<QMXRingBuf*> m_ring{nullptr};
    int m_file = -1;
    std::vector<uint8_t> m_frames;  // frames not yet written to the file
    size_t m_pendingBytes = 0;      // how many of m_frames are in use
    uint64_t m_fileBytes = 0;       // sample bytes the file has taken
    uint64_t m_headerBytes = 0;     // the data size the header says
    std::atomic<uint64_t> m_dataBytes{0};
    std::atomic<uint64_t> m_audioBytes{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_encodingFailed{false};
    std::atomic<int> m_writeError{0};
    std::atomic<bool> m_workerRunning{false};
    bool m_workerStarted = false;  // driving thread only
    // The worker sleeps on m_wake until half a second of units is queued
    // (Encode wakes it once per batch: m_wakePending) or the stop comes.
    std::mutex m_wakeLock;          // guards m_wakeRequested
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    std::atomic<bool> m_wakePending{false};
    unsigned m_recordingId = 0;    // set before the worker starts
};
