#include "recording/sound_server_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pulse/pulseaudio.h>
#include <wx/log.h>

#include "app/app_commands.h"
#include "app/product.h"
#include "recording/audio_levels.h"
#include "recording/stop_request.h"

namespace {

constexpr int kProbeWaitMs = 1000;
constexpr int kBytesPerMs = QMXAudioThread::kSampleRate * 2 / 1000;

const char* const kServerLostMessage =
    "<font color='#ff0000'><b>Error:</b> The sound server went away: the recording has ended. "
    "What was recorded until then is kept in your library.</font>";

bool Alive(pa_context_state_t state)
{
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

bool Alive(pa_stream_state_t state)
{
    return state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED;
}

const char* const kSideNames[2] = {"the microphone", "what you hear"};
const char* const kStreamNames[2] = {"Microphone", "What you hear"};

void ReadCallback(pa_stream* stream, size_t readable, void* thread)
{
    static_cast<SoundServerAudioThread*>(thread)->OnReadable(stream, readable);
}

void StreamMoved(pa_stream*, void* thread)
{
    static_cast<SoundServerAudioThread*>(thread)->OnStreamChanged();
    static_cast<SoundServerAudioThread*>(thread)->OnDevicesMayChange();
}

void StreamState(pa_stream* stream, void* thread)
{
    static_cast<SoundServerAudioThread*>(thread)->OnStreamChanged();
    if (!Alive(pa_stream_get_state(stream)))
        static_cast<SoundServerAudioThread*>(thread)->OnDevicesMayChange();
}

void ServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* thread)
{
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
        static_cast<SoundServerAudioThread*>(thread)->OnDevicesMayChange();
}

void ServerInfo(pa_context*, const pa_server_info* info, void* thread)
{
    if (info)
        static_cast<SoundServerAudioThread*>(thread)->OnDefaults(info->default_source_name,
                                                                 info->default_sink_name);
}

}  // namespace

namespace soundserver {

void Connection::StateChanged(pa_context* context, void* connection)
{
    static_cast<Connection*>(connection)->m_state = pa_context_get_state(context);
}

bool Connection::Open(int timeoutMs, wxString* why)
{
    Close();
    m_loop = pa_mainloop_new();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, product::kAppName);
    m_context = m_loop ? pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), product::kAppName, properties)
                       : nullptr;
    pa_proplist_free(properties);
    if (!m_context) {
        *why = "libpulse could not make a client";
        return false;
    }
    pa_context_set_state_callback(m_context, StateChanged, this);
    // A recorder never starts a sound server of its own.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *why = ErrorText();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Ready() && !Failed() && std::chrono::steady_clock::now() < deadline)
        Iterate(20);
    if (Ready())
        return true;
    *why = Failed() ? ErrorText() : wxString("no answer in time");
    return false;
}

