#include "recording/audio_thread.h"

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

}  // namespace

int LevelPeak(const uint8_t* bytes, size_t count)
{
    int peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const int value = std::abs(int(int8_t(bytes[i])));
        if (value > peak)
            peak = value;
    }
    return peak;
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

bool QMXAudioThread::BothConnected() const
{
    const QMXSocket* in = m_inSocket.load(std::memory_order_acquire);
    const QMXSocket* out = m_outSocket.load(std::memory_order_acquire);
    return in && out && in->IsConnected() && out->IsConnected();
}

wxThread::ExitCode QMXAudioThread::Entry()
{
    SetNameForCurrent("tarnel-audio");  // for top, perf and the benchmarks
    if (!BothConnected() && StartCapture() < 0)
        wxLogError("StartCapture failed");
    do {
        if (BothConnected()) {
            if (!SocketStep(*m_inSocket.load(), *m_outSocket.load()))
                return 0;  // the recording is being stopped; no flush
        } else {
            CaptureStep();
        }
    } while (!TestDestroy() && !m_stop.load());
    // No capture callback may queue into the encoder once this thread has
    // ended: the recorder stops the encoder next.
    StopCapture();
    FlushPlayBufCache();
    wxLogDebug("exiting audio thread");
    return 0;
}

bool QMXAudioThread::SocketStep(QMXSocket& in, QMXSocket& out)
{
    if (!m_localCaptureStopped) {
        StopCapture();
        m_localCaptureStopped = true;
    }
    if (m_inEnded && m_outEnded) {
        WaitForShutdown(kTurnWaitMs);
        return true;
    }
    // A stream that has ended is left out: it would read as ready forever
    // and starve the other one.
    pollfd ready[2] = {
        {m_inEnded ? -1 : in.GetDataSocket(), POLLIN, 0},
        {m_outEnded ? -1 : out.GetDataSocket(), POLLIN, 0},
    };
    const int count = ::poll(ready, 2, kTurnWaitMs);
    if (count < 0) {
        const int error = errno;
        if (error == EINTR || error == EAGAIN)
            return true;
        wxLogSysError(error, "select failed");
        recording::RequestStop(m_recordingId);
        return false;
    }
    // One socket per turn, the microphone first.
    if (ready[0].revents != 0)
        ServeMicrophone(in);
    else if (ready[1].revents != 0)
        ServeSpeaker(out);
    return true;
}

void QMXAudioThread::ServeMicrophone(QMXSocket& in)
{
    const int received = in.Receive(m_micBlock + m_micFill, kBlockBytes - m_micFill);
    if (received == 0)
        m_inEnded = true;
    if (received <= 0)
        return;
    m_micFill += received;
    if (m_micFill < kBlockBytes)
        return;
    EncodeWithSpeakerBlock(m_micBlock);
    NoteMicrophoneLevel(m_micBlock);
    m_micFill = 0;
}

void QMXAudioThread::ServeSpeaker(QMXSocket& out)
{
    uint8_t bytes[kBlockBytes];
    const int received = out.Receive(bytes, kBlockBytes);
    if (received == 0)
        m_outEnded = true;
    if (received <= 0)
        return;
    PutSpeakerBytes(bytes, received);
    AudioLevels::Shared().Note(AudioLevels::kSpeaker, LevelPeak(bytes, size_t(received)));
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
    if (m_playBufCache.GetFill() + uint32_t(count) >= m_playBufCache.GetCapacity())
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
