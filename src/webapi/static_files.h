#pragma once
// The front end's pages and their scripts, styles and pictures, served at
// "/local/<path>". They are compiled into the program from the folder web/,
// so it serves the pages it was built with wherever it runs from; the
// environment variable TARNEL_WEB_DIR names a folder to serve them from
// instead (work on the pages without a rebuild).
//
// The files hold no data, so they need no access key; the request checks
// of the peer and the Host header still apply (handlers.cpp). Every answer
// forbids scripts from anywhere but this server, framing and referrers.
//
// Threads: the server thread.
#include <string>

#include <wx/string.h>

#include "resources/embedded_file.h"
#include "webapi/request.h"

namespace tarnel {
// The compiled-in file at a path relative to web/ ("records.php",
// "lib/app.js"), or null.
const EmbeddedFile* FindWebFile(const char* path);
}  // namespace tarnel

namespace webapi {

// The prefix of the pages' paths.
inline constexpr const char* kPagesPrefix = "/local/";

// The MIME type of a file by its name's extension.
const char* StaticContentType(const std::string& path);

// The reply to a GET or HEAD of "/local/<path>" from the compiled-in files,
// or from webFolder when it is not empty. 404 for any path that names no
// file (an empty, hidden, "." or ".." component; a symbolic link; a
// folder).
Reply StaticFileReply(const Request& request, const wxString& webFolder);

}  // namespace webapi
