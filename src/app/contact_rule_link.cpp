/*
 * Builds the links that carry a contact's rule, handle and name, and reads them back. Handle and
 * name are escaped, so a colon inside them cannot be taken for a separator; the parser therefore
 * splits at the first colon twice and only then decodes. The rule is written unescaped and must
 * not contain a colon itself.
 */
#include "app/contact_rule_link.h"

#include <string>

namespace {

const char* const kScheme = "contact-rule:";

bool IsPlain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

wxString Encoded(const wxString& text)
{
    static const char* const digits = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    std::string out;
    for (size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        if (IsPlain(c)) {
            out += char(c);
        } else {
            // High half first: a space, 0x20, becomes %20, and a two-byte character such as C3 A9
            // becomes %C3%A9.
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return wxString::FromAscii(out.c_str());
}

int HexValue(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    return -1;
}

bool Decoded(const wxString& text, wxString& out)
{
    std::string bytes;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c != '%') {
            if (!c.IsAscii())
                return false;
            bytes += char(c);
            continue;
        }
        // Both digits must be there: "%4" has length 2, and 0 + 2 >= 2 refuses it, while "%41"
        // passes and gives 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 >= text.length())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Bytes that are not UTF-8 read as an empty text: refused.
    out = wxString::FromUTF8(bytes.data(), bytes.size());
    return bytes.empty() || !out.empty();
}

}  // namespace

wxString ContactRuleLink(const wxString& rule, const wxString& handle, const wxString& name)
{
    return kScheme + rule + ":" + Encoded(handle) + ":" + Encoded(name);
}

bool ParseContactRuleLink(const wxString& href, wxString& rule, wxString& handle, wxString& name)
{
    wxString rest;
    if (!href.StartsWith(kScheme, &rest))
        return false;
    const wxString ruleText = rest.BeforeFirst(':');
    rest = rest.AfterFirst(':');
    // AfterFirst returns an empty text when there is no colon, so a link with the rule alone fails
    // here as well.
    if (ruleText.empty() || !rest.Contains(":"))
        return false;
    wxString decodedHandle, decodedName;
    if (!Decoded(rest.BeforeFirst(':'), decodedHandle) || !Decoded(rest.AfterFirst(':'), decodedName))
        return false;
    // The name may be empty, the handle may not.
    if (decodedHandle.empty())
        return false;
    // Assigned only after all checks, so a refused link leaves the caller's variables unchanged.
    rule = ruleText;
    handle = decodedHandle;
    name = decodedName;
    return true;
}
