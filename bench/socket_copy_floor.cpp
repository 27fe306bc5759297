// The floor of recording a call: two threads that each accept one loopback
// connection and copy it into a file with plain reads and writes, nothing
// else. program_bench.py feeds it a call's two streams at real time beside
// the real program and reads its CPU time from /proc.
//
// Prints "<port> <port>" on one line once both listen; exits when both
// connections have ended. Usage: socket_copy_floor <folder>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int ListenOnLoopback(unsigned short& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || listen(fd, 1) != 0) {
        perror("listen");
        _exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

void Copy(int listener, const std::string& path)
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

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    unsigned short ports[2];
    const int listeners[2] = {ListenOnLoopback(ports[0]), ListenOnLoopback(ports[1])};
    printf("%u %u\n", ports[0], ports[1]);
    fflush(stdout);
    std::thread a(Copy, listeners[0], folder + "/floor-mic.raw");
    std::thread b(Copy, listeners[1], folder + "/floor-speaker.raw");
    a.join();
    b.join();
    return 0;
}
