#include "browser/channel_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/local_channel.h"

namespace browser {
namespace {

constexpr int kReadTimeoutMs = 2000;

}  // namespace

ChannelListener::ChannelListener(std::function<void(const std::string&)> onMessage)
    : m_onMessage(std::move(onMessage))
{
}

ChannelListener::~ChannelListener()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) < 0) {
            // The thread also wakes when the socket is shut down below.
        }
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
    }
    // The socket file stays: a runtime started after this one may have put
    // its own in its place, and the next one replaces a stale one.
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool ChannelListener::Start(const std::string& path)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_listen = platform::ListenLocal(path);
    if (m_listen < 0)
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ChannelListener::Run()
{
    pollfd waits[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents)
            return;
        if (!(waits[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return;
        }
        if (!platform::PeerIsThisUser(connection)) {
            std::fprintf(stderr, "tarnel-browser: refused a connection from another user\n");
            ::close(connection);
            continue;
        }
        const std::string message = ReadMessage(connection);
        ::close(connection);
        if (!message.empty())
            m_onMessage(message);
    }
}

// Everything the peer sends until it closes, cut at kMaxMessage; a peer
// that stays silent too long gets what it sent so far.
std::string ChannelListener::ReadMessage(int connection)
{
    std::string message;
    char buffer[4096];
    pollfd wait = {connection, POLLIN, 0};
    while (message.size() < kMaxMessage) {
        const int ready = ::poll(&wait, 1, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message.append(buffer, std::min(size_t(n), kMaxMessage - message.size()));
    }
    return message;
}

}  // namespace browser
