#include "storage/object_notation.h"

namespace storage {
namespace {

const wxChar* const kSpecial = wxS("\\'\n\r\u2028\u2029");

void AppendEscaped(wxString& out, const wxString& text)
{
    // Most texts need nothing: they are appended as they are.
    if (text.find_first_of(kSpecial) == wxString::npos) {
        out += text;
        return;
    }
    for (wxUniChar c : text) {
        if (c == '\\')
            out += wxS("\\\\");
        else if (c == '\'')
            out += wxS("\\'");
        else if (c == '\n')
            out += wxS("\\n");
        else if (c == '\r')
            out += wxS("\\r");
        else if (c == 0x2028)
            out += wxS("\\u2028");
        else if (c == 0x2029)
            out += wxS("\\u2029");
        else
            out += c;
    }
}

}  // namespace

wxString EscapeObjectText(const wxString& text)
{
    wxString escaped;
    AppendEscaped(escaped, text);
    return escaped;
}

wxString QuoteObjectText(const wxString& text)
{
    wxString quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

void AppendQuoted(wxString& out, const wxString& text)
{
    out += wxS('\'');
    AppendEscaped(out, text);
    out += wxS('\'');
}

}  // namespace storage
