/*
 * Picks values out of a raw query string whose pairs are still percent-encoded, and screens or
 * masks text taken from it. GetQueryVar scans the pairs and decodes one value into a caller's
 * buffer; QueryValue wraps it in a string, and QueryText turns that into wide text. The functions
 * share no state, so calls need no order.
 */
#include "webapi/query_vars.h"

#include <climits>
#include <cstring>
#include <vector>

namespace webapi {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the pair at query[start] has the key (then "=").
bool KeyAt(const char* query, size_t length, size_t start, const char* key, size_t keyLength)
{
    // length is the end of the pair, not a count from start, and must not be below start or the
    // unsigned subtraction wraps. A bare key without "=" does not match.
    if (length - start <= keyLength || query[start + keyLength] != '=')
        return false;
    for (size_t i = 0; i < keyLength; ++i)
        if (Lower(query[start + i]) != Lower(key[i]))
            return false;
    return true;
}

// The length of an incomplete UTF-8 sequence at the end of text, 0 if none.
size_t IncompleteTail(const std::string& text)
{
    const size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back
        // A lead byte tells its sequence's length: in "a", E2, 82 the lead is found at back 2 but
        // needs 3 bytes, so 2 are cut.
        const size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

// The first matching pair wins. Returns the bytes stored, 0 for an empty value, -1 when the key is
// absent; a long value is cut to capacity - 1 bytes.
int GetQueryVar(const char* key, const char* query, size_t queryLength, char* dest, size_t capacity)
{
    if (capacity > 0)
        dest[0] = '\0';
    const size_t keyLength = std::strlen(key);
    for (size_t start = 0; start < queryLength;) {
        const char* end = static_cast<const char*>(std::memchr(query + start, '&', queryLength - start));
        const size_t pairEnd = end ? size_t(end - query) : queryLength;
        if (KeyAt(query, pairEnd, start, key, keyLength)) {
            size_t stored = 0;
            for (size_t i = start + keyLength + 1; i < pairEnd && stored + 1 < capacity; ++i) {
                char c = query[i];
                // Both digits must lie inside the pair; otherwise the "%" is copied as it stands.
                // "%41" gives 4 * 16 + 1 = 65, "A". A "+" stays a plus.
                if (c == '%' && i + 2 < pairEnd && HexDigit(query[i + 1]) >= 0 && HexDigit(query[i + 2]) >= 0) {
                    c = char(HexDigit(query[i + 1]) * 16 + HexDigit(query[i + 2]));
                    i += 2;
                }
                dest[stored++] = c;
            }
            if (capacity > 0)
                dest[stored] = '\0';
            return int(stored);
        }
        start = pairEnd + 1;
    }
    return -1;
}

std::string QueryValue(const std::string& query, const char* key, size_t capacity)
{
    std::vector<char> buffer(capacity + 1);
    if (GetQueryVar(key, query.data(), query.size(), buffer.data(), capacity) < 0)
        return std::string();
    // Measured again by strlen, so a decoded %00 ends the value: "a%00b" gives "a".
    return std::string(buffer.data(), std::strlen(buffer.data()));
}

wxString QueryText(const std::string& query, const char* key, size_t capacity)
{
    std::string bytes = QueryValue(query, key, capacity);
    // The capacity may cut a character in half, and FromUTF8 returns an empty string for malformed
    // input, which would lose the whole text.
    bytes.resize(bytes.size() - IncompleteTail(bytes));
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

long long LeadingNumber(const std::string& text)
{
    size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a 7 still fits, while an 8 returns the limit.
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string WithoutAccessKey(const std::string& query)
{
    std::string shown;
    // The bound includes the end, so a trailing "&" is kept.
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        if (start > 0)
            shown += '&';
        // "a=1&K=xyz" becomes "a=1&K=*".
        if (KeyAt(query.data(), end, start, "k", 1))
            shown += query.substr(start, 2) + "*";
        else
            shown += query.substr(start, end - start);
        start = end + 1;
    }
    return shown;
}

bool IsCallbackName(const std::string& name)
{
    // No name at all passes; otherwise "a.b1" passes, "1a" and ".a" fail.
    if (name.empty())
        return true;
    if (name.size() > 255)
        return false;
    auto isStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
    if (!isStart(name[0]))
        return false;
    for (char c : name)
        if (!isStart(c) && !(c >= '0' && c <= '9') && c != '.')
            return false;
    return true;
}

}  // namespace webapi
