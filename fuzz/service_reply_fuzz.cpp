// Feeds the reader of the online service's replies (association,
// add-record, the version check) with any bytes: sizes, nesting, entities,
// encodings. The reply must be read or refused, never crash or hang, and
// what it gives must come from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "discarding_log.h"

#include "service/service_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wxInitializer toolkit;
    static bool quiet = (delete wxLog::SetActiveTarget(new DiscardingLog), true);
    (void)quiet;

    const ServiceReply reply = ParseServiceReply(std::string(reinterpret_cast<const char*>(data), size));
    long code = 0;
    reply.Code(code);
    // Nothing read can be longer than the input (no entity grows it).
    const size_t bound = size + 1;
    if (reply.message.length() > bound || reply.link.length() > bound || reply.fileId.length() > bound
        || reply.code.length() > bound)
        abort();
    if (!reply.loaded && (!reply.message.empty() || !reply.code.empty()))
        abort();
    return 0;
}
