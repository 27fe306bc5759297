#include "webapi/request.h"

#include <unistd.h>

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
