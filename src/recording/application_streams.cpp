#include "recording/application_streams.h"

#include <sys/time.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>
#include <wx/log.h>

#include "app/product.h"
#include "recording/sound_server_capture.h"

namespace {

// PipeWire's server marks a stream that reads an output's monitor; when
// such a stream is announced, it may not be linked to the monitor yet (its
// source is then the default input).
constexpr const char* kCapturesOutput = "stream.capture.sink";

wxString Property(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? wxString::FromUTF8(value) : wxString();
}

void ContextState(pa_context*, void* watch)
{
    static_cast<ApplicationStreamWatch*>(watch)->OnContextState();
}

void StreamChange(pa_context*, pa_subscription_event_type_t type, uint32_t stream, void* watch)
{
    static_cast<ApplicationStreamWatch*>(watch)->OnStreamChange(uint32_t(type), stream);
}

void StreamInfo(pa_context*, const pa_source_output_info* info, int eol, void* watch)
{
    if (eol == 0 && info)
        static_cast<ApplicationStreamWatch*>(watch)->OnStreamInfo(info);
}

void SourceInfo(pa_context*, const pa_source_info* source, int eol, void* query)
{
    auto* asked = static_cast<ApplicationStreamWatch::StreamQuery*>(query);
    if (eol == 0 && source)
        asked->watch->OnSourceInfo(*asked, source);
    else
        asked->watch->EndQuery(asked);  // the end of the reply, or its failure
}

void Retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* watch)
{
    static_cast<ApplicationStreamWatch*>(watch)->OnRetry();
}

}  // namespace

ApplicationStreamWatch::ApplicationStreamWatch(Listener listener) : m_listener(std::move(listener)) {}

bool ApplicationStreamWatch::Start()
{
    if (m_loop)
        return true;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_api = pa_threaded_mainloop_get_api(m_loop);
    pa_threaded_mainloop_set_name(m_loop, "tarnel-streams");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    Connect();
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void ApplicationStreamWatch::Stop()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_listener = nullptr;
    if (m_retry) {
        m_api->time_free(m_retry);
        m_retry = nullptr;
    }
    DropContext();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

void ApplicationStreamWatch::Connect()
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, product::kAppName);
    m_context = pa_context_new_with_proplist(m_api, product::kAppName, properties);
    pa_proplist_free(properties);
    if (!m_context) {
        ScheduleRetry();
        return;
    }
    pa_context_set_state_callback(m_context, ContextState, this);
    // Never starts a sound server: a user without one has chosen so.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        DropContext();
        ScheduleRetry();
    }
}

void ApplicationStreamWatch::DropContext()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    // Its pending requests were cancelled without a callback.
    m_queries.clear();
}

void ApplicationStreamWatch::ScheduleRetry()
{
    if (m_retry)
        return;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(kRetryMs) * PA_USEC_PER_MSEC);
    m_retry = m_api->time_new(m_api, &when, Retry, this);
}

void ApplicationStreamWatch::OnRetry()
{
    m_api->time_free(m_retry);
    m_retry = nullptr;
    DropContext();
    Connect();
}

void ApplicationStreamWatch::OnContextState()
{
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_connected = true;
        wxLogMessage("watching the sound server for applications that record the microphone");
        Report(ApplicationStreamEvent::kServerFound);
        pa_context_set_subscribe_callback(m_context, StreamChange, this);
        pa_operation_unref(pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr));
        // The streams already open when the watch starts.
        pa_operation_unref(pa_context_get_source_output_info_list(m_context, StreamInfo, this));
        return;
    }
    if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED)
        return;
    if (m_connected) {
        wxLogWarning("the sound server went away: %s", wxString::FromUTF8(pa_strerror(pa_context_errno(m_context))));
        Report(ApplicationStreamEvent::kServerLost);
    }
    m_connected = false;
    m_present.clear();
    m_reported.clear();
    // The context is dropped by the retry, not inside its own callback.
    ScheduleRetry();
}

void ApplicationStreamWatch::OnStreamChange(uint32_t facilityAndType, uint32_t stream)
{
    const uint32_t type = facilityAndType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (type == PA_SUBSCRIPTION_EVENT_NEW) {
        pa_operation_unref(pa_context_get_source_output_info(m_context, stream, StreamInfo, this));
    } else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        m_present.erase(stream);
        if (m_reported.erase(stream) > 0)
            Report(ApplicationStreamEvent::kClosed, stream);
    }
}

void ApplicationStreamWatch::OnStreamInfo(const pa_source_output_info* info)
{
    // Tarnel's own recording streams are not another application's call.
    const wxString process = Property(info->proplist, soundserver::kProcessId);
    if (process == wxString::Format("%ld", long(::getpid())))
        return;
    if (Property(info->proplist, kCapturesOutput) == "true")
        return;
    if (m_present.count(info->index) > 0)
        return;
    m_present.insert(info->index);
    wxString application = Property(info->proplist, soundserver::kApplicationName);
    if (application.empty() && info->name)
        application = wxString::FromUTF8(info->name);
    long processId = 0;
    if (!process.ToLong(&processId) || processId <= 0)
        processId = 0;
    m_queries.push_back(StreamQuery{this, info->index, application, processId});
    StreamQuery* query = &m_queries.back();
    pa_operation* operation = pa_context_get_source_info_by_index(m_context, info->source, SourceInfo, query);
    if (operation)
        pa_operation_unref(operation);
    else
        EndQuery(query);
}

void ApplicationStreamWatch::OnSourceInfo(const StreamQuery& query, const pa_source_info* source)
{
    // Closed meanwhile, or reading what an output plays.
    if (m_present.count(query.stream) == 0 || source->monitor_of_sink != PA_INVALID_INDEX)
        return;
    m_reported.insert(query.stream);
    Report(ApplicationStreamEvent::kOpened, query.stream, query.application, query.processId);
}

void ApplicationStreamWatch::EndQuery(const StreamQuery* query)
{
    m_queries.remove_if([query](const StreamQuery& q) { return &q == query; });
}

void ApplicationStreamWatch::Report(ApplicationStreamEvent::Kind kind, uint32_t stream, const wxString& application,
                                    long processId)
{
    if (!m_listener)
        return;
    ApplicationStreamEvent event;
    event.kind = kind;
    event.stream = stream;
    event.application = application;
    event.processId = processId;
    m_listener(event);
}
