#pragma once
// QMXAudioThread gathers the two sides of a call and hands them to the
// encoder as pairs of 10 ms blocks (320 bytes of 16 kHz 16-bit mono each):
// the microphone side (the local user) and the speaker side (the remote
// party). Normally both come from Skype's two TCP connections. A recording
// the user starts without a call captures the microphone from the sound card
// (DSAudioThread, WavAudioThread) with the speaker side silent, until a
// call's two connections take over.
//
// Pairing is driven by the microphone: each complete microphone block takes
// the oldest 320 speaker bytes waiting in "PlayBufCache". Both ports carry
// the call in real time, so the two streams are paired by their position:
// a block whose speaker block is not cached yet takes it from the speaker's
// socket when it waits there (after a stall of the process both sockets
// hold the same backlog) and otherwise waits for it a moment; a speaker
// that stays quiet past that grace gets silence beside the microphone until
// it sends again. Speaker audio that no microphone block takes (the
// microphone stream stalled or ended) is flushed as speaker-only blocks when
// the cache is full and when the thread ends.
//
// Skype connects both ports of a call at nearly the same moment; until then
// the streams wait in their sockets. A port still not connected
// kConnectWaitMs after the sockets were handed over is given up for the
// time being (logged once): the other side is recorded alone. When the
// microphone port is missing, the sound card takes the microphone side where
// there is an input device; otherwise the speaker side is written paired
// with silence as it arrives. A port that connects later joins the recording
// where it is. GetCallSides tells the recorder what became of the two ports.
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
//   - GetCallSides and the other accessors: any thread.
// The socket references are atomics: set once by the GUI thread, read by the
// audio thread each turn. The stop flag is an atomic read once per turn.
// "PlayBufCache" has its own lock; its reader is the audio thread, or the
// capture callback while local capture runs; its writer is the audio thread.
// The partial microphone block, the end-of-stream marks and the state of the
// connection wait belong to the audio thread; what GetCallSides reports is
// kept in atomics.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <wx/thread.h>

#include "recording/auto_reset_event.h"
#include "recording/ring_buf.h"

class QMXEncoder;
class QMXSocket;

// What became of one of Skype's two ports during a recording.
enum class StreamArrival {
    kInTime,  // connected within the wait (or no call was hooked)
    kLate,    // connected after the wait: silent until then
    kNever,   // never connected: silent throughout
};

// The two ports of a recorded call, as the audio thread saw them.
struct CallSides {
    StreamArrival microphone = StreamArrival::kInTime;
    StreamArrival speaker = StreamArrival::kInTime;
    // The sound card took the microphone side while Skype's was missing.
    bool microphoneFromSoundCard = false;
};

// The level shown by the toolbar's meters: the largest absolute value among
// the 16-bit little-endian samples in bytes, scaled to 0..128 (a full-scale
// sample is 128, anything below 256 of 32768 is 0). An odd last byte is
// left out.
int LevelPeak(const uint8_t* bytes, size_t count);

class QMXAudioThread : public wxThread {
public:
    static constexpr int kBlockBytes = 320;
    static constexpr int kBlockFrames = 160;
    static constexpr int kSampleRate = 16000;
    // Longest wait of one turn, so a stop is noticed quickly.
    static constexpr int kTurnWaitMs = 20;
    // How long a call's second port is waited for once the sockets are
    // handed over, before the other side is recorded alone.
    static constexpr int kConnectWaitMs = 2000;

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

    // Hands over Skype's microphone (in) and speaker (out) sockets (before
    // Init, or while the thread runs); the thread reads them as soon as both
    // have a connection, or one of them once the connection wait is over.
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
    // What became of the hooked call's two ports (final once the thread has
    // ended).
    CallSides GetCallSides() const;

protected:
    ExitCode Entry() override;

    // Pairs one captured microphone block with a speaker block and queues
    // the pair in the encoder.
    void EncodeWithSpeakerBlock(const uint8_t* microphone);
    void NoteMicrophoneLevel(const uint8_t* microphone);
    // Queues speaker audio for the next microphone blocks to take.
    void PutSpeakerBytes(const uint8_t* bytes, int count);
    // A call's sockets have been handed over.
    bool CallHooked() const { return m_inSocket.load() && m_outSocket.load(); }
    unsigned RecordingId() const { return m_recordingId; }
    // Waits up to timeoutMs for the shutdown event; true when it came.
    bool WaitForShutdown(int timeoutMs) { return m_shutdown.WaitFor(timeoutMs); }
    bool StopRequested() const { return m_stop.load(); }
    // For the destructors of derived classes: the thread calls their
    // overrides, so it must end before their parts go.
    void EndThread();

private:
    void NoteStall();
    bool Turn();
    void FollowConnections(QMXSocket& in, QMXSocket& out);
    void GiveUpMissingPorts(QMXSocket& in, QMXSocket& out);
    bool StartLocalCapture(bool duringCall);
    void StopLocalCapture();
    bool SocketStep(QMXSocket* in, QMXSocket* out);
    void ServeMicrophone(QMXSocket& in);
    void PairMicrophoneBlock(QMXSocket* out);
    int GraceLeftMs() const;
    void EncodeMicrophoneBlock();
    int ServeSpeaker(QMXSocket& out);
    void DrainSpeaker(QMXSocket& out, int maxReads, uint32_t untilFill = UINT32_MAX);
    bool SpeakerLeads() const;
    void TakeSpeakerBlock(uint8_t* block);
    void FlushPlayBufCache();

    QMXEncoder* m_pEncoder = nullptr;
    QMXRingBuf m_playBufCache;
    bool m_cacheReady = false;
    AutoResetEvent m_shutdown;
    std::atomic<bool> m_stop{false};
    std::atomic<QMXSocket*> m_inSocket{nullptr};
    std::atomic<QMXSocket*> m_outSocket{nullptr};
    std::atomic<uint64_t> m_microphoneBlocks{0};
    std::atomic<StreamArrival> m_microphoneArrival{StreamArrival::kInTime};
    std::atomic<StreamArrival> m_speakerArrival{StreamArrival::kInTime};
    std::atomic<bool> m_microphoneFromSoundCard{false};
    unsigned m_recordingId = 0;  // set before the thread starts
    bool m_started = false;  // GUI thread
    bool m_ended = false;    // GUI thread

    // Audio thread only.
    uint8_t m_micBlock[kBlockBytes] = {};
    int m_micFill = 0;
    bool m_captureRunning = false;   // local capture takes the microphone side
    bool m_socketsSeen = false;      // the call's sockets have been handed over
    std::chrono::steady_clock::time_point m_socketsSeenAt{};
    bool m_connectWaitOver = false;  // both ports came, or the wait has passed
    bool m_microphoneMissing = false;  // given up after the wait, not connected since
    bool m_speakerMissing = false;
    bool m_inEnded = false;
    bool m_outEnded = false;
    // A complete microphone block waits for its speaker block (since when).
    bool m_microphoneWaiting = false;
    std::chrono::steady_clock::time_point m_microphoneWaitsSince{};
    // The speaker let a microphone block's grace pass; it is not waited for
    // again until it sends.
    bool m_speakerQuiet = false;
    std::chrono::steady_clock::time_point m_lastTurnAt{};
};
