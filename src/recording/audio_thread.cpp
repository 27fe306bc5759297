#include "recording/audio_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

#include <wx/log.h>

#include "recording/audio_levels.h"
#include "recording/encoder.h"
#include "recording/qmx_socket.h"
#include "recording/stop_request.h"

namespace {

// How long a flush waits for the encoder's worker to make room before it
// gives up waiting (a stalled disk must not hold the audio thread).
constexpr int kFlushWaitMs = 2000;
// Speaker reads per turn beside the sound card's capture: half a second of
// audio, far more than a turn brings.
constexpr int kDrainReadsPerTurn = 50;
// How long a complete microphone block waits for the speaker block beside
// it before it is written with silence there: longer than the streams'
// jitter, short enough that a side that fell silent costs nothing.
constexpr auto kSpeakerGrace = std::chrono::milliseconds(100);
// A gap between two turns this long means the process was held up (stopped,
// swapped out): logged, since both sides then come out of their sockets.
constexpr auto kStallToLog = std::chrono::milliseconds(1000);

}  // namespace

int LevelPeak(const uint8_t* bytes, size_t count)
{
    int peak = 0;
    for (size_t i = 0; i + 1 < count; i += 2) {
        const int sample = int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
        peak = std::max(peak, std::abs(sample));
    }
    return peak / 256;
}

QMXAudioThread::QMXAudioThread()
    : wxThread(wxTHREAD_JOINABLE), m_playBufCache(QMXRingBuf::kRecordingCapacity, "PlayBufCache", kBlockBytes)
{
}

QMXAudioThread::~QMXAudioThread()
{
    EndThread();
    if (m_cacheReady)
        FlushPlayBufCache();
}

int QMXAudioThread::Init(QMXEncoder* encoder)
{
    m_pEncoder = encoder;
    if (m_playBufCache.Init() < 0) {
        wxLogError("could not initialize PlayBufCache");
        return -1;
    }
    m_cacheReady = true;
    if (Run() != wxTHREAD_NO_ERROR) {
        wxLogError("could not start the audio thread");
        return -1;
    }
    m_started = true;
    return 0;
}

void QMXAudioThread::SetSockets(QMXSocket* inSocket, QMXSocket* outSocket)
{
    m_inSocket.store(inSocket, std::memory_order_release);
    m_outSocket.store(outSocket, std::memory_order_release);
}

void QMXAudioThread::SetStopFlag()
{
    m_stop.store(true);
    m_shutdown.Signal();
}

void QMXAudioThread::WaitForEnd()
{
    if (m_started && !m_ended) {
        Wait();
        m_ended = true;
    }
}

void QMXAudioThread::EndThread()
{
    if (m_started && !m_ended) {
        SetStopFlag();
        WaitForEnd();
    }
}

void QMXAudioThread::CaptureStep()
{
    // Nothing to capture: wait one turn instead of spinning until Skype's
    // connections are there.
    WaitForShutdown(kTurnWaitMs);
}

CallSides QMXAudioThread::GetCallSides() const
{
    CallSides sides;
    sides.microphone = m_microphoneArrival.load();
    sides.speaker = m_speakerArrival.load();
    sides.microphoneFromSoundCard = m_microphoneFromSoundCard.load();
    return sides;
}

wxThread::ExitCode QMXAudioThread::Entry()
{
    SetNameForCurrent("tarnel-audio");  // for top, perf and the benchmarks
    // A recording without a call records the sound card from the start. A
    // call's ports are waited for instead: Skype connects them at once.
    if (!m_inSocket.load() || !m_outSocket.load())
        StartLocalCapture(false);
    do {
        NoteStall();
        if (!Turn())
            return 0;  // the recording is being stopped; no flush
    } while (!TestDestroy() && !m_stop.load());
    // No capture callback may queue into the encoder once this thread has
    // ended: the recorder stops the encoder next.
    StopLocalCapture();
    if (m_micFill == kBlockBytes)
        EncodeMicrophoneBlock();
    FlushPlayBufCache();
    wxLogDebug("exiting audio thread");
    return 0;
}

