#include "webapi/httpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include <wx/log.h>

#include "app/web_access.h"
#include "platform/private_folder.h"
#include "storage/settings.h"

using webapi::Reply;
using webapi::Request;

namespace {

constexpr int kPollMs = 1000;  // the longest wait between two looks at the stop flag
// A connection that sends nothing for this long is closed: any local program
// can open connections, and idle ones must not hold the slots for good.
constexpr unsigned kIdleTimeoutSeconds = 10;
// Descriptors the rest of the program keeps for itself (database, log,
// audio ports, the service's transfers) below the process's limit.
constexpr rlim_t kReservedDescriptors = 128;

// How many connections the server takes at once: what the process's
// descriptor limit leaves after the program's own. Beyond it a new
// connection waits in the listen queue until a slot is free.
unsigned ConnectionSlots()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    const rlim_t slots = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                                    : limit.rlim_cur / 2;
    return unsigned(std::min<rlim_t>(slots, 65536));
}

std::mutex g_lastUrlLock;  // guards g_lastUrl
wxString g_lastUrl;

// Writes a reply's body into the output windows the library hands over,
// from the position it asks for, and logs a long reply's progress.
class ReplyStream {
public:
    explicit ReplyStream(Reply reply) : m_reply(std::move(reply)) {}

    uint64_t Size() const { return m_reply.file ? m_reply.file->length : m_reply.body.size(); }

    ssize_t Write(uint64_t position, char* window, size_t capacity)
    {
        if (position >= Size())
            return MHD_CONTENT_READER_END_OF_STREAM;
        const size_t n = size_t(std::min<uint64_t>(capacity, Size() - position));
        return m_reply.file ? WriteFile(position, window, n) : WriteText(position, window, n);
    }

private:
    ssize_t WriteText(uint64_t position, char* window, size_t n)
    {
        std::memcpy(window, m_reply.body.data() + position, n);
        LogFragment(position == 0, position + n == Size());
        return ssize_t(n);
    }

    void LogFragment(bool first, bool last)
    {
        if (m_reply.firstFragment.empty())
            return;
        if (first && last)
            wxLogMessage("%s", m_reply.sentWhole);
        else if (first)
            wxLogMessage("%s", m_reply.firstFragment);
        else if (last)
            wxLogMessage("sent saved resp, last fragment");
        else
            wxLogMessage("sent saved resp, next fragment");
    }

    ssize_t WriteFile(uint64_t position, char* window, size_t n)
    {
        const webapi::FileBody& file = *m_reply.file;
        ssize_t got;
        do
            got = ::pread(file.fd, window, n, off_t(file.offset + position));
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // Shortened or unreadable: the connection ends without the rest.
            if (got < 0)
                wxLogSysError("read of %s failed", file.path);
            else
                wxLogError("%s ended early, %llu bytes sent", file.path, (unsigned long long)position);
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (position + uint64_t(got) == file.length)
            wxLogMessage("sent %llu bytes", (unsigned long long)file.length);
        return got;
    }

    Reply m_reply;
};

std::string PeerAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    const auto* peer = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    return inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text) ? text : std::string();
}

std::string Header(MHD_Connection* connection, const char* name)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : std::string();
}

// "<runtime folder>/web-api", private to the user: the address of the info
// path with this run's key, for the user's own tools. Anything the user runs
// could read the library itself, so it learns nothing new from it.
wxString AddressFilePath()
{
    const wxString folder = platform::RuntimeFolder();
    return folder.empty() ? wxString() : folder + "/web-api";
}

void WriteAddressFile(unsigned port)
{
    const wxString path = AddressFilePath();
    if (path.empty())
        return;
    const wxString temporary = path + ".new";
    const std::string line = "http://127.0.0.1:" + std::to_string(port) + "/?k="
                           + std::string(webaccess::AccessKey().utf8_str()) + "\n";
    ::unlink(temporary.fn_str());
    const int fd = ::open(temporary.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    if (fd >= 0)
        ::close(fd);
    if (!written || ::rename(temporary.fn_str(), path.fn_str()) != 0) {
        wxLogSysError("cannot write %s", path);
        ::unlink(temporary.fn_str());
    }
}

void LogLibraryMessage(void*, const char* format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    wxLogDebug("libmicrohttpd: %s", text);
}

}  // namespace

