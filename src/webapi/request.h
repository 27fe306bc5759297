#pragma once
// One request to the local web API as the handlers see it, and the reply a
// handler gives. The server (QMXHTTPD) fills the request from the
// connection and writes the reply through the connection's output window.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "webapi/query_vars.h"

namespace webapi {

struct Request {
    std::string method;
    std::string path;           // without the query
    bool hasQuery = false;      // the URL has a "?"
    std::string query;          // the text after "?", as sent
    std::string remoteAddress;  // the peer's dotted IPv4 text; empty for any other kind
    std::string host;           // the Host header; empty when absent
    std::string range;          // the Range header; empty when absent
    std::string origin;         // the Origin header; empty when absent
    std::string fetchSite;      // the Sec-Fetch-Site header; empty when absent

    std::string Value(const char* key, size_t capacity) const { return QueryValue(query, key, capacity); }
    wxString Text(const char* key, size_t capacity) const { return QueryText(query, key, capacity); }
    long long Number(const char* key, size_t capacity) const { return LeadingNumber(Value(key, capacity)); }
    // The number held within the range of int.
    int Int(const char* key, size_t capacity) const
    {
        return int(std::clamp<long long>(Number(key, capacity), INT_MIN, INT_MAX));
    }
};

// A file sent as a reply's body: length bytes from offset. Owns the open
// file and closes it.
struct FileBody {
    FileBody(int fd, uint64_t offset, uint64_t length, wxString path);
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    const int fd;
    const uint64_t offset;
    const uint64_t length;
    const wxString path;
};

// Opens name in the open folder for reading as a reply's body: a regular
// file only, never a symbolic link (which could lead anywhere) nor a device
// or pipe (which could block the server). -1 with errno set.
int OpenRegularFileAt(int folder, const char* name);

struct Reply {
    // Nothing at all is written: the connection is closed.
    static Reply Refused();
    // 200, "text/plain", the body as given.
    static Reply Text(std::string body);
    // A status with no body.
    static Reply Status(unsigned status);

    bool refused = false;
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // written in this order
    std::string body;
    std::unique_ptr<FileBody> file;  // when set, sent instead of body

    // A long reply logs how it left: sentWhole when the body went in one
    // window, else firstFragment for the first window and a line for each
    // later one. Empty: nothing is logged.
    wxString sentWhole;
    wxString firstFragment;
};

}  // namespace webapi
