#pragma once
// Recording from the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio server) through libpulse: the default input (the microphone,
// the local user) and the monitor of the default output (what the user
// hears, the other party of whatever application makes the call), each as
// 16 kHz 16-bit mono, paired into the encoder's blocks. This records a call
// of any application, not only Skype's.
//
// The two streams deliver in their own rhythm, and a stream may start late
// (an idle output's monitor can take a second to deliver at all): each
// side's audio is placed on one time line that starts when both streams
// are ready, by the time its pieces arrive, so a side that starts late or
// pauses for longer than kGapMs is filled with silence up to where its
// audio belongs (once both deliver: beyond the other side's lateness, so
// that a server clock slower than the system's does not part the two). A
// block pair is written when both sides have one; a side
// that stalls does not hold the recording: once the other side is
// kMaxLeadMs ahead, the stalled side is written as silence.
//
// The devices are the server's defaults, taken by name (the default input;
// the default output's name + ".monitor": PipeWire's server resolves
// "@DEFAULT_MONITOR@" to the default input instead). A change of either
// default, or the device in use going away, is followed: the side's stream
// is opened again on the new default (one log line names the change), its
// gap is silence in its place and the recording goes on.
//
// When a call's sockets are handed over (a Skype call taking over a
// recording the user started) the capture stops like the sound card's; a
// call whose microphone port is missing has its microphone side taken from
// the sound server's input alone.
//
// The sound server going away during a recording ends the recording (the
// file so far is kept and listed) with a notice and a log line.
//
// Threads: StartCapture, CaptureStep and StopCapture run on the audio
// thread, which also runs the libpulse main loop (one iteration per turn);
// the stream callbacks run inside that iteration. Probe runs on any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "recording/audio_thread.h"

struct pa_context;
struct pa_mainloop;
struct pa_stream;

namespace soundserver {

// The property that names the application of a stream or client, and the
// process that made it.
constexpr const char* kApplicationName = "application.name";
constexpr const char* kProcessId = "application.process.id";
// What a sink's monitor source is named after the sink's own name.
constexpr const char* kMonitorSuffix = ".monitor";

// True when a sound server answers (within a second); otherwise why not in
// *why. Never starts a server.
bool Probe(wxString* why);

// A client connection with its own main loop, iterated by its owner's
// thread (the one that opened it).
class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the user's sound server (never starting one), iterating
    // the loop for at most timeoutMs. False with the reason in *why.
    bool Open(int timeoutMs, wxString* why);
    void Close();
    // Waits at most timeoutMs for events and dispatches them.
    void Iterate(int timeoutMs);
    // The connection failed or was ended by the server.
    bool Failed() const;
    bool Ready() const;
    wxString ErrorText() const;
    pa_context* Context() const { return m_context; }

private:
    // Keeps the state at hand: asking libpulse for it costs a system call
    // (its fork check) on every turn of the audio thread.
    static void StateChanged(pa_context* context, void* connection);

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    int m_state = 0;  // pa_context_state_t, as the state callback last said
};

}  // namespace soundserver

class SoundServerAudioThread : public QMXAudioThread {
public:
    SoundServerAudioThread();
    ~SoundServerAudioThread() override;

    int StartCapture() override;
    void StopCapture() override;
    void CaptureStep() override;

    // How far one side may run ahead of a stalled other side before the
    // stalled side is written as silence.
    static constexpr int kMaxLeadMs = 500;
    // A pause in a side's audio longer than this (after its first piece) is
    // filled with silence; shorter ones are the delivery's own jitter.
    static constexpr int kGapMs = 100;
    // How long the connection and the streams may take to start.
    static constexpr int kStartWaitMs = 3000;

    // A stream whose device failed is opened again at most this often.
    static constexpr int kReopenWaitMs = 250;

    // libpulse's callbacks (the audio thread, inside an iteration): they
    // only note what happened; CaptureStep acts on it.
    // readable: the bytes waiting in the stream (libpulse's count).
    void OnReadable(pa_stream* stream, size_t readable);
    // A stream's state changed or it was moved: the devices in use are
    // looked at again (not on every turn: each libpulse call costs a
    // system call).
    void OnStreamChanged() { m_streamsChanged = true; }
    // The server's defaults changed, or a stream was moved or failed: the
    // defaults are asked for again.
    void OnDevicesMayChange() { m_askDefaults = true; }
    // The server's defaults (nullptr: none).
    void OnDefaults(const char* source, const char* sink);

private:
    enum Side { kMicrophone = 0, kSpeaker = 1 };

    bool LearnDefaults();
    pa_stream* OpenStream(int side);
    void CloseStream(int side);
    void FollowDefaults();
    const char* SettledDevice(int side) const;
    void NoteDevice(int side, const char* device);
    bool WaitForStreams();
    bool StreamsReady() const;
    bool Failed() const;
    void FillGap(int side, size_t buffered);
    void Place(int side, const void* data, size_t bytes);
    void WritePairs(bool all);
    void WriteMicrophoneOnly();
    void ReportServerLost();
    void Release();

    soundserver::Connection m_connection;
    pa_stream* m_streams[2] = {nullptr, nullptr};
    int m_streamCount = 0;        // both sides, or the microphone alone during a call
    bool m_streaming = false;     // every stream is ready: their audio is kept from now on
    bool m_lost = false;          // the server failed; reported once
    // The devices: the server's defaults per side, as last answered, and the
    // one each side's stream was opened on (empty: none, the side is silent).
    std::string m_wanted[2];
    std::string m_inUse[2];
    bool m_askDefaults = false;     // a server event: ask for the defaults
    bool m_defaultsKnown = false;   // the defaults' answer came; compare them
    bool m_streamsChanged = false;  // a stream's state or device changed
    std::chrono::steady_clock::time_point m_reopenAt[2]{};  // a failed side's next try
    std::vector<uint8_t> m_pending[2];  // audio not yet written, per side
    // The time line: when it starts, and per side the bytes placed on it so
    // far (written, waiting or silence), and whether its audio has begun.
    std::chrono::steady_clock::time_point m_timeLineStart{};
    uint64_t m_placed[2] = {0, 0};
    // Per side, how far behind the time line its audio was placed at its
    // last delivery (bytes; after any silence filled in).
    int64_t m_lateness[2] = {0, 0};
    bool m_begun[2] = {false, false};
};
