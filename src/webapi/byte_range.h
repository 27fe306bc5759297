#pragma once
// The byte range an audio player asks for when it seeks ("Range: bytes=...").
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace webapi {

struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;
};

// The one range of a "bytes=" Range header within a file of size bytes:
// "a-b", "a-" or "-n" (the last n bytes), cut to the file. nullopt when the
// header is absent, malformed or asks for several ranges (the whole file is
// then sent); a range of length 0 when none of the file is in it (416).
std::optional<ByteRange> ParseRange(const std::string& header, uint64_t size);

}  // namespace webapi
