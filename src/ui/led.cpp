/*
 * Draws a meter segment from an XPM picture made as text in memory. SetColour is the one place
 * that rebuilds the bitmap; the constructor, Enable, Blink and the timer all go through it, and
 * OnPaint copies the latest bitmap to the window. m_currentColour holds the six digits last drawn,
 * so repeated requests for the same colour cost no redraw.
 */
#include "ui/led.h"

#include <wx/dcclient.h>

namespace {

constexpr int kSide = 17;
constexpr int kColours = 5;
constexpr int kBlinkMs = 50;

const wxString kBlankRow(kSide, ' ');
const wxString kGreyRow(kSide, '-');

// The 11 rows between the grey rules: a white frame around the lit colour,
// open at the side where the next segment joins.
void AppendShapeRows(std::vector<wxString>& lines, int shape)
{
    wxString edge;
    wxString inner;
    // Each row string is 17 characters wide to match kSide; in the inner rows the end shapes spend
    // one on the grey rule and one on the white frame. Any other shape value is drawn as a middle
    // segment.
    switch (shape) {
    case wxLed::kLeftEnd:
        edge = "-****************";
        inner = "-*XXXXXXXXXXXXXXX";
        break;
    case wxLed::kRightEnd:
        edge = "****************-";
        inner = "XXXXXXXXXXXXXXX*-";
        break;
    default:
        edge = "*****************";
        inner = "XXXXXXXXXXXXXXXXX";
        break;
    }
    lines.push_back(edge);
    for (int i = 0; i < 9; ++i)
        lines.push_back(inner);
    lines.push_back(edge);
}

}  // namespace

wxBEGIN_EVENT_TABLE(wxLed, wxWindow)
    EVT_PAINT(wxLed::OnPaint)
    EVT_TIMER(wxID_ANY, wxLed::OnTimer)
wxEND_EVENT_TABLE()

wxLed::wxLed(wxWindow* parent, wxWindowID id, const wxString& onColour, int shape,
             const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, 0, "panel"),
      m_onColour(onColour),
      m_shape(shape),
      m_timer(this)
{
    wxWindow::Enable(false);
    SetColour(m_onColour);
}

std::vector<wxString> wxLed::XpmLines(int shape, const wxString& colour)
{
    std::vector<wxString> lines;
    // The header reads 17 17 5 1: width, height, colours and characters per pixel. The rows below
    // must add up to 17: 3 blank, 1 grey, 11 of the shape, 1 grey, 1 blank.
    lines.push_back(wxString::Format("%d %d %d 1", kSide, kSide, kColours));
    lines.push_back("  c None");
    lines.push_back("- c #C0C0C0");
    lines.push_back("_ c #F8F8F8");
    lines.push_back("* c #FFFFFF");
    lines.push_back("X c #" + colour);
    for (int i = 0; i < 3; ++i)
        lines.push_back(kBlankRow);
    lines.push_back(kGreyRow);
    AppendShapeRows(lines, shape);
    lines.push_back(kGreyRow);
    lines.push_back(kBlankRow);
    return lines;
}

void wxLed::SetColour(const wxString& colour)
{
    if (colour.Left(6) == m_currentColour.Left(6))
        return;
    const std::vector<wxString> lines = XpmLines(m_shape, colour.Left(6));
    // The buffers and lines must live until the bitmap is built, because xpm holds bare pointers
    // to their text.
    std::vector<wxScopedCharBuffer> buffers;
    std::vector<const char*> xpm;
    for (const wxString& line : lines) {
        buffers.push_back(line.utf8_str());
        xpm.push_back(buffers.back().data());
    }
    m_bitmap = wxBitmap(xpm.data());
    SetSize(m_bitmap.GetWidth(), m_bitmap.GetHeight());
    SetMinSize(GetSize());
    Refresh();
    m_currentColour = colour.Left(6);
}

bool wxLed::Enable(bool enable)
{
    const bool changed = wxWindow::Enable(enable);
    SetColour(enable ? m_offColour : m_onColour);
    return changed;
}

void wxLed::Blink()
{
    SetColour(m_onColour);
    if (m_timer.IsRunning())
        m_timer.Stop();
    m_timer.StartOnce(kBlinkMs);
}

void wxLed::OnTimer(wxTimerEvent&)
{
    SetColour(m_offColour);
}

void wxLed::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (m_bitmap.IsOk())
        dc.DrawBitmap(m_bitmap, 0, 0, true);
}
