#include "browser/channel_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool ChannelListener::Start(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listen < 0 || m_wake < 0)
        return false;
    const int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0)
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
