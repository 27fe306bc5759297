#pragma once
// The program's HTML message pages: each a one-line page with the logo on
// top, shown by QMXHtmlWin from the in-memory file system.
#include <wx/string.h>

struct HtmlPage {
    wxString name;    // the memory file name, e.g. "about.htm"
    wxString title;   // the window title
    long buttons;     // wxOK, or wxOK | wxCANCEL
    wxString html;    // the whole page, one line
};

namespace htmlpages {

// Exit warning while an upload runs.
HtmlPage Upload();
// The about box.
HtmlPage About();
// Skype refused the program's access.
HtmlPage AttachSkype();
// Skype is not installed.
HtmlPage InstallSkype();
// Skype's version (as Skype reports it) is too old.
HtmlPage UpdateSkype(const wxString& skypeVersion);
// A downloaded update is ready to install.
HtmlPage Update(const wxString& newVersion);
// The legacy library index could not be loaded. selfClosingImage writes the
// logo's image tag as "<img ... />", as one of the index failures does.
HtmlPage IndexFail(const wxString& logFilePath, bool selfClosingImage = false);

// Where the Skype pages send the user for a current Skype.
extern const char* const kSkypeDownloadUrl;

}  // namespace htmlpages
