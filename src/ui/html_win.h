#pragma once
// The modal HTML message window: a page from the in-memory file system with
// the program's logo, a rule, and the standard buttons. GUI thread only.
#include <functional>

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/image.h>

#include "ui/html_pages.h"

class wxHtmlWindow;
class wxHtmlLinkEvent;

// Opens a link the user clicked (the application's OpenLink).
using LinkOpener = std::function<void(const wxString& href)>;

class QMXHtmlWin : public wxDialog {
public:
    // pageUrl: "memory:" + page name; buttons: wxOK or wxOK | wxCANCEL.
    // ShowModal returns wxID_OK for OK and wxID_CANCEL for Cancel or the
    // close box.
    QMXHtmlWin(const wxString& pageUrl, const wxString& title, long buttons,
               const wxIcon& icon = wxNullIcon, LinkOpener openLink = {});

    wxHtmlWindow* HtmlView() const { return m_html; }

private:
    // Links open elsewhere; the window stays on its page.
    void OnLinkClicked(wxHtmlLinkEvent& event);
    // The close box cancels, also where there is only an OK button (the
    // toolkit would take that one).
    void OnClose(wxCloseEvent& event);

    wxHtmlWindow* m_html = nullptr;
    LinkOpener m_openLink;

    wxDECLARE_EVENT_TABLE();
};

// What showing a page needs from the application.
struct HtmlWinHost {
    wxImage logo;         // 220 x 47, served as "memory:logo.png"
    wxIcon icon;          // the window icon
    LinkOpener openLink;
};

// Shows a page modally: puts the page and the logo into the in-memory file
// system, shows the window, destroys it and takes both out again. Returns
// the id of the button that ended it.
int ShowHtmlPage(const HtmlPage& page, const HtmlWinHost& host);
