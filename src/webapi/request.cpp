/*
 * Opens regular files for replies and builds the simplest replies. A descriptor from
 * OpenRegularFileAt belongs to the caller until a FileBody takes it over and closes it at the end
 * of its life.
 */
#include "webapi/request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace webapi {

FileBody::FileBody(int fd, uint64_t offset, uint64_t length, wxString path)
    : fd(fd), offset(offset), length(length), path(std::move(path))
{
}

FileBody::~FileBody()
{
    if (fd >= 0)
        ::close(fd);
}

int OpenRegularFileAt(int folder, const char* name)
{
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before fstat could
    // turn it down.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

Reply Reply::Refused()
{
    Reply reply;
    reply.refused = true;
    return reply;
}

Reply Reply::Text(std::string body)
{
    Reply reply;
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.body = std::move(body);
    return reply;
}

Reply Reply::Status(unsigned status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

}  // namespace webapi
