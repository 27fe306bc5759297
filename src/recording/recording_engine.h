#pragma once
// RecordingEngine: the live parts of one recording that the recorder owns —
// Skype's two audio sockets, the encoder and the audio thread — and the
// operations that create, connect, stop and release them. The recorder
// (QMXRecorder) keeps the rest: file names, duration, the library, the
// notices. Its InitializeSockets and WaitForConnect are these; its cleanup is
// Cleanup.
//
// Threads: every operation runs on the thread that drives the recorder (the
// GUI thread). The audio thread, the encoder thread and the accept threads
// work on the objects it holds until StopAudio, StopEncoding or Cleanup. The
// accessors hand out the objects for the recorder's reads; they stay valid
// until Cleanup. ReadCounters may be called from any thread: m_partsLock
// guards the socket and encoder pointers against their replacement and
// release.
#include <memory>
#include <mutex>

#include <wx/string.h>

#include "recording/audio_thread.h"
#include "recording/encoder.h"
#include "recording/qmx_socket.h"
#include "recording/statistics.h"

// The settings the engine reads when it starts an audio thread.
struct AudioSettings {
    int audioIo = 1;          // 1: blocking-read capture, 2: callback capture; others: none
    wxString audioInDevice;   // Skype's audio-in device name; empty: the default input
    // A recording without a call: the sound server's microphone and what the
    // user hears, where a sound server answers (else the sound card's
    // microphone as audioIo selects).
    bool soundServer = false;
};

class RecordingEngine {
public:
    RecordingEngine() = default;
    ~RecordingEngine() { Cleanup(); }
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    // The number of the recording the parts made from now on serve; their
    // stop requests carry it.
    void SetRecordingId(unsigned id) { m_recordingId = id; }

    // Creates the out (speaker) and in (microphone) sockets and lets both
    // listen on free loopback ports. 0, or -1 after Cleanup.
    int InitializeSockets(unsigned short& inPort, unsigned short& outPort);

    // Starts both accept threads, then (if there is none yet) the audio
    // thread, and hands it both sockets. 0, or -1.
    int WaitForConnect(const AudioSettings& settings);

    // Creates the encoder and starts it on the file at path. 0, or -1.
    int StartEncoding(const wxString& path);

    // Creates and starts the audio thread that settings.audioIo selects,
    // trying the callback capture when the blocking one cannot start.
    // 0, or -1.
    int startAudioThread(const AudioSettings& settings);

    // Stops the audio thread and waits for it, then closes both sockets
    // (send side first), which ends any accept still waiting. Call before
    // StopEncoding so no block is queued into a stopped encoder.
    void StopAudio();

    // Drains the encoder, completes the WAV header and closes the file.
    void StopEncoding();

    // Deletes the audio thread (waiting for it), the in socket, the out
    // socket and the encoder, in this order.
    void Cleanup();

    QMXSocket* GetInSocket() const { return m_inSocket.get(); }
    QMXSocket* GetOutSocket() const { return m_outSocket.get(); }
    QMXEncoder* GetEncoder() const { return m_encoder.get(); }
    QMXAudioThread* GetAudioThread() const { return m_audioThread.get(); }
    // Both sockets exist and one of them could not accept Skype's connection.
    bool AcceptFailed() const;
    // The byte counts of the sockets and the encoder. Any thread.
    recording::EngineCounters ReadCounters() const;

private:
    static std::unique_ptr<QMXAudioThread> CreateAudioThread(const AudioSettings& settings);
    int StartThread(std::unique_ptr<QMXAudioThread> thread);

    mutable std::mutex m_partsLock;  // held while the sockets or the encoder are replaced or released
    std::unique_ptr<QMXSocket> m_inSocket;
    std::unique_ptr<QMXSocket> m_outSocket;
    std::unique_ptr<QMXEncoder> m_encoder;
    std::unique_ptr<QMXAudioThread> m_audioThread;
    unsigned m_recordingId = 0;
};
