/*
 * Covers a frame's status bar with an HTML page that is resized along with the bar and takes the
 * place of the usual text panes.
 */
#include "ui/ctrl_win_status_bar.h"

#include <wx/html/htmlwin.h>

namespace {

const wxColour kStripGrey(0xcc, 0xcc, 0xcc);  // the page's own background
constexpr int kStripBorders = 2;

}  // namespace

CtrlWinStatusBar::CtrlWinStatusBar(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, wxSTB_SIZEGRIP, "statusBar")
{
    m_html = new wxHtmlWindow(this, wxID_ANY, wxPoint(0, 0), GetClientSize(),
                              wxSTATIC_BORDER | wxHW_SCROLLBAR_NEVER | wxHW_NO_SELECTION,
                              "htmlWindow");
    m_html->SetBackgroundColour(kStripGrey);
    m_html->SetBorders(kStripBorders);
    // The frame places and sizes the bar later; the strip follows it.
    Bind(wxEVT_SIZE, &CtrlWinStatusBar::OnSize, this);
}

// Drops the text, so that nothing a frame sends here reaches the page.
void CtrlWinStatusBar::SetStatusText(const wxString&, int) {}

void CtrlWinStatusBar::DoUpdateStatusText(int) {}

void CtrlWinStatusBar::SetPage(const wxString& html)
{
    m_html->SetPage(html);
}

void CtrlWinStatusBar::OnSize(wxSizeEvent& event)
{
    m_html->SetSize(GetClientSize());
    // Lets the status bar's own size handling run too.
    event.Skip();
}
