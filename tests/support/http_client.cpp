/*
 * Builds HTTP/1.1 requests as text, sends them over a loopback TCP socket and takes the answer
 * apart. Exchange runs the whole path: it opens a Connection, sends the request, collects bytes
 * until the stream ends and hands them to ParseReply. That reading ends promptly only when the
 * server closes, which is why both request builders add "Connection: close".
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace webtest {

std::string HttpReply::Header(const std::string& name) const
{
    // ParseReply stores names in lower case and the lookup is exact, so ask for "content-type",
    // not "Content-Type". An absent header gives an empty string.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

HttpReply ParseReply(const std::string& raw)
{
    HttpReply reply;
    reply.raw = raw;
    const size_t end = raw.find("\r\n\r\n");
    // Without the blank line the headers are incomplete: status stays 0 and only raw is filled.
    if (end == std::string::npos)
        return reply;
    reply.body = raw.substr(end + 4);
    size_t line = raw.find("\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") == 0)
        reply.status = std::stoi(raw.substr(9, 3));
    // line is the CRLF before a header, next the one after it. For "HTTP/1.1 200 OK", "A: b" and a
    // blank line, line is 15 and end 21: one pass cuts 4 characters from 17, then line reaches
    // end.
    while (line < end) {
        const size_t next = raw.find("\r\n", line + 2);
        const std::string header = raw.substr(line + 2, next - line - 2);
        const size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // When a name is repeated, the last value replaces the earlier ones.
            reply.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
        }
        line = next;
    }
    return reply;
}

Connection::Connection(unsigned port, const char* source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    // The port in from stays 0, so the system picks a free one and only the address is fixed.
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("cannot connect to the server");
    // A server silent for 20 seconds makes recv fail, which Receive reports as empty, so
    // ReceiveAll returns what it has instead of hanging.
    timeval timeout{20, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Connection::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::string Connection::Receive(size_t max)
{
    std::string data(max, '\0');
    const ssize_t n = ::recv(m_fd, data.data(), max, 0);
    data.resize(n > 0 ? size_t(n) : 0);
    return data;
}

std::string Connection::ReceiveAll()
{
    std::string all;
    for (std::string piece = Receive(65536); !piece.empty(); piece = Receive(65536))
        all += piece;
    return all;
}

HttpReply Exchange(unsigned port, const std::string& request, const char* source)
{
    Connection connection(port, source);
    connection.Send(request);
    return ParseReply(connection.ReceiveAll());
}

std::string GetRequest(unsigned port, const std::string& target, const std::string& host,
                       const std::string& extraHeaders)
{
    const std::string hostHeader = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

std::string BodyRequest(unsigned port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& contentType)
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
         + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size())
         + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace webtest
