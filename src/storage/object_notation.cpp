#include "storage/object_notation.h"

#include <array>
#include <vector>

namespace storage {
namespace {

// Every character that may not stand as it is in a quoted text, and what
// stands for it.
struct Escape {
    wxUniChar::value_type c;
    const char* replacement;
};
constexpr Escape kEscapes[] = {
    {'\\', "\\\\"}, {'\'', "\\'"}, {'\n', "\\n"}, {'\r', "\\r"}, {0x2028, "\\u2028"}, {0x2029, "\\u2029"},
};

// What stands for c; null when c stands as it is.
const char* ReplacementOf(wxUniChar c)
{
    for (const Escape& escape : kEscapes)
        if (c == escape.c)
            return escape.replacement;
    return nullptr;
}

void AppendEscaped(wxString& out, const wxString& text)
{
    static const wxString special = [] {
        wxString all;
        for (const Escape& escape : kEscapes)
            all += wxUniChar(escape.c);
        return all;
    }();
    // Most texts need nothing: they are appended as they are.
    if (text.find_first_of(special) == wxString::npos) {
        out += text;
        return;
    }
    for (wxUniChar c : text) {
        const char* replacement = ReplacementOf(c);
        if (replacement)
            out += wxString::FromAscii(replacement);
        else
            out += c;
    }
}

// The escapes by the UTF-8 bytes of their characters, and which bytes begin
// one of those: the other bytes are copied without a look.
struct Utf8Escapes {
    struct Form {
        std::string bytes;
        const char* replacement;
    };
    std::vector<Form> forms;
    std::array<bool, 256> begins{};

    Utf8Escapes()
    {
        for (const Escape& escape : kEscapes) {
            const wxString character(wxUniChar(escape.c));
            const wxScopedCharBuffer utf8 = character.utf8_str();  // valid while character is
            forms.push_back({std::string(utf8.data(), utf8.length()), escape.replacement});
            begins[static_cast<unsigned char>(utf8.data()[0])] = true;
        }
    }
};

// A character's UTF-8 bytes never occur inside another character's, so a
// match at any byte is that character.
void AppendEscaped(std::string& out, std::string_view text)
{
    static const Utf8Escapes escapes;
    size_t copied = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!escapes.begins[static_cast<unsigned char>(text[at])])
            continue;
        for (const Utf8Escapes::Form& form : escapes.forms) {
            if (text.compare(at, form.bytes.size(), form.bytes) == 0) {
                out.append(text.substr(copied, at - copied));
                out += form.replacement;
                copied = at + form.bytes.size();
                at = copied - 1;
                break;
            }
        }
    }
    out.append(text.substr(copied));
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

void AppendQuoted(std::string& out, std::string_view utf8)
{
    out += '\'';
    AppendEscaped(out, utf8);
    out += '\'';
}

}  // namespace storage
