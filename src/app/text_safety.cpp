/*
 * Both text functions go through the string one character at a time and share a single range test,
 * so exactly what one drops the other escapes.
 */
#include "app/text_safety.h"

namespace textsafety {

bool IsUnsafeChar(wxUniChar c)
{
    const wxUniChar::value_type v = c.GetValue();
    // 0x7F to 0x9F covers DEL and C1; 0xA0, the no-break space, is kept.
    return v < 0x20 || (v >= 0x7F && v < 0xA0) || (v >= 0x202A && v <= 0x202E)
        || (v >= 0x2066 && v <= 0x2069);
}

wxString WithoutUnsafe(const wxString& text)
{
    wxString kept;
    kept.reserve(text.length());
    for (wxUniChar c : text)
        if (!IsUnsafeChar(c))
            kept += c;
    return kept;
}

wxString EscapeUnsafe(const wxString& text)
{
    wxString escaped;
    escaped.reserve(text.length());
    for (wxUniChar c : text) {
        if (!IsUnsafeChar(c)) {
            escaped += c;
            continue;
        }
        switch (c.GetValue()) {
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            // 0x1B gives "\x1b"; unsafe values from 0x100 up end at 0x2069, so four digits
            // suffice.
            escaped += c.GetValue() < 0x100 ? wxString::Format("\\x%02x", unsigned(c.GetValue()))
                                            : wxString::Format("\\u%04x", unsigned(c.GetValue()));
        }
    }
    return escaped;
}

}  // namespace textsafety
