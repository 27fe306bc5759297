#pragma once
// QMXHTTPD: the local web API's HTTP/1.1 server (GNU libmicrohttpd), bound
// to 127.0.0.1 on a port the system chooses, run by one thread that polls
// the connections and calls every handler (handlers.h) one at a time.
// Replies leave through a content reader that is handed one output window
// of at most 16,384 bytes at a time: a long reply is written across as many
// windows as it needs, every byte once and in order, and a file is read a
// window at a time, never whole.
//
// Threads: the constructor, Initialize and the destructor run on the GUI
// thread; Entry is the server thread, which alone runs libmicrohttpd's
// callbacks. m_stop is written by the destroying thread and read by the
// server thread; m_wake wakes it from its poll. The last front-end URL is
// process-wide and guarded by its own lock.
#include <atomic>
#include <memory>

#include <wx/string.h>
#include <wx/thread.h>

#include "webapi/handlers.h"

struct MHD_Daemon;
struct MHD_Connection;

class QMXHTTPD : public wxThread {
public:
    // The size of the output window, and of a file's read.
    static constexpr size_t kOutputWindow = 16384;

    explicit QMXHTTPD(WebApiHost host);
    // Stops the server thread (waiting for a handler that runs) and closes
    // every connection.
    ~QMXHTTPD() override;
    QMXHTTPD(const QMXHTTPD&) = delete;
    QMXHTTPD& operator=(const QMXHTTPD&) = delete;

    // Listens on a free loopback port, stores it as the settings' http_port,
    // sets the last front-end URL to the records page, runs the thread and
    // leaves the address of the info path with the key in the user's
    // runtime folder ("web-api", private; removed at the stop). 0, or -1
    // (logged).
    int Initialize();
    unsigned GetPort() const { return m_port; }

    // The front-end page opened last (it carries the access key).
    static void SetLastUrl(const wxString& url);
    static wxString GetLastUrl();

    // A free TCP port on this machine, or -1. For the front end's own
    // channel; the server lets the system choose its port as it binds.
    static int FindFreePort();

protected:
    ExitCode Entry() override;

private:
    friend struct HttpdCallbacks;  // libmicrohttpd's callbacks, on the server thread

    // Queues the reply to request on connection; false closes it unanswered.
    bool Answer(MHD_Connection* connection, const webapi::Request& request);

    webapi::WebApiHandlers m_handlers;
    MHD_Daemon* m_daemon = nullptr;
    unsigned m_port = 0;
    int m_wake = -1;  // an eventfd that ends the server thread's wait
    bool m_running = false;
    std::atomic<bool> m_stop{false};
};