// Logs a turn that came far later than the last one. Nothing else is done
// about it: both streams waited in their sockets and are paired from there.
void QMXAudioThread::NoteStall()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_lastTurnAt != std::chrono::steady_clock::time_point{} && now - m_lastTurnAt >= kStallToLog) {
        const double seconds = std::chrono::duration<double>(now - m_lastTurnAt).count();
        wxLogMessage("the audio thread was held up for %.1f s: the audio waiting since then is recorded in place",
                     seconds);
    }
    m_lastTurnAt = now;
}

// One turn: the sound card until a call's ports are there, then Skype's
// streams (both, or the one that came once the wait is over). False when
// the thread must end at once.
bool QMXAudioThread::Turn()
{
    QMXSocket* in = m_inSocket.load(std::memory_order_acquire);
    QMXSocket* out = m_outSocket.load(std::memory_order_acquire);
    if (!in || !out) {
        CaptureStep();
        return true;
    }
    FollowConnections(*in, *out);
    const bool inConnected = in->IsConnected();
    const bool outConnected = out->IsConnected();
    const bool readIn = inConnected && (outConnected || m_connectWaitOver);
    const bool readOut = outConnected && (inConnected || m_connectWaitOver);
    // Skype's microphone takes over from the sound card for good.
    if (readIn && m_captureRunning)
        StopLocalCapture();
    if (!readIn && !readOut) {
        CaptureStep();
        return true;
    }
    if (m_captureRunning) {
        // The sound card's microphone blocks take the speaker audio waiting.
        CaptureStep();
        DrainSpeaker(*out, kDrainReadsPerTurn);
        return true;
    }
    return SocketStep(readIn ? in : nullptr, readOut ? out : nullptr);
}

// The connection wait: both ports in time end it; otherwise, once it has
// passed, the missing ports are given up (and may still join later).
void QMXAudioThread::FollowConnections(QMXSocket& in, QMXSocket& out)
{
    const bool inConnected = in.IsConnected();
    const bool outConnected = out.IsConnected();
    if (!m_socketsSeen) {
        m_socketsSeen = true;
        m_socketsSeenAt = std::chrono::steady_clock::now();
    }
    if (!m_connectWaitOver) {
        if (inConnected && outConnected) {
            m_connectWaitOver = true;
            // Speaker audio that came before the microphone's connection
            // waits in the cache for the first microphone blocks, instead
            // of behind a microphone backlog that is served first.
            DrainSpeaker(out, int(m_playBufCache.GetCapacity() / kBlockBytes) - 1);
        } else if (std::chrono::steady_clock::now() - m_socketsSeenAt >= std::chrono::milliseconds(kConnectWaitMs))
            GiveUpMissingPorts(in, out);
        return;
    }
    if (m_microphoneMissing && inConnected) {
        m_microphoneMissing = false;
        m_microphoneArrival.store(StreamArrival::kLate);
        wxLogMessage("Skype connected the microphone port late: your side joins the recording now");
    }
    if (m_speakerMissing && outConnected) {
        m_speakerMissing = false;
        m_speakerArrival.store(StreamArrival::kLate);
        wxLogMessage("Skype connected the speaker port late: the other party's side joins the recording now");
    }
}

void QMXAudioThread::GiveUpMissingPorts(QMXSocket& in, QMXSocket& out)
{
    m_connectWaitOver = true;
    m_microphoneMissing = !in.IsConnected();
    m_speakerMissing = !out.IsConnected();
    const int seconds = kConnectWaitMs / 1000;
    if (m_microphoneMissing && m_speakerMissing)
        wxLogMessage("Skype did not connect either audio port within %d s", seconds);
    else if (m_microphoneMissing)
        wxLogMessage("Skype did not connect the microphone port within %d s: recording the other party's side alone",
                     seconds);
    else
        wxLogMessage("Skype did not connect the speaker port within %d s: recording your side alone", seconds);
    if (m_speakerMissing)
        m_speakerArrival.store(StreamArrival::kNever);
    if (!m_microphoneMissing)
        return;
    m_microphoneArrival.store(StreamArrival::kNever);
    if (!m_captureRunning) {
        // The speaker audio that waited goes first, with silence beside it,
        // so the sound card's microphone joins where the call is.
        if (!m_speakerMissing) {
            DrainSpeaker(out, int(m_playBufCache.GetCapacity() / kBlockBytes));
            FlushPlayBufCache();
        }
        StartLocalCapture(true);
    }
    if (m_captureRunning) {
        m_microphoneFromSoundCard.store(true);
        wxLogMessage("your side of the call is recorded from the sound card");
    }
}

