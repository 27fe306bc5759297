#pragma once
// Text that came from outside (a call partner's name, a version Skype
// reports) placed in an HTML page or notice: shown as text, never read as
// markup or as a link.
#include <wx/string.h>

wxString HtmlText(const wxString& text);
