// "/download": a recording's file, streamed through the connection's output
// window, whole or the byte range an audio player asks for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <wx/log.h>

#include "storage/database.h"
#include "webapi/byte_range.h"
#include "webapi/handlers.h"

namespace webapi {
namespace {

constexpr size_t kIdCapacity = 255;

// Opens the record's file for reading: a regular file directly in the
// record's folder (OpenRegularFileAt). -1 with errno set.
int OpenRecordFile(const wxFileName& file)
{
    const wxString name = file.GetFullName();
    // A slash in the name could lead out of the folder opened below. errno is set because the
    // caller reports it.
    if (name.empty() || name.Contains("/")) {
        errno = EINVAL;
        return -1;
    }
    // O_DIRECTORY makes this fail when the path is not a folder; O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    const int folder = ::open(file.GetPath().fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int fd = OpenRegularFileAt(folder, name.fn_str());
    // close may change errno, and the caller needs the reason the file did not open.
    const int openError = errno;
    ::close(folder);
    errno = openError;
    return fd;
}

const char* ContentType(const wxFileName& file)
{
    return file.GetExt().IsSameAs("wav", false) ? "audio/wav" : "audio/mpeg";
}

}  // namespace

Reply WebApiHandlers::HandleDownload(const Request& request)
{
    const std::string idText = request.Value("id", kIdCapacity);
    const long id = RecordId(idText);
    // An id that is not positive leaves an empty file name here, which ends in the 404 without a
    // database lookup.
    const wxFileName file = id > 0 ? m_host.db->GetRecordFile(id) : wxFileName();
    const int fd = file.IsOk() ? OpenRecordFile(file) : -1;
    if (fd < 0) {
        // Taken before the logging below can change it. It means something only when an open was
        // tried, hence the test of IsOk.
        const int error = errno;
        wxLogError("file id %s name %s does not exist", wxString::FromUTF8(idText), file.GetFullPath());
        if (file.IsOk() && error != ENOENT)
            wxLogSysError(error, "cannot open %s", file.GetFullPath());
        return Reply::Status(404);
    }
    // Asked of the open descriptor, so the size belongs to the file that will be sent even if the
    // path is replaced meanwhile.
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t size = uint64_t(st.st_size);

    const std::optional<ByteRange> range = ParseRange(request.range, size);
    Reply reply;
    if (range && range->length == 0) {
        ::close(fd);
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return reply;
    }
    const ByteRange sent = range.value_or(ByteRange{0, size});
    reply.status = range ? 206 : 200;
    reply.headers = {
        {"Expires", "0"},
        {"Content-Type", ContentType(file)},
        {"Cache-Control", "public, must-revalidate, post-check=0, pre-check=0"},
        {"Content-Description", "File Transfer"},
        {"Content-Transfer-Encoding", "binary"},
        {"Accept-Ranges", "bytes"},
    };
    // The last position is inclusive: first 700 and length 300 of 1000 give "bytes 700-999/1000".
    // A range of length 0 has already returned, so the end cannot fall below the start.
    if (range)
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(sent.first) + "-"
                                                        + std::to_string(sent.first + sent.length - 1) + "/"
                                                        + std::to_string(size));
    // From here the descriptor goes with the reply's FileBody and must not be closed in this
    // method.
    reply.file = std::make_unique<FileBody>(fd, sent.first, sent.length, file.GetFullPath());
    wxLogMessage("starting read for file %s", file.GetFullPath());
    return reply;
}

}  // namespace webapi