// One request, from its first line to its end: the URL as sent (the query
// is read from it undecoded), whether the handler has seen the headers,
// and, for a request answered later, its connection and the reply made.
struct QMXHTTPD::Pending {
    std::string uri;
    bool headersSeen = false;
    MHD_Connection* connection = nullptr;
    std::optional<Reply> reply;
};

// libmicrohttpd's callbacks; all run on the server thread.
struct HttpdCallbacks {
    static void* OnUri(void*, const char* uri, MHD_Connection*)
    {
        auto* pending = new QMXHTTPD::Pending;
        pending->uri = uri ? uri : "";
        return pending;
    }

    static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char*, size_t* uploadDataSize, void** state)
    {
        auto* pending = static_cast<QMXHTTPD::Pending*>(*state);
        auto* server = static_cast<QMXHTTPD*>(self);
        if (!pending)
            return MHD_NO;
        // The first call brings the headers; a body (a POST's) is let past
        // unread, and the request is answered once it has all arrived.
        if (!pending->headersSeen) {
            pending->headersSeen = true;
            return MHD_YES;
        }
        if (*uploadDataSize > 0) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // Called again once the connection is resumed with its reply.
        if (pending->reply) {
            Reply reply = std::move(*pending->reply);
            pending->reply.reset();
            return server->Send(connection, std::move(reply), url) ? MHD_YES : MHD_NO;
        }
        Request request;
        request.method = method;
        request.path = url;
        const size_t question = pending->uri.find('?');
        request.hasQuery = question != std::string::npos;
        if (request.hasQuery)
            request.query = pending->uri.substr(question + 1);
        request.remoteAddress = PeerAddress(connection);
        request.host = Header(connection, MHD_HTTP_HEADER_HOST);
        request.range = Header(connection, MHD_HTTP_HEADER_RANGE);
        request.origin = Header(connection, "Origin");
        request.fetchSite = Header(connection, "Sec-Fetch-Site");
        return server->Answer(connection, *pending, request) ? MHD_YES : MHD_NO;
    }

    static void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
    {
        delete static_cast<QMXHTTPD::Pending*>(*state);
        *state = nullptr;
    }

    static ssize_t ReadReply(void* stream, uint64_t position, char* window, size_t capacity)
    {
        return static_cast<ReplyStream*>(stream)->Write(position, window, capacity);
    }

    static void FreeReply(void* stream) { delete static_cast<ReplyStream*>(stream); }
};

QMXHTTPD::QMXHTTPD(WebApiHost host) : wxThread(wxTHREAD_JOINABLE), m_handlers(std::move(host)) {}

QMXHTTPD::~QMXHTTPD()
{
    if (m_running) {
        m_stop.store(true);
        Wake();
        Wait();
    }
    // A request that waits for the service ends on its own terms (at the
    // program's exit the uploader has stopped its transfers first); those
    // not started are dropped.
    m_serviceWork.Stop();
    if (m_daemon) {
        // The library must not stop with suspended connections: they are
        // resumed, and closed unanswered.
        for (Pending* pending : m_suspended)
            MHD_resume_connection(pending->connection);
        MHD_stop_daemon(m_daemon);
        const wxString addressFile = AddressFilePath();
        if (!addressFile.empty())
            ::unlink(addressFile.fn_str());
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

int QMXHTTPD::Initialize()
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &HttpdCallbacks::OnRequest, this,
        MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, ConnectionSlots(),
        MHD_OPTION_URI_LOG_CALLBACK, &HttpdCallbacks::OnUri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpdCallbacks::OnCompleted, this,
        MHD_OPTION_EXTERNAL_LOGGER, &LogLibraryMessage, this,
        MHD_OPTION_END);
    if (!m_daemon) {
        wxLogError("shttpd_init failed");
        return -1;
    }
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (!bound || bound->port == 0) {
        wxLogError("could not find free port for HTTPD");
        return -1;
    }
    m_port = bound->port;
    QMXSettings::Get()->SetHttpPort(int(m_port));
    SetLastUrl(webaccess::FrontEndPageUrl("records.php", long(m_port)));

    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        wxLogSysError("cannot create the HTTP server's wake-up");
        return -1;
    }
    if (Run() != wxTHREAD_NO_ERROR) {
        wxLogError("could not run the HTTPD thread");
        return -1;
    }
    m_running = true;
    WriteAddressFile(m_port);
    wxLogMessage("local web API listening on 127.0.0.1:%u", m_port);
    return 0;
}

