/*
 * Shows a message page in a modal dialog and reports which button ended it. ShowHtmlPage registers
 * the logo and the page in the memory file system, then constructs the window, whose constructor
 * loads the page at once and sizes itself to the result. Clicked links go to the host's opener,
 * and the files are removed after the modal loop has ended.
 */
#include "ui/html_win.h"

#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "ui/embedded_image.h"
#include "ui/memory_files.h"

namespace {

const wxSize kInitialViewSize(380, 160);
constexpr int kViewBorder = 10;
constexpr int kButtonBorder = 5;

}  // namespace

wxBEGIN_EVENT_TABLE(QMXHtmlWin, wxDialog)
    EVT_HTML_LINK_CLICKED(wxID_ANY, QMXHtmlWin::OnLinkClicked)
    EVT_CLOSE(QMXHtmlWin::OnClose)
wxEND_EVENT_TABLE()

QMXHtmlWin::QMXHtmlWin(const wxString& pageUrl, const wxString& title, long buttons,
                       const wxIcon& icon, LinkOpener openLink)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, "Tarnel"),
      m_openLink(std::move(openLink))
{
    if (icon.IsOk())
        SetIcon(icon);

    auto* box = new wxBoxSizer(wxVERTICAL);
    m_html = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, kInitialViewSize,
                              wxHW_SCROLLBAR_NEVER, "htmlWindow");
    // Set before loading, so that the layout has no margin and the page's measured size is the
    // size the view needs.
    m_html->SetBorders(0);
    m_html->LoadPage(pageUrl);
    // The view takes the size of the laid-out page, so nothing is cut off.
    if (wxHtmlContainerCell* page = m_html->GetInternalRepresentation()) {
        const wxSize pageSize(page->GetWidth(), page->GetHeight());
        // SetInitialSize also sets the minimum size, which the sizer then uses when it fits the
        // dialog.
        m_html->SetInitialSize(pageSize);
    }
    box->Add(m_html, 0, wxALL, kViewBorder);
    box->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLI_HORIZONTAL, "staticLine"),
             0, wxEXPAND | wxLEFT | wxRIGHT, kViewBorder);
    box->Add(CreateStdDialogButtonSizer(buttons), 0, wxALIGN_RIGHT | wxALL, kButtonBorder);
    box->AddSpacer(10);
    SetSizerAndFit(box);
    Centre(wxBOTH);
}

void QMXHtmlWin::OnLinkClicked(wxHtmlLinkEvent& event)
{
    // The event is not skipped, so the view does not load the link itself; without an opener a
    // click does nothing.
    if (m_openLink)
        m_openLink(event.GetLinkInfo().GetHref());
}

void QMXHtmlWin::OnClose(wxCloseEvent&)
{
    EndDialog(wxID_CANCEL);
}

int ShowHtmlPage(const HtmlPage& page, const HtmlWinHost& host)
{
    memfiles::AddPng("logo.png", host.logo.IsOk() ? host.logo : EmbeddedImage("logo.png"));
    memfiles::AddHtml(page.name, page.html);
    auto* window = new QMXHtmlWin("memory:" + page.name, page.title, page.buttons,
                                  host.icon, host.openLink);
    const int result = window->ShowModal();
    window->Destroy();
    memfiles::Remove("logo.png");
    memfiles::Remove(page.name);
    return result;
}
