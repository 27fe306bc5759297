#pragma once
// Texts placed inside the single-quoted values of the object texts that the
// browser front end evaluates: a backslash becomes "\\", an apostrophe "\'"
// and a line feed "\n"; nothing else changes, so the front end reads back
// exactly the stored text.
#include <wx/string.h>

namespace storage {

wxString EscapeObjectText(const wxString& text);
// The text escaped and enclosed in single quotes.
wxString QuoteObjectText(const wxString& text);

}  // namespace storage
