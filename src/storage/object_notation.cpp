#include "storage/object_notation.h"

namespace storage {

wxString EscapeObjectText(const wxString& text)
{
    // Most texts need nothing: they are returned as they are.
    if (text.find_first_of(wxS("\\'\n\r\u2028\u2029")) == wxString::npos)
        return text;
    wxString escaped;
    escaped.reserve(text.length());
    for (wxUniChar c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\'')
            escaped += "\\'";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == 0x2028 || c == 0x2029)
            escaped += wxString::Format("\\u%04x", unsigned(c.GetValue()));
        else
            escaped += c;
    }
    return escaped;
}

wxString QuoteObjectText(const wxString& text)
{
    return wxS("'") + EscapeObjectText(text) + wxS("'");
}

}  // namespace storage
