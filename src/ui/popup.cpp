#include "ui/popup.h"

#include <wx/dcclient.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/region.h>

#include "ui/embedded_image.h"
#include "ui/memory_files.h"

namespace {

constexpr int kSlidePeriodMs = 25;
constexpr int kHoldPeriodMs = 10000;
constexpr int kFadePeriodMs = 5;
constexpr int kSlideStep = 5;
constexpr int kFadeStep = 15;
constexpr int kFadeFloor = 30;
// The band above the message holds the close mark; the message view sits
// below it with thin margins.
const wxPoint kViewOrigin(2, 20);
constexpr int kViewWidthMargin = 5;
constexpr int kViewHeightMargin = 30;
// The panel's inside colour, so the message blends into it.
const wxColour kInterior(255, 255, 252);

}  // namespace

wxBEGIN_EVENT_TABLE(QMXPopup, wxFrame)
    EVT_TIMER(wxID_ANY, QMXPopup::OnTimer)
    EVT_PAINT(QMXPopup::OnPaint)
    EVT_MOUSE_EVENTS(QMXPopup::OnMouse)
    EVT_ERASE_BACKGROUND(QMXPopup::OnEraseBackground)
    EVT_SIZE(QMXPopup::OnSize)
    EVT_HTML_LINK_CLICKED(wxID_ANY, QMXPopup::OnLinkClicked)
wxEND_EVENT_TABLE()

QMXPopup::QMXPopup(std::function<void(const wxString&)> linkHandler, const wxImage& icon,
                   const ScreenLayout* layout)
    : m_slideTimer(this, kSlidingIn),
      m_fadeTimer(this, kFading),
      m_linkHandler(std::move(linkHandler))
{
    const ScreenLayout screen = layout ? *layout : ReadScreenLayout();
    m_edge = screen.edge;

    const wxImage background = EmbeddedImage("popup_bg.png");
    if (background.IsOk()) {
        m_background = wxBitmap(background);
        m_width = m_background.GetWidth();
        m_height = m_background.GetHeight();
    }
    m_startPos = PopupStartPosition(screen, m_width);
    m_collapsedSize = wxSize(m_width, 0);

    // No toolkit border: the picture draws its own, and on GTK a simple border
    // takes a pixel inside the window, shifting the picture against its shape.
    Create(nullptr, wxID_ANY, wxString(), m_startPos, m_collapsedSize,
           wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_SHAPED | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR,
           "frame");
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Pure white is the outside of the rounded panel.
    if (m_background.IsOk())
        SetShape(wxRegion(m_background, *wxWHITE));

    m_html = new wxHtmlWindow(this, wxID_ANY, kViewOrigin,
                              wxSize(m_width - kViewWidthMargin, m_height - kViewHeightMargin),
                              wxHW_SCROLLBAR_NEVER | wxHW_NO_SELECTION, "htmlWindow");
    m_html->SetBorders(0);
    m_html->SetBackgroundColour(kInterior);

    Hide();
    memfiles::AddPng("icon.png", icon.IsOk() ? icon : EmbeddedImage("popup_icon.png"));
}

QMXPopup::~QMXPopup()
{
    m_slideTimer.Stop();
    m_fadeTimer.Stop();
    memfiles::Remove("icon.png");
}

wxString QMXPopup::PageFor(const wxString& text)
{
    return "<html><body><center>"
           "<table BORDER=\"0\">"
           "    <tr>"
           "        <td VALIGN=\"CENTER\"><img src=\"memory:icon.png\"></td>"
           "        <td VALIGN=\"CENTER\"><font color=\"black\">" + text + "</font></td>"
           "    </tr>"
           "</table>"
           "</center></body></html>";
}

void QMXPopup::SetContent(const wxString& text)
{
    m_html->SetPage(PageFor(text));
}

void QMXPopup::ShowText(const wxString& text)
{
    if (m_slideTimer.IsRunning()) {
        Hide();
        m_slideTimer.Stop();
    }
    if (m_fadeTimer.IsRunning())
        m_fadeTimer.Stop();
    SetContent(text);
    RestartSlide(kSlidePeriodMs, kSlidingIn);
    m_curPos = m_startPos;
    m_curHeight = m_collapsedSize.GetHeight();
    ApplyHeight(0);
    m_alpha = 255;
    SetTransparent(m_alpha);
    // A notice must not take the keyboard away from what the user is doing.
    ShowWithoutActivating();
}

void QMXPopup::RestartSlide(int periodMs, int phase)
{
    m_slideTimer.Stop();
    m_slideTimer.SetOwner(this, phase);
    m_slideTimer.Start(periodMs, wxTIMER_CONTINUOUS);
}

void QMXPopup::ApplyHeight(int moveBy)
{
    m_curPos.y += moveBy;
    SetSize(m_curPos.x, m_curPos.y, m_width, m_curHeight);
}

void QMXPopup::OnTimer(wxTimerEvent& event)
{
    switch (event.GetId()) {
    case kSlidingIn:
        SlideIn();
        break;
    case kHolding:
        RestartSlide(kSlidePeriodMs, kSlidingOut);
        break;
    case kSlidingOut:
        SlideOut();
        break;
    case kFading:
        Fade();
        break;
    default:
        wxLogError("unknown timer event %d", event.GetId());
    }
}

void QMXPopup::SlideIn()
{
    if (m_curHeight > m_height) {
        RestartSlide(kHoldPeriodMs, kHolding);
        return;
    }
    if (m_edge < kEdgeLeft || m_edge > kEdgeBottom) {
        wxLogError("unknown status bar position");
        return;
    }
    // Out of the bottom of the work area, or down from its top.
    m_curHeight += kSlideStep;
    ApplyHeight(m_edge == kEdgeTop ? 0 : -kSlideStep);
}

void QMXPopup::SlideOut()
{
    if (m_curHeight <= 0) {
        m_slideTimer.Stop();
        Hide();
        return;
    }
    if (m_edge < kEdgeLeft || m_edge > kEdgeBottom) {
        wxLogError("unknown status bar position");
        return;
    }
    m_curHeight -= kSlideStep;
    ApplyHeight(m_edge == kEdgeTop ? 0 : kSlideStep);
}

void QMXPopup::Fade()
{
    if (m_alpha > kFadeFloor) {
        m_alpha -= kFadeStep;
        SetTransparent(m_alpha);
        return;
    }
    Hide();
    m_fadeTimer.Stop();
}

void QMXPopup::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (m_background.IsOk())
        dc.DrawBitmap(m_background, 0, 0, true);
}

void QMXPopup::OnEraseBackground(wxEraseEvent&)
{
    // The paint handler covers everything; clearing first would flicker.
}

void QMXPopup::OnSize(wxSizeEvent&)
{
    // The message view keeps its place below the band: a frame would
    // otherwise stretch its only child over the whole window.
}

void QMXPopup::OnMouse(wxMouseEvent& event)
{
    if (event.Entering())
        SetCursor(wxCursor(wxCURSOR_HAND));
    if (event.IsButton() || event.ButtonDClick()) {
        m_slideTimer.Stop();
        m_fadeTimer.Start(kFadePeriodMs, wxTIMER_CONTINUOUS);
    }
    event.Skip();
}

void QMXPopup::OnLinkClicked(wxHtmlLinkEvent& event)
{
    // The tray decides what a link does; the view never navigates.
    if (m_linkHandler)
        m_linkHandler(event.GetLinkInfo().GetHref());
}
