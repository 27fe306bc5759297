#pragma once
// Characters from outside (a partner's display name, a call's subject) that
// must not reach a file name or a log line as they are: control characters
// (a newline would split a log line, an escape would drive the terminal that
// shows it) and the bidirectional overrides and isolates, which make a name
// display in another order than it is stored ("gpj.exe" shown as "exe.jpg").
#include <wx/string.h>

namespace textsafety {

// C0 and C1 controls, DEL, U+202A..U+202E and U+2066..U+2069.
bool IsUnsafeChar(wxUniChar c);

// The text without any such character (a name that becomes a file name).
wxString WithoutUnsafe(const wxString& text);

// The text with every such character written as an escape: "\n", "\r",
// "\t", "\x1b" for the other controls, "\u202e" for the overrides.
wxString EscapeUnsafe(const wxString& text);

}  // namespace textsafety