void Connection::Close()
{
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_state = PA_CONTEXT_UNCONNECTED;
    if (m_loop) {
        pa_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

void Connection::Iterate(int timeoutMs)
{
    if (!m_loop)
        return;
    if (pa_mainloop_prepare(m_loop, timeoutMs * 1000) < 0)
        return;
    if (pa_mainloop_poll(m_loop) < 0)
        return;
    pa_mainloop_dispatch(m_loop);
}

bool Connection::Failed() const
{
    return !m_context || !Alive(pa_context_state_t(m_state));
}

bool Connection::Ready() const
{
    return m_context && m_state == PA_CONTEXT_READY;
}

wxString Connection::ErrorText() const
{
    return wxString::FromUTF8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

bool Probe(wxString* why)
{
    Connection connection;
    return connection.Open(kProbeWaitMs, why);
}

}  // namespace soundserver

SoundServerAudioThread::SoundServerAudioThread() = default;

SoundServerAudioThread::~SoundServerAudioThread()
{
    // The thread runs StopCapture through the overrides: it ends first.
    EndThread();
    Release();
}

int SoundServerAudioThread::StartCapture()
{
    wxString why;
    if (!m_connection.Open(kStartWaitMs, &why)) {
        wxLogError("could not connect to the sound server: %s", why);
        Release();
        return -1;
    }
    if (!LearnDefaults()) {
        wxLogError("the sound server did not name its devices: %s", m_connection.ErrorText());
        Release();
        return -1;
    }
    // During a call Skype's speaker port gives the other side: only the
    // microphone stands in for its missing port.
    m_streamCount = CallHooked() ? 1 : 2;
    for (int side = 0; side < m_streamCount; ++side)
        m_streams[side] = OpenStream(side);
    if (!WaitForStreams()) {
        wxLogError("the sound server did not start recording: %s", m_connection.ErrorText());
        Release();
        return -1;
    }
    for (int side = 0; side < m_streamCount; ++side) {
        const char* device = m_streams[side] ? pa_stream_get_device_name(m_streams[side]) : nullptr;
        m_inUse[side] = device ? device : "";
    }
    m_streaming = true;
    m_timeLineStart = std::chrono::steady_clock::now();
    wxLogMessage("recording from the sound server (%s)",
                 m_streamCount == 2 ? "microphone and what you hear" : "microphone");
    return 0;
}

// Follows the server's defaults from now on, and waits for their first
// answer.
bool SoundServerAudioThread::LearnDefaults()
{
    pa_context* context = m_connection.Context();
    pa_context_set_subscribe_callback(context, ServerEvent, this);
    pa_operation* subscribed = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (subscribed)
        pa_operation_unref(subscribed);
    m_askDefaults = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (!m_defaultsKnown && !m_connection.Failed() && !StopRequested()
           && std::chrono::steady_clock::now() < deadline) {
        if (m_askDefaults) {
            m_askDefaults = false;
            if (pa_operation* asked = pa_context_get_server_info(context, ServerInfo, this))
                pa_operation_unref(asked);
        }
        m_connection.Iterate(kTurnWaitMs);
    }
    return m_defaultsKnown;
}

void SoundServerAudioThread::OnDefaults(const char* source, const char* sink)
{
    m_wanted[kMicrophone] = source ? source : "";
    m_wanted[kSpeaker] = sink ? std::string(sink) + soundserver::kMonitorSuffix : std::string();
    m_defaultsKnown = true;
    m_streamsChanged = true;  // a stream already moved there is settled now
}

// The side's stream on its wanted device; nullptr when the server has no
// such default (the side is silent) or refuses the stream.
pa_stream* SoundServerAudioThread::OpenStream(int side)
{
    if (m_wanted[side].empty())
        return nullptr;
    const pa_sample_spec format = {PA_SAMPLE_S16LE, uint32_t(kSampleRate), 1};
    pa_stream* stream = pa_stream_new(m_connection.Context(), kStreamNames[side], &format, nullptr);
    if (!stream)
        return nullptr;
    pa_stream_set_read_callback(stream, ReadCallback, this);
    pa_stream_set_moved_callback(stream, StreamMoved, this);
    pa_stream_set_state_callback(stream, StreamState, this);
    // A block's worth per fragment keeps the two sides close together.
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = uint32_t(kBlockBytes);
    if (pa_stream_connect_record(stream, m_wanted[side].c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

void SoundServerAudioThread::CloseStream(int side)
{
    pa_stream*& stream = m_streams[side];
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

bool SoundServerAudioThread::WaitForStreams()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (!StreamsReady() && !Failed() && !StopRequested() && std::chrono::steady_clock::now() < deadline)
        m_connection.Iterate(kTurnWaitMs);
    return StreamsReady();
}

// A side without a default device (an output-less server) starts silent;
// the microphone must record.
bool SoundServerAudioThread::StreamsReady() const
{
    for (int side = 0; side < m_streamCount; ++side) {
        if (m_wanted[side].empty() && side != kMicrophone)
            continue;
        if (!m_streams[side] || pa_stream_get_state(m_streams[side]) != PA_STREAM_READY)
            return false;
    }
    return m_streamCount > 0;
}

// At the start: the server, or a stream it refused.
bool SoundServerAudioThread::Failed() const
{
    if (m_connection.Failed())
        return true;
    for (int side = 0; side < m_streamCount; ++side) {
        if (m_streams[side] && !Alive(pa_stream_get_state(m_streams[side])))
            return true;
    }
    return false;
}

// Audio that came before every stream was ready is dropped: the sides start
// together.
void SoundServerAudioThread::OnReadable(pa_stream* stream, size_t readable)
{
    const int side = stream == m_streams[kSpeaker] ? kSpeaker : kMicrophone;
    if (m_streaming)
        FillGap(side, readable);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (m_streaming)
            Place(side, data, bytes);
        pa_stream_drop(stream);
    }
}

// The audio waiting in the stream now (buffered bytes) covers the last
// buffered bytes' worth of time: when that begins beyond what the side has
// on the time line (its first audio, or audio after a pause), silence fills
// the difference. Once both sides deliver, a side's lateness counts beyond
// the other's only: the server's clock runs a little slower or faster than
// the system's (by a tenth of a per cent on PipeWire's null outputs), which
// makes both sides late alike, and filling that on each side on its own
// would put the two up to kGapMs apart until the other side's turn came.
void SoundServerAudioThread::FillGap(int side, size_t buffered)
{
    if (buffered == size_t(-1))
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                 - m_timeLineStart);
    const int64_t audioStart = int64_t(elapsed.count()) * kBytesPerMs - int64_t(buffered);
    const int64_t late = audioStart - int64_t(m_placed[side]);
    m_lateness[side] = late;
    const int other = side == kMicrophone ? kSpeaker : kMicrophone;
    const bool paired = m_begun[side] && m_begun[other] && m_streams[other];
    const int64_t gap = paired ? late - std::max<int64_t>(m_lateness[other], 0) : late;
    const int64_t tolerance = m_begun[side] ? int64_t(kGapMs) * kBytesPerMs : 0;
    if (gap <= tolerance)
        return;
    const size_t silence = size_t(gap) & ~size_t(1);  // whole samples
    m_pending[side].insert(m_pending[side].end(), silence, 0);
    m_placed[side] += silence;
    m_lateness[side] -= int64_t(silence);
}

void SoundServerAudioThread::Place(int side, const void* data, size_t bytes)
{
    std::vector<uint8_t>& pending = m_pending[side];
    m_begun[side] = true;
    if (data) {
        const uint8_t* audio = static_cast<const uint8_t*>(data);
        pending.insert(pending.end(), audio, audio + bytes);
    } else {
        pending.insert(pending.end(), bytes, 0);  // a hole in the stream: silence
    }
    m_placed[side] += bytes;
}

void SoundServerAudioThread::CaptureStep()
{
    if (m_lost || !m_streaming) {
        WaitForShutdown(kTurnWaitMs);
        return;
    }
    m_connection.Iterate(kTurnWaitMs);
    if (m_connection.Failed()) {
        ReportServerLost();
        return;
    }
    FollowDefaults();
    if (m_streamCount == 2)
        WritePairs(false);
    else
        WriteMicrophoneOnly();
}

// Each side records the server's current default: a stream that the server
// moved elsewhere, that failed (its device went away) or whose default
// changed is opened again on the default. Only a fresh answer is compared,
// so a stream moved away from a vanished device is not sent back to it.
// The change is logged once the side's stream is on its new device.
void SoundServerAudioThread::FollowDefaults()
{
    if (m_askDefaults) {
        m_askDefaults = false;
        if (pa_operation* asked = pa_context_get_server_info(m_connection.Context(), ServerInfo, this))
            pa_operation_unref(asked);
    }
    if (m_streamsChanged) {
        m_streamsChanged = false;
        for (int side = 0; side < m_streamCount; ++side) {
            if (const char* device = SettledDevice(side))
                NoteDevice(side, device);
        }
    }
    if (!m_defaultsKnown)
        return;
    const auto now = std::chrono::steady_clock::now();
    bool waiting = false;
    for (int side = 0; side < m_streamCount; ++side) {
        pa_stream* stream = m_streams[side];
        if (SettledDevice(side))
            continue;
        if (stream && pa_stream_get_state(stream) == PA_STREAM_CREATING) {
            waiting = true;  // compared again once it is ready (the default may have moved on)
            continue;
        }
        if (!stream && m_wanted[side].empty()) {
            NoteDevice(side, "");  // no device: the side is silent
            continue;
        }
        if (now < m_reopenAt[side]) {
            waiting = true;
            continue;
        }
        CloseStream(side);
        m_streams[side] = OpenStream(side);
        m_reopenAt[side] = now + std::chrono::milliseconds(kReopenWaitMs);
    }
    m_defaultsKnown = waiting;
}

// The device the side's stream records from, when that is the wanted one
// (a name in "@...@" is one the server resolves itself: whatever it chose).
const char* SoundServerAudioThread::SettledDevice(int side) const
{
    pa_stream* stream = m_streams[side];
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return nullptr;
    const char* device = pa_stream_get_device_name(stream);
    if (!device || m_wanted[side].empty())
        return nullptr;
    return m_wanted[side] == device || m_wanted[side][0] == '@' ? device : nullptr;
}

void SoundServerAudioThread::NoteDevice(int side, const char* device)
{
    if (m_inUse[side] == device)
        return;
    wxLogMessage("the sound server's default changed: %s now comes from %s instead of %s", kSideNames[side],
                 *device ? device : "no device", m_inUse[side].empty() ? "no device" : m_inUse[side].c_str());
    m_inUse[side] = device;
}

// Whole block pairs while both sides have one; past the lead (or, with all,
// at the end: everything), the side that runs ahead is written beside
// silence.
void SoundServerAudioThread::WritePairs(bool all)
{
    static const uint8_t silence[kBlockBytes] = {};
    std::vector<uint8_t>& microphone = m_pending[kMicrophone];
    std::vector<uint8_t>& speaker = m_pending[kSpeaker];
    const size_t lead = all ? 0 : size_t(kMaxLeadMs) * kBytesPerMs;
    size_t micAt = 0;
    size_t spkAt = 0;
    for (;;) {
        const size_t micLeft = microphone.size() - micAt;
        const size_t spkLeft = speaker.size() - spkAt;
        const bool micBlock = micLeft >= size_t(kBlockBytes);
        const bool spkBlock = spkLeft >= size_t(kBlockBytes);
        if (!(micBlock && spkBlock) && !(micBlock && micLeft >= lead + kBlockBytes)
            && !(spkBlock && spkLeft >= lead + kBlockBytes))
            break;
        const uint8_t* mic = micBlock ? microphone.data() + micAt : silence;
        if (spkBlock) {
            const uint8_t* spk = speaker.data() + spkAt;
            PutSpeakerBytes(spk, kBlockBytes);
            AudioLevels::Shared().Note(AudioLevels::kSpeaker, LevelPeak(spk, kBlockBytes));
            spkAt += kBlockBytes;
        } else {
            m_placed[kSpeaker] += kBlockBytes;  // the stalled side's silence takes its place
        }
        EncodeWithSpeakerBlock(mic);
        NoteMicrophoneLevel(mic);
        if (micBlock)
            micAt += kBlockBytes;
        else
            m_placed[kMicrophone] += kBlockBytes;
    }
    microphone.erase(microphone.begin(), microphone.begin() + long(micAt));
    speaker.erase(speaker.begin(), speaker.begin() + long(spkAt));
}

// During a call: the microphone's blocks take the speaker audio that
// Skype's port delivered.
void SoundServerAudioThread::WriteMicrophoneOnly()
{
    std::vector<uint8_t>& microphone = m_pending[kMicrophone];
    size_t at = 0;
    for (; microphone.size() - at >= size_t(kBlockBytes); at += kBlockBytes) {
        EncodeWithSpeakerBlock(microphone.data() + at);
        NoteMicrophoneLevel(microphone.data() + at);
    }
    microphone.erase(microphone.begin(), microphone.begin() + long(at));
}

// A recording of the sound server's two sides ends with the server; a call
// whose microphone it stood in for goes on with that side silent.
void SoundServerAudioThread::ReportServerLost()
{
    m_lost = true;
    const wxString why = m_connection.ErrorText();
    Release();
    if (m_streamCount == 1) {
        wxLogWarning("the sound server went away (%s): your side of the call is silent from now on", why);
        return;
    }
    wxLogError("the sound server went away (%s): the recording ends", why);
    appcmd::Post(CMD_SHOW_MESSAGE, kServerLostMessage);
    recording::RequestStop(RecordingId());
}

void SoundServerAudioThread::StopCapture()
{
    if (m_streaming && !m_lost && m_streamCount == 2)
        WritePairs(true);
    Release();
}

void SoundServerAudioThread::Release()
{
    m_streaming = false;
    for (int side : {kMicrophone, kSpeaker})
        CloseStream(side);
    m_connection.Close();
    m_askDefaults = false;
    m_defaultsKnown = false;
    m_streamsChanged = false;
    for (int side : {kMicrophone, kSpeaker}) {
        m_wanted[side].clear();
        m_inUse[side].clear();
        m_reopenAt[side] = {};
        m_pending[side].clear();
        m_placed[side] = 0;
        m_lateness[side] = 0;
        m_begun[side] = false;
    }
}
