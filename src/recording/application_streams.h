#pragma once
// ApplicationStreamWatch follows the recording streams that other
// applications open on the sound server's inputs (libpulse's source
// outputs), so that their calls can be recorded while they use the
// microphone. A stream counts when it records from a real input (not the
// monitor of an output, which is what level meters and recorders of the
// desktop's sound read, nor is marked by PipeWire's server as reading one)
// and belongs to another process. Its application is
// the stream's "application.name" (or the stream's own name); its process,
// "application.process.id", when the stream says it.
//
// Without a sound server the watch tries again every kRetryMs; a server
// that goes away is reported, and its streams are forgotten.
//
// Threads: Start and Stop run on the owner's thread (the GUI thread). The
// watch runs libpulse's threaded main loop; the listener is called on that
// loop's thread, one event at a time, and must only hand the event on (post
// it). Every member below the loop is touched only on the loop's thread, or
// under its lock (pa_threaded_mainloop_lock) by Start and Stop.
#include <cstdint>
#include <functional>
#include <list>
#include <set>

#include <wx/string.h>

struct pa_context;
struct pa_source_info;
struct pa_source_output_info;
struct pa_threaded_mainloop;
struct pa_time_event;
struct pa_mainloop_api;

struct ApplicationStreamEvent {
    enum Kind { kOpened, kClosed, kServerFound, kServerLost };
    Kind kind = kOpened;
    uint32_t stream = 0;    // the source output's index (kOpened, kClosed)
    wxString application;   // kOpened: as the application names itself
    long processId = 0;     // kOpened: the application's process; 0 when not said
};

class ApplicationStreamWatch {
public:
    using Listener = std::function<void(const ApplicationStreamEvent&)>;

    static constexpr int kRetryMs = 5000;

    explicit ApplicationStreamWatch(Listener listener);
    ~ApplicationStreamWatch() { Stop(); }
    ApplicationStreamWatch(const ApplicationStreamWatch&) = delete;
    ApplicationStreamWatch& operator=(const ApplicationStreamWatch&) = delete;

    // Starts the loop's thread and the first connection. False when
    // libpulse cannot start its loop.
    bool Start();
    // Ends the connection and the thread; no event is delivered afterwards.
    void Stop();

    // A stream's application, carried from its info to its source's info.
    struct StreamQuery {
        ApplicationStreamWatch* watch;
        uint32_t stream;
        wxString application;
        long processId;
    };

    // libpulse's callbacks (the loop's thread).
    void OnContextState();
    void OnStreamChange(uint32_t facilityAndType, uint32_t stream);
    void OnStreamInfo(const pa_source_output_info* info);
    void OnSourceInfo(const StreamQuery& query, const pa_source_info* source);
    void EndQuery(const StreamQuery* query);
    void OnRetry();

private:
    void Connect();
    void DropContext();
    void ScheduleRetry();
    void Report(ApplicationStreamEvent::Kind kind, uint32_t stream = 0, const wxString& application = wxString(),
                long processId = 0);

    Listener m_listener;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    bool m_connected = false;        // the server answered; its loss is reported
    std::set<uint32_t> m_present;    // streams opened and not yet closed
    std::set<uint32_t> m_reported;   // those reported as opened
    std::list<StreamQuery> m_queries;  // source info requests under way
};
