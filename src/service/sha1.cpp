/*
 * Computes SHA-1 over data fed in pieces, using an OpenSSL digest context held behind the opaque
 * Context. The constructor leaves m_context null when OpenSSL fails, and the methods test for
 * that. After process has taken the bytes, finish closes the sum, and reset opens a new one on the
 * same context. Sha1Hex runs that sequence once for a text.
 */
#include "service/sha1.h"

#include <openssl/evp.h>

#include <wx/log.h>

struct SHA1::Context {
    EVP_MD_CTX* digest;
};

SHA1::SHA1()
{
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    // m_context is set only after a successful init, so a non-null pointer means a usable digest.
    // EVP_MD_CTX_free accepts the null left by a failed allocation.
    if (digest && EVP_DigestInit_ex(digest, EVP_sha1(), nullptr) == 1)
        m_context = new Context{digest};
    else
        EVP_MD_CTX_free(digest);
}

SHA1::~SHA1()
{
    if (m_context) {
        EVP_MD_CTX_free(m_context->digest);
        delete m_context;
    }
}

long SHA1::process(const void* data, size_t length)
{
    if (!m_context || m_finished || EVP_DigestUpdate(m_context->digest, data, length) != 1)
        return -1;
    return long(length);
}

const uint8_t* SHA1::finish()
{
    // The context can be finalised only once per init, so a repeated call returns the stored
    // digest.
    if (m_context && !m_finished) {
        unsigned size = 0;
        EVP_DigestFinal_ex(m_context->digest, m_digest, &size);
        m_finished = true;
    }
    return m_digest;
}

void SHA1::reset()
{
    if (m_context && EVP_DigestInit_ex(m_context->digest, EVP_sha1(), nullptr) == 1)
        m_finished = false;
}

wxString Sha1Hex(const wxString& text)
{
    SHA1 sha;
    if (!sha.IsOk()) {
        wxLogError("SHA1 initialization failed");
        return wxString();
    }
    const wxScopedCharBuffer bytes = text.utf8_str();
    if (sha.process(bytes.data(), bytes.length()) != long(bytes.length())) {
        wxLogError("SHA1::process failed");
        return wxString();
    }
    const uint8_t* digest = sha.finish();
    wxString hex;
    for (int i = 0; i < SHA1::kDigestBytes; ++i)
        hex += wxString::Format("%02x", digest[i]);
    return hex;
}
