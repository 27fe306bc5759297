#pragma once
// QMXHTTPD: the local web API's HTTP/1.1 server (GNU libmicrohttpd), bound
// to 127.0.0.1 on a port the system chooses, run by one thread that polls
// the connections and calls every handler (handlers.h) one at a time.
// Replies leave through a content reader that is handed one output window
// of at most 16,384 bytes at a time: a long reply is written across as many
// windows as it needs, every byte once and in order, and a file is read a
// window at a time, never whole.
//
// A request that waits for the online service (an association, an upload)
// is answered later: its connection is suspended while a worker thread
// makes the reply, and the server thread goes on answering the others.
//
// Threads: the constructor, Initialize and the destructor run on the GUI
// thread; Entry is the server thread, which alone runs libmicrohttpd's
// callbacks. m_stop is written by the destroying thread and read by the
// server thread; m_wake wakes it from its poll. m_serviceWork runs the
// slow requests; m_finishedLock guards m_finished, which the worker fills
// and the server thread empties. m_suspended is the server thread's (the
// destructor's once that thread has ended). The last front-end URL is
// process-wide and guarded by its own lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "webapi/handlers.h"
#include "webapi/serial_worker.h"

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

    struct Pending;  // one request on its connection (httpd.cpp)

    // Answers the request on connection, now or, when it waits for the
    // service, once the worker has made its reply; false closes it unanswered.
    bool Answer(MHD_Connection* connection, Pending& pending, const webapi::Request& request);
    // Queues reply on connection; false closes it unanswered.
    bool Send(MHD_Connection* connection, webapi::Reply reply, const std::string& path);
    // Suspends connection while the worker runs work; its reply comes back
    // through m_finished.
    void Defer(MHD_Connection* connection, Pending& pending, webapi::ReplyWork work);
    // Resumes the connections whose replies the worker has made.
    void ResumeFinished();
    void Wake();

    webapi::WebApiHandlers m_handlers;
    MHD_Daemon* m_daemon = nullptr;
    unsigned m_port = 0;
    int m_wake = -1;  // an eventfd that ends the server thread's wait
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    SerialWorker m_serviceWork;
    std::mutex m_finishedLock;
    std::vector<std::pair<Pending*, webapi::Reply>> m_finished;
    std::vector<Pending*> m_suspended;
};
