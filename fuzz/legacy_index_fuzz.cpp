// Feeds the reader of a legacy library index with any bytes: nesting,
// entities, long texts, bad encodings, numbers out of range. The index must
// be read or refused, never crash or hang, and nothing it gives may be
// longer than the input (no entity grows it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "discarding_log.h"

#include "storage/legacy_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wxInitializer toolkit;
    static bool quiet = (delete wxLog::SetActiveTarget(new DiscardingLog), true);
    (void)quiet;

    legacyindex::Index index;
    const auto result = legacyindex::ReadIndex(std::string(reinterpret_cast<const char*>(data), size), index);
    if (result != legacyindex::ReadResult::Read && (!index.entries.empty() || !index.tags.empty()))
        abort();
    const size_t bound = size + 1;
    for (const ImportedRecord& record : legacyindex::LibraryOf(index, "fuzz").records) {
        if (record.file.GetFullName().length() > bound + 4 || record.timestamp.length() > bound
            || record.userHandle.length() > bound || record.id.length() > bound)
            abort();
    }
    return 0;
}
