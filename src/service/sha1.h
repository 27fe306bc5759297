#pragma once
// SHA-1 (FIPS 180-1) of the account password, which the online service
// knows the account by. A thin wrapper over OpenSSL's digest: no hash of
// our own.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/string.h>

class SHA1 {
public:
    static constexpr int kDigestBytes = 20;

    SHA1();
    virtual ~SHA1();
    SHA1(const SHA1&) = delete;
    SHA1& operator=(const SHA1&) = delete;

    // False when OpenSSL could not set up the digest.
    bool IsOk() const { return m_context != nullptr; }
    int DigestBits() const { return 160; }
    // The number of bytes taken, or -1 once the digest is finished (or on a
    // failure).
    virtual long process(const void* data, size_t length);
    // The digest; the object then takes nothing more until reset.
    virtual const uint8_t* finish();
    virtual void reset();

private:
    struct Context;
    Context* m_context = nullptr;
    bool m_finished = false;
    uint8_t m_digest[kDigestBytes] = {};
};

// The digest of text's UTF-8 bytes as 40 lower-case hexadecimal digits;
// empty after a failure (logged).
wxString Sha1Hex(const wxString& text);
