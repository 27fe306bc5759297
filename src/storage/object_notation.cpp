#include "storage/object_notation.h"

namespace storage {

wxString EscapeObjectText(const wxString& text)
{
    wxString escaped;
    escaped.reserve(text.length());
    for (wxUniChar c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\'')
            escaped += "\\'";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

wxString QuoteObjectText(const wxString& text)
{
    return "'" + EscapeObjectText(text) + "'";
}

}  // namespace storage
