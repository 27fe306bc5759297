/*
 * Makes one random key per process, checks candidates against it and puts it into page addresses.
 * The check and the address builder both fetch it through AccessKey, whose first call creates it.
 */
#include "app/web_access.h"

#include <sys/random.h>

#include <cstdint>
#include <random>

#include "app/product.h"

namespace webaccess {

namespace {

constexpr size_t kKeyBytes = 16;

// The kernel's random source; std::random_device (also the kernel's on
// Linux) only where getrandom is missing.
void FillRandom(uint8_t* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        // May deliver fewer bytes than asked, hence the loop; on failure the bytes still missing
        // come from the device below.
        const ssize_t n = getrandom(bytes + filled, count - filled, 0);
        if (n <= 0)
            break;
        filled += size_t(n);
    }
    std::random_device device;
    for (; filled < count; ++filled)
        bytes[filled] = uint8_t(device());
}

wxString MakeKey()
{
    uint8_t bytes[kKeyBytes];
    FillRandom(bytes, kKeyBytes);
    wxString key;
    for (uint8_t b : bytes)
        key += wxString::Format("%02x", b);
    return key;
}

}  // namespace

const wxString& AccessKey()
{
    static const wxString key = MakeKey();
    return key;
}

bool IsAccessKey(const wxString& key)
{
    const wxString& expected = AccessKey();
    if (key.length() != expected.length())
        return false;
    // Differences are collected to the end, since stopping at the first would let the timing tell
    // how many leading characters matched.
    unsigned difference = 0;
    for (size_t i = 0; i < expected.length(); ++i)
        difference |= unsigned(key[i].GetValue() ^ expected[i].GetValue());
    return difference == 0;
}

wxString FrontEndPageUrl(const wxString& page, long httpPort, const wxString& query)
{
    // The fragment comes last: a query placed after "#" would never reach the server.
    return wxString::Format("http://127.0.0.1:%ld/local/", httpPort) + page + "?v=" + product::kVersion
         + wxString::Format("&p=%ld", httpPort) + query + "#k=" + AccessKey();
}

}  // namespace webaccess
