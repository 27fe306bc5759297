#include "platform/local_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// A new stream socket and the address of path; -1 with errno set.
int SocketFor(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Closes fd keeping the errno of what failed.
int Fail(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int ListenLocal(const std::string& path)
{
    sockaddr_un address;
    const int fd = SocketFor(path, address);
    if (fd < 0)
        return -1;
    // Only a socket is replaced: anything else at the path stays, and the
    // bind below fails on it.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return Fail(fd);
    return fd;
}

int ConnectLocal(const std::string& path)
{
    sockaddr_un address;
    const int fd = SocketFor(path, address);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fail(fd);
    return fd;
}

bool PeerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}

}  // namespace platform
