/*
 * Turns a Range header into a start and a length: the text after the prefix is split at its first
 * dash and each side is read as a decimal number. Text that does not parse gives nullopt, a
 * well-formed range outside the file a length of 0.
 */
#include "webapi/byte_range.h"

#include <algorithm>

namespace webapi {
namespace {

bool Number(const std::string& digits, uint64_t& value)
{
    // Nineteen digits always fit in 64 bits, so stoull below cannot throw.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(digits);
    return true;
}

}  // namespace

std::optional<ByteRange> ParseRange(const std::string& header, uint64_t size)
{
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string range = header.substr(prefix.size());
    const size_t dash = range.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string from = range.substr(0, dash), to = range.substr(dash + 1);
    uint64_t first = 0, last = 0;
    if (from.empty()) {  // the last "to" bytes
        if (!Number(to, last))
            return std::nullopt;
        if (last == 0 || size == 0)
            return ByteRange{};
        // With size 1000, "-300" gives first 700 and length 300.
        const uint64_t length = std::min(last, size);
        return ByteRange{size - length, length};
    }
    if (!Number(from, first))
        return std::nullopt;
    if (to.empty())
        last = UINT64_MAX;
    else if (!Number(to, last) || last < first)
        return std::nullopt;
    // Also keeps size - 1 below from wrapping for an empty file.
    if (first >= size)
        return ByteRange{};
    last = std::min(last, size - 1);
    return ByteRange{first, last - first + 1};
}

}  // namespace webapi
