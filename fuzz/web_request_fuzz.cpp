// Feeds the local web API's reading of a request with what a caller
// controls: the input's lines are the query string, the Host header, the
// peer's address and the Range header (missing lines are empty). Runs the
// request checks, reads every parameter the handlers read with their
// capacities (and a few small ones), converts numbers and texts, checks the
// callback name, redacts the key for the trace and parses the range against
// a file size taken from the input. Aborts when a result breaks its bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "discarding_log.h"

#include "webapi/byte_range.h"
#include "webapi/handlers.h"
#include "webapi/query_vars.h"

namespace {

std::vector<std::string> Lines(const uint8_t* data, size_t size, size_t count)
{
    std::vector<std::string> lines(count);
    size_t line = 0;
    for (size_t i = 0; i < size && line < count; ++i) {
        if (data[i] == '\n')
            ++line;
        else
            lines[line] += char(data[i]);
    }
    return lines;
}

void ReadEveryParameter(const std::string& query)
{
    static const struct {
        const char* key;
        size_t capacity;
    } parameters[] = {
        {"cb", 255}, {"a", 10}, {"id", 255}, {"p", 255}, {"sort", 255}, {"s", 1024}, {"as", 1024},
        {"pt", 1024}, {"mt", 1024}, {"op", 1024}, {"nr", 255}, {"fl", 1024}, {"n", 1024}, {"t", 1024},
        {"ts", 255}, {"b", 35565}, {"no", 35565}, {"k", 64}, {"x", 0}, {"y", 1}, {"z", 2}, {"w", 3},
    };
    for (const auto& p : parameters) {
        std::vector<char> buffer(p.capacity + 1, 'Z');
        const int stored = webapi::GetQueryVar(p.key, query.data(), query.size(), buffer.data(), p.capacity);
        const bool withinCapacity = p.capacity == 0 ? stored <= 0
                                                    : stored < int(p.capacity) && buffer[size_t(std::max(stored, 0))] == '\0';
        if (!withinCapacity)
            abort();
        const std::string value = webapi::QueryValue(query, p.key, p.capacity);
        webapi::LeadingNumber(value);
        webapi::IsCallbackName(value);
        webapi::QueryText(query, p.key, p.capacity);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wxInitializer toolkit;
    static bool quiet = (delete wxLog::SetActiveTarget(new DiscardingLog), true);
    (void)quiet;

    const std::vector<std::string> lines = Lines(data, size, 5);
    webapi::Request request;
    request.method = "GET";
    request.path = "/records";
    request.hasQuery = !lines[0].empty();
    request.query = lines[0];
    request.host = lines[1];
    request.remoteAddress = lines[2];
    request.range = lines[3];
    webapi::CheckRequest(request, 8080, true);
    webapi::CheckRequest(request, 8080, false);
    ReadEveryParameter(request.query);
    webapi::WithoutAccessKey(request.query);

    const uint64_t fileSize = webapi::LeadingNumber(lines[4]) < 0 ? 0 : uint64_t(webapi::LeadingNumber(lines[4]));
    if (const auto range = webapi::ParseRange(request.range, fileSize)) {
        if (range->length > fileSize || range->first > fileSize - range->length)
            abort();
    }
    return 0;
}
