#pragma once
// QMXAudioThread gathers the two sides of a call and hands them to the
// encoder as pairs of 10 ms blocks (320 bytes of 16 kHz 16-bit mono each):
// the microphone side (the local user) and the speaker side (the remote
// party). Normally both come from Skype's two TCP connections; until both are
// connected the derived classes capture the microphone from the sound card
// (DSAudioThread, WavAudioThread) and the speaker side stays silent.
//
// Pairing is driven by the microphone: each complete microphone block takes
// the oldest 320 speaker bytes waiting in "PlayBufCache", or silence when
// fewer are waiting. Speaker audio that no microphone block takes (the
// microphone stream stalled or ended) is flushed as speaker-only blocks when
// the cache is full and when the thread ends.
//
// The peaks of the blocks go to the toolbar's meters through
// AudioLevels::Shared() (no event per block).
//
// Threads:
//   - Init, SetSockets, SetStopFlag, WaitForEnd and the destructor: the GUI
//     thread (the recorder).
//   - Entry, StartCapture, CaptureStep and the socket work: the audio thread.
//     StopCapture: the audio thread, or the destructor after it has ended.
//   - WavAudioThread's capture callback: PortAudio's callback thread.
// The socket references are atomics: set once by the GUI thread, read by the
// audio thread each turn. The stop flag is an atomic read once per turn.
// "PlayBufCache" has its own lock; its reader is the audio thread, or the
// capture callback while local capture runs; its writer is the audio thread.
// The partial microphone block and the end-of-stream marks belong to the
// audio thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <wx/thread.h>

#include "recording/auto_reset_event.h"
#include "recording/ring_buf.h"

class QMXEncoder;
class QMXSocket;

// The level shown by the toolbar's meters: the largest absolute value among
// the bytes, each taken as a signed 8-bit value (0 to 128).
int LevelPeak(const uint8_t* bytes, size_t count);

class QMXAudioThread : public wxThread {
public:
    static constexpr int kBlockBytes = 320;
    static constexpr int kBlockFrames = 160;
    static constexpr int kSampleRate = 16000;
    // Longest wait of one turn, so a stop is noticed quickly.
    static constexpr int kTurnWaitMs = 20;

    QMXAudioThread();
    // Stops the thread if it runs (stop flag, shutdown event, wait), then
    // flushes "PlayBufCache" into the encoder.
    ~QMXAudioThread() override;

    // Stores the encoder, prepares "PlayBufCache" and starts the thread.
    // 0, or -1 (logged).
    virtual int Init(QMXEncoder* encoder);
    // Local capture. The base class has none: StartCapture fails and
    // CaptureStep only waits one turn.
    virtual void StopCapture() {}
    virtual void CaptureStep();
    virtual int StartCapture() { return -1; }

    // Hands over Skype's microphone (in) and speaker (out) sockets; the thread
    // reads them as soon as both have a connection.
    void SetSockets(QMXSocket* inSocket, QMXSocket* outSocket);
    // The recording whose stop a failed socket wait asks for (before Init).
    void SetRecordingId(unsigned id) { m_recordingId = id; }
    // Asks the thread to end after its current turn.
    void SetStopFlag();
    // Waits for the thread to end (after SetStopFlag).
    void WaitForEnd();

    uint32_t GetPlayBufFill() const { return m_playBufCache.GetFill(); }
    // Microphone blocks handed to the encoder so far (any thread).
    uint64_t GetMicrophoneBlocks() const { return m_microphoneBlocks.load(std::memory_order_acquire); }

protected:
    ExitCode Entry() override;

    // Pairs one captured microphone block with a speaker block and queues
    // the pair in the encoder.
    void EncodeWithSpeakerBlock(const uint8_t* microphone);
    void NoteMicrophoneLevel(const uint8_t* microphone);
    // Waits up to timeoutMs for the shutdown event; true when it came.
    bool WaitForShutdown(int timeoutMs) { return m_shutdown.WaitFor(timeoutMs); }
    bool StopRequested() const { return m_stop.load(); }
    // For the destructors of derived classes: the thread calls their
    // overrides, so it must end before their parts go.
    void EndThread();

private:
    bool BothConnected() const;
    bool SocketStep(QMXSocket& in, QMXSocket& out);
    void ServeMicrophone(QMXSocket& in);
    void ServeSpeaker(QMXSocket& out);
    void TakeSpeakerBlock(uint8_t* block);
    void PutSpeakerBytes(const uint8_t* bytes, int count);
    void FlushPlayBufCache();

    QMXEncoder* m_pEncoder = nullptr;
    QMXRingBuf m_playBufCache;
    bool m_cacheReady = false;
    AutoResetEvent m_shutdown;
    std::atomic<bool> m_stop{false};
    std::atomic<QMXSocket*> m_inSocket{nullptr};
    std::atomic<QMXSocket*> m_outSocket{nullptr};
    std::atomic<uint64_t> m_microphoneBlocks{0};
    unsigned m_recordingId = 0;  // set before the thread starts
    bool m_started = false;  // GUI thread
    bool m_ended = false;    // GUI thread

    // Audio thread only.
    uint8_t m_micBlock[kBlockBytes] = {};
    int m_micFill = 0;
    bool m_localCaptureStopped = false;
    bool m_inEnded = false;
    bool m_outEnded = false;
};
