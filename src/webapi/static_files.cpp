/*
 * Answers requests for the front end's pages from the compiled-in files or from a folder on disk.
 * StaticFileReply checks the method, strips the prefix and vets the path before either source sees
 * it; both sources add the same page headers to a file they find. The folder route opens each
 * component relative to the one before, so the check on the text and the walk on disk both keep a
 * path below the folder.
 */
#include "webapi/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <wx/log.h>

namespace webapi {
namespace {

// Allows scripts, styles, pictures and media from this server only, and no
// framing; the pages' own addresses (which carry the key in the fragment
// only) never travel as a referrer.
void AddPageHeaders(Reply& reply, const std::string& path)
{
    reply.headers = {
        {"Content-Type", StaticContentType(path)},
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"},
    };
}

// True when every "/"-separated component of path is a plain name: not
// empty, not hidden (which covers "." and ".."), no backslash or NUL.
bool IsPlainRelativePath(const std::string& path)
{
    // A NUL has to go because the path is later used through c_str(), which would end there and
    // name another file than the one checked.
    if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        // At the last component slash is npos, and the huge count makes substr take the rest:
        // "a/b" gives "a", then "b". "a/" ends in an empty part and is refused.
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part[0] == '.')
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Opens path below folder one component at a time, following no symbolic
// link; a regular file only. -1 when there is none.
int OpenBelow(const wxString& folder, const std::string& path)
{
    // The folder itself may be a symbolic link; only the components below it may not.
    int dir = ::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (dir >= 0) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (slash == std::string::npos) {
            const int file = OpenRegularFileAt(dir, part.c_str());
            ::close(dir);
            return file;
        }
        const int next = ::openat(dir, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        // The parent is closed once the next open has used it, so one folder is open at a time. A
        // failed open leaves -1 here, which ends the loop.
        dir = next;
        start = slash + 1;
    }
    return -1;
}

Reply FromFolder(const wxString& folder, const std::string& path)
{
    const int fd = OpenBelow(folder, path);
    if (fd < 0)
        return Reply::Status(404);
    // Asks the open descriptor, not the path, so the size is that of the very file that will be
    // sent.
    struct stat st {};
    ::fstat(fd, &st);
    Reply reply;
    AddPageHeaders(reply, path);
    // From here the reply owns fd and closes it.
    reply.file = std::make_unique<FileBody>(fd, 0, uint64_t(st.st_size), folder + "/" + wxString::FromUTF8(path));
    return reply;
}

Reply FromProgram(const std::string& path)
{
    const tarnel::EmbeddedFile* file = tarnel::FindWebFile(path.c_str());
    if (!file)
        return Reply::Status(404);
    Reply reply;
    AddPageHeaders(reply, path);
    reply.body.assign(reinterpret_cast<const char*>(file->data), file->size);
    return reply;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The size is compared first, because the subtraction would wrap round for a text shorter than
    // the suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

const char* StaticContentType(const std::string& path)
{
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {".php", "text/html; charset=utf-8"},  {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},                 {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
        {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
    };
    // Letter case counts: "a.PNG" matches no entry and goes out as plain bytes, which browsers may
    // not reinterpret because of nosniff.
    for (const auto& entry : kTypes)
        if (EndsWith(path, entry.extension))
            return entry.type;
    return "application/octet-stream";
}

Reply StaticFileReply(const Request& request, const wxString& webFolder)
{
    if (request.method != "GET" && request.method != "HEAD")
        return Reply::Status(405);
    // The caller must have matched the prefix already, since it is cut by length alone:
    // "/local/lib/app.js" becomes "lib/app.js", and a shorter path would make substr throw.
    const std::string path = request.path.substr(std::strlen(kPagesPrefix));
    if (!IsPlainRelativePath(path)) {
        wxLogError("no page at %s", wxString::FromUTF8(request.path));
        return Reply::Status(404);
    }
    Reply reply = webFolder.empty() ? FromProgram(path) : FromFolder(webFolder, path);
    if (reply.status == 404)
        wxLogError("no page at %s", wxString::FromUTF8(request.path));
    return reply;
}

}  // namespace webapi
