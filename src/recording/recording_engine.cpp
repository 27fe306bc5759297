/*
 * Creates the sockets, encoder and audio thread of a recording, wires them together and takes them
 * down again. StartThread joins them: it gives the audio thread plain pointers to the sockets and
 * the encoder, as they stand at that moment. The engine keeps ownership of all of them, so Cleanup
 * has to end the thread before it releases what the thread points to. Replacing or releasing
 * sockets or encoder happens under m_partsLock, because ReadCounters may look at them from another
 * thread.
 */
#include "recording/recording_engine.h"

#include <wx/log.h>

#include "app/app_commands.h"
#include "recording/capture_threads.h"
#include "recording/sound_server_capture.h"

namespace {

const char* const kNoSoundServerMessage =
    "<b>No sound server:</b> only your microphone is recorded, from the sound card.";

}  // namespace

int RecordingEngine::InitializeSockets(unsigned short& inPort, unsigned short& outPort)
{
    {
        // The lock covers the pointer swap alone; the calls below use the pointers without it,
        // since only the thread running these operations changes them.
        std::lock_guard<std::mutex> lock(m_partsLock);
        m_outSocket = std::make_unique<QMXSocket>();
        m_inSocket = std::make_unique<QMXSocket>();
    }
    m_outSocket->SetRecordingId(m_recordingId);
    m_inSocket->SetRecordingId(m_recordingId);
    bool ok = true;
    // Once the out socket fails, the in socket is not tried; either failure ends in Cleanup, which
    // also drops an encoder or audio thread already held.
    if (m_outSocket->Initialize(outPort, true) < 0) {
        wxLogError("Intialize for out port failed");
        ok = false;
    } else if (m_inSocket->Initialize(inPort, true) < 0) {
        wxLogError("Initialize for in port failed");
        ok = false;
    }
    if (ok)
        return 0;
    Cleanup();
    return -1;
}

int RecordingEngine::WaitForConnect(const AudioSettings& settings)
{
    if (!m_outSocket || !m_inSocket) {
        wxLogError("WaitForConnect: the sockets are not initialized");
        return -1;
    }
    bool ok = true;
    // Both sockets are tried even when the first fails, so the log names each one that failed.
    if (m_outSocket->WaitForConnect() < 0) {
        wxLogError("WaitForConnect failed for out socket");
        ok = false;
    }
    if (m_inSocket->WaitForConnect() < 0) {
        wxLogError("WaitForConnect failed for in socket");
        ok = false;
    }
    if (!ok) {
        Cleanup();
        return -1;
    }
    // A thread that is already running is kept. If a new one cannot start, the sockets stay in
    // place until Cleanup, unlike after a failed wait above.
    if (!m_audioThread && startAudioThread(settings) < 0) {
        wxLogError("startAudioThread failed");
        return -1;
    }
    // A thread made just now has the sockets from StartThread; this call serves one that was
    // started before them.
    m_audioThread->SetSockets(m_inSocket.get(), m_outSocket.get());
    return 0;
}

int RecordingEngine::StartEncoding(const wxString& path)
{
    {
        std::lock_guard<std::mutex> lock(m_partsLock);
        m_encoder = std::make_unique<QMXEncoder>();
    }
    m_encoder->SetRecordingId(m_recordingId);
    return m_encoder->StartEncoding(path);
}

std::unique_ptr<QMXAudioThread> RecordingEngine::CreateAudioThread(const AudioSettings& settings)
{
    if (settings.soundServer) {
        wxString why;
        // When a server answers, audioIo is not looked at; otherwise the user is told and the
        // choice falls through to audioIo.
        if (soundserver::Probe(&why))
            return std::make_unique<SoundServerAudioThread>();
        wxLogWarning("no sound server (%s): recording the microphone from the sound card", why);
        appcmd::Post(CMD_SHOW_MESSAGE, kNoSoundServerMessage);
    }
    if (settings.audioIo == 1)
        return std::make_unique<DSAudioThread>(settings.audioInDevice);
    if (settings.audioIo == 2)
        return std::make_unique<WavAudioThread>(settings.audioInDevice);
    return nullptr;
}

int RecordingEngine::StartThread(std::unique_ptr<QMXAudioThread> thread)
{
    thread->SetRecordingId(m_recordingId);
    // A call's sockets are there before the thread runs: it waits for them
    // instead of starting the sound card's capture.
    thread->SetSockets(m_inSocket.get(), m_outSocket.get());
    // On failure the local pointer destroys the thread on return, and m_audioThread stays as it
    // was.
    if (thread->Init(m_encoder.get()) < 0)
        return -1;
    m_audioThread = std::move(thread);
    return 0;
}

int RecordingEngine::startAudioThread(const AudioSettings& settings)
{
    std::unique_ptr<QMXAudioThread> thread = CreateAudioThread(settings);
    if (!thread) {
        wxLogError("could not create AudioThread");
        return -1;
    }
    if (StartThread(std::move(thread)) == 0)
        return 0;
    // Only audioIo 1 without the sound server gets a second try; a failed audioIo 2, for example,
    // returns -1 at once.
    if (settings.audioIo != 1 || settings.soundServer)
        return -1;
    wxLogError("DSAudioThread initialization failed, trying wave");
    AudioSettings wave = settings;
    wave.audioIo = 2;
    // soundServer is false here and audioIo is 2, so CreateAudioThread cannot return null, which
    // StartThread does not check for.
    if (StartThread(CreateAudioThread(wave)) == 0)
        return 0;
    wxLogError("AudioThread initialization failed");
    return -1;
}

void RecordingEngine::StopAudio()
{
    // Each part is tested first, so this can be called at whatever stage the set-up stopped. The
    // objects stay in place, which lets ReadCounters still reach them.
    if (m_audioThread) {
        m_audioThread->SetStopFlag();
        m_audioThread->WaitForEnd();
    }
    if (m_inSocket)
        m_inSocket->Close(true);
    if (m_outSocket)
        m_outSocket->Close(true);
}

void RecordingEngine::StopEncoding()
{
    if (m_encoder)
        m_encoder->StopEncoding();
}

void RecordingEngine::Cleanup()
{
    // The thread goes first because it holds plain pointers to the sockets and the encoder.
    m_audioThread.reset();
    // Released outside the lock: a reader waits only for the hand-over.
    std::unique_ptr<QMXSocket> in, out;
    std::unique_ptr<QMXEncoder> encoder;
    {
        std::lock_guard<std::mutex> lock(m_partsLock);
        in = std::move(m_inSocket);
        out = std::move(m_outSocket);
        encoder = std::move(m_encoder);
    }
    // The explicit resets fix the order; left to scope end, the locals would go in reverse,
    // encoder first.
    in.reset();
    out.reset();
    encoder.reset();
}

recording::EngineCounters RecordingEngine::ReadCounters() const
{
    // Held for the whole read, so Cleanup cannot release an object between the null test and its
    // use. A missing part leaves its counters at their initial values.
    std::lock_guard<std::mutex> lock(m_partsLock);
    recording::EngineCounters counters;
    if (m_inSocket)
        counters.inBytes = m_inSocket->GetByteCount();
    if (m_outSocket)
        counters.outBytes = m_outSocket->GetByteCount();
    if (m_encoder) {
        counters.queued = m_encoder->GetRingFill();
        counters.encoded = m_encoder->GetDataBytes();
    }
    return counters;
}

bool RecordingEngine::AcceptFailed() const
{
    return m_inSocket && m_outSocket && (m_inSocket->AcceptFailed() || m_outSocket->AcceptFailed());
}
