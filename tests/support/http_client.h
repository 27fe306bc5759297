#pragma once
// A plain HTTP/1.1 client on a socket, for the tests of the local web API:
// it sends exactly the bytes it is given (any Host header, any source
// address on the loopback network) and keeps exactly the bytes it gets.
#include <map>
#include <string>

namespace webtest {

struct HttpReply {
    std::string raw;  // everything the server sent, until it closed
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool Empty() const { return raw.empty(); }
    std::string Header(const std::string& name) const;
};

// Splits what a server sent into status, headers and body.
HttpReply ParseReply(const std::string& raw);

// Sends request on a new connection to 127.0.0.1:port from source and
// reads until the server closes.
HttpReply Exchange(unsigned port, const std::string& request, const char* source = "127.0.0.1");

// "GET <target> HTTP/1.1" with the given Host (default: the server's own)
// and "Connection: close".
std::string GetRequest(unsigned port, const std::string& target, const std::string& host = std::string(),
                       const std::string& extraHeaders = std::string());

// "<method> <target> HTTP/1.1" with a body of the given type, to the
// server's own Host, "Connection: close".
std::string BodyRequest(unsigned port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& contentType = "application/json");

// A connection kept open, for requests read a little at a time.
class Connection {
public:
    explicit Connection(unsigned port, const char* source = "127.0.0.1");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool Send(const std::string& bytes);
    // Up to max bytes; empty at the end of the stream.
    std::string Receive(size_t max);
    std::string ReceiveAll();

private:
    int m_fd = -1;
};

}  // namespace webtest