// A recording without a call needs the sound card, so a failure there is an
// error; during a call it only means there is no input device to stand in
// for Skype's microphone.
bool QMXAudioThread::StartLocalCapture(bool duringCall)
{
    if (StartCapture() < 0) {
        if (duringCall)
            wxLogDebug("StartCapture failed");
        else
            wxLogError("StartCapture failed");
        return false;
    }
    if (StopRequested()) {
        // The start gave way to the stop: nothing was captured.
        StopCapture();
        return false;
    }
    m_captureRunning = true;
    return true;
}

void QMXAudioThread::StopLocalCapture()
{
    StopCapture();
    m_captureRunning = false;
}

// Waits up to one turn for the sockets that are read (either may be none)
// and serves one of them, the microphone first. A complete microphone block
// waiting for its speaker block leaves the microphone unread until the
// speaker block comes or its grace is over. False when the wait failed and
// the recording is being stopped.
bool QMXAudioThread::SocketStep(QMXSocket* in, QMXSocket* out)
{
    const bool microphoneWaits = m_micFill == kBlockBytes;
    // A stream that has ended is left out: it would read as ready forever
    // and starve the other one.
    pollfd ready[2] = {
        {in && !m_inEnded && !microphoneWaits ? in->GetDataSocket() : -1, POLLIN, 0},
        {out && !m_outEnded ? out->GetDataSocket() : -1, POLLIN, 0},
    };
    if (ready[0].fd < 0 && ready[1].fd < 0) {
        if (microphoneWaits)
            EncodeMicrophoneBlock();
        else
            WaitForShutdown(kTurnWaitMs);
        return true;
    }
    const int count = ::poll(ready, 2, microphoneWaits ? GraceLeftMs() : kTurnWaitMs);
    if (count < 0) {
        const int error = errno;
        if (error == EINTR || error == EAGAIN)
            return true;
        wxLogSysError(error, "select failed");
        recording::RequestStop(m_recordingId);
        return false;
    }
    // One socket per turn, the microphone first.
    if (ready[0].revents != 0) {
        ServeMicrophone(*in);
    } else if (ready[1].revents != 0) {
        ServeSpeaker(*out);
        if (SpeakerLeads())
            FlushPlayBufCache();
    }
    if (m_micFill == kBlockBytes)
        PairMicrophoneBlock(out);
    return true;
}

// Both ports carry the call in real time, so the speaker block that belongs
// beside a microphone block is the next one in the speaker's stream: it is
// taken from the socket when it waits there (after a stall both sockets
// hold the same backlog), and waited for a moment when it is just late. A
// speaker that has ended, or stayed quiet past the grace, gets silence in
// its place until it sends again.
void QMXAudioThread::PairMicrophoneBlock(QMXSocket* out)
{
    const bool speakerMayCome = out && !m_outEnded && !m_speakerQuiet;
    if (speakerMayCome)
        DrainSpeaker(*out, kDrainReadsPerTurn, kBlockBytes);
    if (m_playBufCache.GetFill() < uint32_t(kBlockBytes) && speakerMayCome && !m_outEnded) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_microphoneWaiting) {
            m_microphoneWaiting = true;
            m_microphoneWaitsSince = now;
        }
        if (now - m_microphoneWaitsSince < kSpeakerGrace)
            return;
        m_speakerQuiet = true;
    }
    EncodeMicrophoneBlock();
}

// What is left of the complete microphone block's wait for its speaker
// block, for the poll (at least 1 ms, so the wait ends by the poll).
int QMXAudioThread::GraceLeftMs() const
{
    if (!m_microphoneWaiting)
        return int(kSpeakerGrace.count());
    const auto left = kSpeakerGrace - (std::chrono::steady_clock::now() - m_microphoneWaitsSince);
    return std::clamp(int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()), 1,
                      int(kSpeakerGrace.count()));
}

// Writes the complete microphone block with the speaker block beside it (or
// silence) and starts the next one.
void QMXAudioThread::EncodeMicrophoneBlock()
{
    EncodeWithSpeakerBlock(m_micBlock);
    NoteMicrophoneLevel(m_micBlock);
    m_micFill = 0;
    m_microphoneWaiting = false;
}

