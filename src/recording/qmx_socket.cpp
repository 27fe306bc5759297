/*
 * Carries one TCP stream over loopback, either accepted or connected. Initialize creates and binds
 * a handle; a listening socket then goes through WaitForConnect, whose thread blocks in
 * waitForConnectInternal and puts the accepted handle into m_dataSocket, while a client socket
 * goes through Connect, which puts its own handle there. Send and Receive look only at
 * m_dataSocket and return -1 while it is unset. Close joins the accept thread first and then takes
 * the handles out of the atomics.
 */
#include "recording/qmx_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/thread.h>

#include "recording/stop_request.h"

// Accepts one connection for its socket and ends; its socket waits for it.
class SocketAcceptThread : public wxThread {
public:
    // Joinable, because EndPendingAccept calls Wait on it, which a detached wxThread does not
    // allow.
    explicit SocketAcceptThread(QMXSocket* socket) : wxThread(wxTHREAD_JOINABLE), m_socket(socket) {}

protected:
    ExitCode Entry() override
    {
        if (m_socket->waitForConnectInternal() < 0)
            wxLogError("waitForConnectInternal failed");
        return 0;
    }

private:
    QMXSocket* m_socket;
};

namespace {

bool IsResetOrAbort(int error)
{
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE;
}

}  // namespace

QMXSocket::QMXSocket() = default;

QMXSocket::~QMXSocket()
{
    // The test keeps Close from logging "socket is invalid" for an object that was never
    // initialised or is already closed.
    if (m_listenSocket.load() >= 0 || m_dataSocket.load() >= 0)
        Close(true);
    EndPendingAccept();
}

int QMXSocket::Initialize(unsigned short& port, bool listen)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        wxLogSysError("socket creation failed");
        return -1;
    }
    // Stored before the steps that can fail, so that after a -1 below Close or the destructor
    // still releases the handle.
    m_listenSocket.store(fd);
    m_clientMode = !listen;
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        wxLogSysError("setsock SO_REUSEADDR failed");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(listen ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        wxLogSysError("bind failed");
        return -1;
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        wxLogSysError("getsockname failed");
        return -1;
    }
    port = ntohs(address.sin_port);
    if (!listen)
        return 0;
    m_acceptFailed.store(false);
    if (::listen(fd, 1) != 0) {
        wxLogSysError("listen failed");
        return -1;
    }
    return 0;
}

int QMXSocket::WaitForConnect()
{
    // m_acceptThread stays set after its accept has ended, so a second call is refused until Close
    // has joined the thread.
    if (m_listenSocket.load() < 0 || m_clientMode || m_acceptThread)
        return -1;
    auto thread = std::make_unique<SocketAcceptThread>(this);
    if (thread->Run() != wxTHREAD_NO_ERROR)
        return -1;
    // Kept only once it runs: EndPendingAccept would otherwise wait for a thread that never
    // started.
    m_acceptThread = std::move(thread);
    return 0;
}

int QMXSocket::waitForConnectInternal()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd;
    do {
        // accept4 overwrites length with the size of the peer's address, so each try sets it
        // again.
        length = sizeof peer;
        fd = ::accept4(m_listenSocket.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        // A connection that was aborted while queued leaves the listener usable.
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) {
        const int error = errno;
        // Set before the stop is requested, so that whoever handles the request already finds
        // AcceptFailed true. Closing a socket nobody connected to also leads here, since the
        // shutdown makes the accept fail.
        m_acceptFailed.store(true, std::memory_order_release);
        recording::RequestStop(m_recordingId);
        wxLogSysError(error, "accept failed");
        return -1;
    }
    m_dataSocket.store(fd, std::memory_order_release);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    wxLogDebug("connection from %s, port %d", text, int(ntohs(peer.sin_port)));
    return 0;
}

int QMXSocket::Connect(unsigned short port)
{
    const int fd = m_listenSocket.load();
    // From here both members hold the same handle, even if the connect fails; Close relies on
    // m_clientMode to close it only once.
    m_dataSocket.store(fd, std::memory_order_release);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    if (errno != ECONNREFUSED)
        wxLogSysError("connect failed");
    return -1;
}

int QMXSocket::Send(const void* bytes, int length)
{
    const int fd = GetDataSocket();
    if (fd < 0)
        return -1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process. The count sent may be less than length.
        sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
        // One counter serves both directions and wraps to 0 after 4294967295 bytes.
        m_byteCount.fetch_add(uint32_t(sent), std::memory_order_relaxed);
        return int(sent);
    }
    if (!IsResetOrAbort(errno))
        wxLogSysError("send failed");
    return -1;
}

int QMXSocket::Receive(void* buffer, int size)
{
    const int fd = GetDataSocket();
    if (fd < 0)
        return -1;
    ssize_t received;
    do {
        received = ::recv(fd, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    if (received >= 0) {
        m_byteCount.fetch_add(uint32_t(received), std::memory_order_relaxed);
        return int(received);
    }
    if (IsResetOrAbort(errno)) {
        m_wasReset = true;
        return 0;
    }
    wxLogSysError("recv failed");
    return -1;
}

int QMXSocket::Close(bool shutDownFirst)
{
    EndPendingAccept();
    // The exchange leaves -1 behind, so a repeated Close cannot close a handle number the system
    // has since given to something else.
    const int data = m_dataSocket.exchange(-1);
    if (data >= 0) {
        if (shutDownFirst)
            ::shutdown(data, SHUT_WR);
        ::close(data);
        // A client that never called Connect has no data handle and is closed by the listening
        // branch below instead.
        if (m_clientMode) {
            // One handle served both roles: it is closed, and that is a success.
            m_listenSocket.store(-1);
            return 0;
        }
    }
    const int listening = m_listenSocket.exchange(-1);
    if (listening < 0) {
        wxLogError("socket is invalid");
        return -1;
    }
    ::close(listening);
    return 0;
}

void QMXSocket::EndPendingAccept()
{
    if (!m_acceptThread)
        return;
    // Shutting a listening socket down makes a blocked accept (or the next
    // one) fail at once; closing alone may not wake it on Linux. After an
    // accept that succeeded, the listening socket is not needed any more.
    ::shutdown(m_listenSocket.load(), SHUT_RDWR);
    // Once Wait returns, m_dataSocket can no longer change, so Close also finds a connection
    // accepted at the last moment.
    m_acceptThread->Wait();
    m_acceptThread.reset();
}
