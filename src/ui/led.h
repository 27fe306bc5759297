#pragma once
// One segment of a level meter: a 17x17 bar drawn from an XPM picture, white
// when off and lit in its colour for 50 ms after each Blink. Four segments
// (a left end, two middles, a right end) join into one bar. GUI thread only.
#include <vector>

#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

class wxLed : public wxWindow {
public:
    enum Shape { kMiddle = 0, kLeftEnd = 1, kRightEnd = 2 };

    // onColour: six hexadecimal digits of RGB, e.g. "00FF00". The segment
    // starts disabled, showing its on colour.
    wxLed(wxWindow* parent, wxWindowID id, const wxString& onColour, int shape,
          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    // Draws the segment in colour (six hexadecimal digits); nothing happens
    // when it already shows it.
    virtual void SetColour(const wxString& colour);
    // Enabled segments rest white; a disabled one shows its on colour.
    bool Enable(bool enable = true) override;
    // Lights the segment for 50 ms (restarting the time when already lit).
    void Blink();
    // Lit or white, until told otherwise (for a caller that keeps the time
    // itself, without a timer per segment).
    void Light(bool on) { SetColour(on ? m_onColour : m_offColour); }

    const wxString& GetCurrentColour() const { return m_currentColour; }
    const wxBitmap& GetBitmap() const { return m_bitmap; }

    // The 23 lines of the XPM picture for a shape in a colour.
    static std::vector<wxString> XpmLines(int shape, const wxString& colour);

private:
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxString m_offColour = "FFFFFF";
    wxString m_onColour;
    wxString m_currentColour;
    int m_shape;
    wxBitmap m_bitmap;
    wxTimer m_timer;

    wxDECLARE_EVENT_TABLE();
};
