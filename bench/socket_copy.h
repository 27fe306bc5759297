#pragma once
// The floor the benchmarks compare the recorder with: one loopback
// connection copied into a file with plain reads and writes, nothing else.
// Header-only, for the benchmark programs.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace floorcopy {

// A socket listening on a free port of 127.0.0.1 (the port is returned in
// port); the program ends when there is none to be had.
inline int ListenOnLoopback(unsigned short& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || listen(fd, 1) != 0) {
        perror("listen");
        exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection on listener and copies it into a new file at path
// until it ends; the file is removed after.
inline void CopyConnection(int listener, const std::string& path)
{
    const int in = accept(listener, nullptr, nullptr);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(in, buffer, sizeof buffer, 0)) > 0)
        if (write(out, buffer, size_t(n)) != n)
            break;
    close(out);
    close(in);
    unlink(path.c_str());
}

}  // namespace floorcopy
