#pragma once
// Texts placed inside the single-quoted values of the object texts that the
// browser front end evaluates: a backslash becomes "\\", an apostrophe "\'"
// and a line feed "\n"; so do the other line breaks that may not stand in a
// script's quoted text (a carriage return "\r", U+2028 and U+2029 as
// "\u2028" and "\u2029"). Nothing else changes, so the front end reads back
// exactly the stored text.
#include <string>
#include <string_view>

#include <wx/string.h>

namespace storage {

wxString EscapeObjectText(const wxString& text);
// The text escaped and enclosed in single quotes.
wxString QuoteObjectText(const wxString& text);
// Appends QuoteObjectText(text) to out, without the copies (long lists).
void AppendQuoted(wxString& out, const wxString& text);
// The same for a text in UTF-8 (as SQLite holds it) appended to UTF-8: the
// bytes QuoteObjectText(text).utf8_str() would give, without the wide text.
void AppendQuoted(std::string& out, std::string_view utf8);

}  // namespace storage
