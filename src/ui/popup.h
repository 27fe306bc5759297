#pragma once
// The notification popup: a shaped, always-on-top window without a task-bar
// button that slides out of the panel's edge of the screen, shows one HTML
// message beside the product icon for ten seconds and slides back. A click
// on its top band fades it out. A new message replaces the one on screen.
// GUI thread only; other threads reach it through CMD_SHOW_MESSAGE.
#include <functional>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "ui/screen_edge.h"

class wxHtmlWindow;
class wxHtmlLinkEvent;

class QMXPopup : public wxFrame {
public:
    // The slide timer's id tells the phase; the fade timer has its own id.
    enum Phase { kSlidingIn = 0, kHolding = 1, kSlidingOut = 2, kFading = 3 };

    // linkHandler receives the links clicked in a message (the tray icon's
    // HandleLink). icon is the 48x48 picture beside the text (the embedded
    // one when not set). layout says where the panel is (read from the
    // display when not given).
    explicit QMXPopup(std::function<void(const wxString&)> linkHandler = {},
                      const wxImage& icon = wxImage(),
                      const ScreenLayout* layout = nullptr);
    ~QMXPopup() override;

    void ShowText(const wxString& text);
    // Builds the page around the message and loads it.
    void SetContent(const wxString& text);

    // The page SetContent builds for a message.
    static wxString PageFor(const wxString& text);

    // State, for tests and screenshots.
    int GetCurrentHeight() const { return m_curHeight; }
    int GetAlpha() const { return m_alpha; }
    bool IsSliding() const { return m_slideTimer.IsRunning(); }
    bool IsFading() const { return m_fadeTimer.IsRunning(); }
    int GetSlidePhase() const { return m_slideTimer.GetId(); }
    int GetSlideInterval() const { return m_slideTimer.GetInterval(); }
    const wxPoint& GetStartPosition() const { return m_startPos; }
    wxHtmlWindow* HtmlView() const { return m_html; }

protected:
    virtual void OnTimer(wxTimerEvent& event);
    virtual void OnPaint(wxPaintEvent& event);
    virtual void OnMouse(wxMouseEvent& event);
    virtual void OnEraseBackground(wxEraseEvent& event);

    wxTimer& SlideTimer() { return m_slideTimer; }
    wxTimer& FadeTimer() { return m_fadeTimer; }

private:
    void OnLinkClicked(wxHtmlLinkEvent& event);
    void OnSize(wxSizeEvent& event);
    void RestartSlide(int periodMs, int phase);
    void SlideIn();
    void SlideOut();
    void Fade();
    // Height and position follow m_curHeight; the window is moved by delta.
    void ApplyHeight(int moveBy);

    int m_width = 275;
    int m_height = 100;
    int m_edge = kEdgeBottom;
    wxSize m_collapsedSize;
    wxPoint m_startPos;
    wxTimer m_slideTimer;
    wxHtmlWindow* m_html = nullptr;
    wxBitmap m_background;
    wxTimer m_fadeTimer;
    int m_alpha = 255;

    int m_curHeight = 0;   // the height shown now (the window may refuse 0)
    wxPoint m_curPos;      // the position shown now
    std::function<void(const wxString&)> m_linkHandler;

    wxDECLARE_EVENT_TABLE();
};