// Nothing stands for the microphone (its port is missing and there is no
// sound card): the speaker's blocks are written as they come.
bool QMXAudioThread::SpeakerLeads() const
{
    return m_microphoneMissing && !m_captureRunning;
}

void QMXAudioThread::ServeMicrophone(QMXSocket& in)
{
    const int received = in.Receive(m_micBlock + m_micFill, kBlockBytes - m_micFill);
    if (received == 0) {
        m_inEnded = true;
        if (in.WasReset())
            wxLogWarning("Skype's microphone port was reset: your side is silent from here on");
    }
    if (received <= 0)
        return;
    m_micFill += received;
}

// One receive of at most a block; the count (0 at the end of the stream).
int QMXAudioThread::ServeSpeaker(QMXSocket& out)
{
    uint8_t bytes[kBlockBytes];
    const int received = out.Receive(bytes, kBlockBytes);
    if (received == 0) {
        m_outEnded = true;
        if (out.WasReset())
            wxLogWarning("Skype's speaker port was reset: the other party's side is silent from here on");
    }
    if (received <= 0)
        return received;
    m_speakerQuiet = false;
    PutSpeakerBytes(bytes, received);
    AudioLevels::Shared().Note(AudioLevels::kSpeaker, LevelPeak(bytes, size_t(received)));
    return received;
}

// Takes the speaker audio that is waiting in its socket now, at most
// maxReads blocks and until the cache holds untilFill bytes, without
// waiting for more.
void QMXAudioThread::DrainSpeaker(QMXSocket& out, int maxReads, uint32_t untilFill)
{
    for (int reads = 0; reads < maxReads && !m_outEnded && m_playBufCache.GetFill() < untilFill; ++reads) {
        pollfd ready = {out.GetDataSocket(), POLLIN, 0};
        if (ready.fd < 0 || ::poll(&ready, 1, 0) <= 0 || ready.revents == 0)
            return;
        if (ServeSpeaker(out) <= 0)
            return;
    }
}

void QMXAudioThread::EncodeWithSpeakerBlock(const uint8_t* microphone)
{
    uint8_t speaker[kBlockBytes];
    TakeSpeakerBlock(speaker);
    if (m_pEncoder)
        m_pEncoder->Encode(microphone, speaker, kBlockBytes);
    m_microphoneBlocks.fetch_add(1, std::memory_order_release);
}

void QMXAudioThread::NoteMicrophoneLevel(const uint8_t* microphone)
{
    AudioLevels::Shared().Note(AudioLevels::kMicrophone, LevelPeak(microphone, kBlockBytes));
}

void QMXAudioThread::TakeSpeakerBlock(uint8_t* block)
{
    if (m_playBufCache.GetFill() < uint32_t(kBlockBytes))
        std::memset(block, 0, kBlockBytes);
    else
        m_playBufCache.Read(block, kBlockBytes);
}

void QMXAudioThread::PutSpeakerBytes(const uint8_t* bytes, int count)
{
    // While the sound card's capture reads the cache (on its own thread with
    // the callback capture) it is its only reader: a full cache then drops
    // its oldest audio, as any ring does.
    if (!m_captureRunning && m_playBufCache.GetFill() + uint32_t(count) >= m_playBufCache.GetCapacity())
        FlushPlayBufCache();
    m_playBufCache.Write(bytes, uint16_t(count));
}

void QMXAudioThread::FlushPlayBufCache()
{
    if (!m_pEncoder) {
        wxLogError("m_pEncoder is null");
        return;
    }
    static const uint8_t silence[kBlockBytes] = {};
    bool waitForRoom = true;
    for (uint32_t blocks = m_playBufCache.GetFill() / kBlockBytes; blocks > 0; --blocks) {
        // A full cache is twice what the encoder's queue holds: let its
        // worker write instead of overrunning the queue.
        if (waitForRoom && !m_pEncoder->WaitForRoom(2 * kBlockBytes, kFlushWaitMs))
            waitForRoom = false;
        uint8_t speaker[kBlockBytes];
        TakeSpeakerBlock(speaker);
        m_pEncoder->Encode(silence, speaker, kBlockBytes);
    }
}