wxThread::ExitCode QMXHTTPD::Entry()
{
    SetNameForCurrent("tarnel-httpd");
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    pollfd waits[2] = {{epoll ? epoll->epoll_fd : -1, POLLIN, 0}, {m_wake, POLLIN, 0}};
    while (!m_stop.load()) {
        MHD_UNSIGNED_LONG_LONG due = kPollMs;
        const int timeout = MHD_get_timeout(m_daemon, &due) == MHD_YES ? int(std::min<MHD_UNSIGNED_LONG_LONG>(due, kPollMs))
                                                                        : kPollMs;
        if (::poll(waits, 2, timeout) < 0 && errno != EINTR) {
            wxLogSysError("poll of the HTTP server failed");
            break;
        }
        if (m_stop.load())
            break;
        uint64_t wakes = 0;
        if (::read(m_wake, &wakes, sizeof wakes) < 0 && errno != EAGAIN)
            wxLogSysError("cannot read the HTTP server's wake-up");
        ResumeFinished();
        MHD_run(m_daemon);
        m_handlers.FlushRefusals();
    }
    return nullptr;
}

bool QMXHTTPD::Answer(MHD_Connection* connection, Pending& pending, const Request& request)
{
    webapi::ReplyWork slow;
    Reply reply = m_handlers.Handle(request, m_port, &slow);
    if (slow) {
        Defer(connection, pending, std::move(slow));
        return true;
    }
    return Send(connection, std::move(reply), request.path);
}

void QMXHTTPD::Defer(MHD_Connection* connection, Pending& pending, webapi::ReplyWork work)
{
    MHD_suspend_connection(connection);
    pending.connection = connection;
    m_suspended.push_back(&pending);
    // Refused only once the server stops: the destructor then closes the
    // connection unanswered.
    m_serviceWork.Add([this, waiting = &pending, work = std::move(work)] {
        Reply reply = work();
        {
            std::lock_guard<std::mutex> lock(m_finishedLock);
            m_finished.emplace_back(waiting, std::move(reply));
        }
        Wake();
    });
}

void QMXHTTPD::ResumeFinished()
{
    std::vector<std::pair<Pending*, Reply>> finished;
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        finished.swap(m_finished);
    }
    for (auto& [pending, reply] : finished) {
        pending->reply = std::move(reply);
        m_suspended.erase(std::find(m_suspended.begin(), m_suspended.end(), pending));
        // The library calls OnRequest again, which sends the reply.
        MHD_resume_connection(pending->connection);
    }
}

void QMXHTTPD::Wake()
{
    const uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
        wxLogSysError("cannot wake the HTTP server thread");
}

bool QMXHTTPD::Send(MHD_Connection* connection, Reply reply, const std::string& path)
{
    if (reply.refused)
        return false;
    const unsigned status = reply.status;
    auto headers = reply.headers;
    auto* stream = new ReplyStream(std::move(reply));
    MHD_Response* response = MHD_create_response_from_callback(
        stream->Size(), kOutputWindow, &HttpdCallbacks::ReadReply, stream, &HttpdCallbacks::FreeReply);
    if (!response) {
        delete stream;
        wxLogError("cannot create the reply to %s", wxString::FromUTF8(path));
        return false;
    }
    for (const auto& [name, value] : headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

void QMXHTTPD::SetLastUrl(const wxString& url)
{
    std::lock_guard<std::mutex> lock(g_lastUrlLock);
    g_lastUrl = url.Clone();
}

wxString QMXHTTPD::GetLastUrl()
{
    std::lock_guard<std::mutex> lock(g_lastUrlLock);
    return g_lastUrl.Clone();
}

int QMXHTTPD::FindFreePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        wxLogSysError("socket creation failed");
        return -1;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) > 0) {
        ::close(probe);
        return ntohs(address.sin_port);
    }
    // Port 0 gave nothing: try ports above 1024 at random.
    std::srand(unsigned(std::time(nullptr)));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int port = std::rand() % 63335;
        if (port <= 1024)
            port += 1024;
        address.sin_port = htons(uint16_t(port));
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::close(probe);
            return port;
        }
    }
    ::close(probe);
    return -1;
}
