#pragma once
// The toolbar window's status bar: an HTML strip that shows the current state
// with its links. Plain status texts (tool help and the like) are ignored so
// they never cover the strip. GUI thread only.
#include <wx/statusbr.h>

class wxHtmlWindow;

class CtrlWinStatusBar : public wxStatusBar {
public:
    explicit CtrlWinStatusBar(wxWindow* parent);

    // Plain texts are not shown.
    void SetStatusText(const wxString& text, int number = 0);

    // Loads an HTML page into the strip.
    void SetPage(const wxString& html);
    wxHtmlWindow* HtmlView() const { return m_html; }

protected:
    void DoUpdateStatusText(int number) override;

private:
    void OnSize(wxSizeEvent& event);

    wxHtmlWindow* m_html = nullptr;
};
