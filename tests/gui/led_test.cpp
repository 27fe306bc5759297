// The level-meter segment: its XPM picture per shape, what it draws, and how
// a blink lights it for a moment.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>

#include "gui/gui_test_support.h"
#include "ui/led.h"

namespace {

// Checks wxLed on two levels: the XPM text that XpmLines returns for a shape, and the bitmap and
// colour of a real control. Expected rebuilds the text from these filler rows and the two row
// patterns of a shape. The controls are children of the fixture's frame, which destroys them, so
// the tests never delete one. The colour follows the enabled state in reverse: a disabled segment
// shows its own colour, an enabled one white.
const wxString kBlank(17, ' ');
const wxString kGrey(17, '-');

std::vector<wxString> Expected(const wxString& colour, const wxString& edge, const wxString& inner)
{
    std::vector<wxString> lines = {"17 17 5 1", "  c None", "- c #C0C0C0", "_ c #F8F8F8",
                                   "* c #FFFFFF", "X c #" + colour, kBlank, kBlank, kBlank, kGrey, edge};
    // Nine inner rows complete the picture: 3 blank, 1 grey, 1 edge, 9 inner, 1 edge, 1 grey and 1
    // blank make the 17 rows named in the header.
    for (int i = 0; i < 9; ++i)
        lines.push_back(inner);
    lines.push_back(edge);
    lines.push_back(kGrey);
    lines.push_back(kBlank);
    return lines;
}

TEST(Led, PictureOfEachShape)
{
    struct Case {
        int shape;
        const char* edge;
        const char* inner;
    } const cases[] = {
        {wxLed::kMiddle, "*****************", "XXXXXXXXXXXXXXXXX"},
        {wxLed::kLeftEnd, "-****************", "-*XXXXXXXXXXXXXXX"},
        {wxLed::kRightEnd, "****************-", "XXXXXXXXXXXXXXX*-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto lines = wxLed::XpmLines(c.shape, "00FF00");
        // One header, five colour lines and 17 pixel rows.
        EXPECT_EQ(lines.size(), 23u);
        EXPECT_EQ(lines, Expected("00FF00", c.edge, c.inner));
    }
}

class LedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "leds");
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        // wxWidgets deletes a destroyed top-level window only later, while events are handled, so
        // the flush has to follow Destroy.
        guitest::Flush();
    }
    wxFrame* m_frame = nullptr;
};

// The drawn picture: transparent above, grey rules, the colour inside.
TEST_F(LedTest, DrawsItsColourFramedInGreyOnATransparentGround)
{
    auto* led = new wxLed(m_frame, wxID_ANY, "00FF00", wxLed::kLeftEnd);
    EXPECT_EQ(led->GetSize(), wxSize(17, 17));
    EXPECT_EQ(led->GetName(), "panel");
    EXPECT_EQ(led->GetCurrentColour(), "00FF00");  // starts disabled, lit

    const wxImage lit = led->GetBitmap().ConvertToImage();
    // The points follow the XPM rows: row 0 is blank, row 3 is the grey rule, column 0 of row 8 is
    // the grey end of this shape, and (8, 8) lies inside.
    EXPECT_TRUE(lit.IsTransparent(8, 0));
    EXPECT_EQ(wxColour(lit.GetRed(8, 3), lit.GetGreen(8, 3), lit.GetBlue(8, 3)), wxColour(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(wxColour(lit.GetRed(0, 8), lit.GetGreen(0, 8), lit.GetBlue(0, 8)), wxColour(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(wxColour(lit.GetRed(8, 8), lit.GetGreen(8, 8), lit.GetBlue(8, 8)), wxColour(0, 0xFF, 0));

    led->Enable();
    EXPECT_EQ(led->GetCurrentColour(), "FFFFFF");
    const wxImage off = led->GetBitmap().ConvertToImage();
    EXPECT_EQ(wxColour(off.GetRed(8, 8), off.GetGreen(8, 8), off.GetBlue(8, 8)), *wxWHITE);

    led->Enable(false);
    EXPECT_EQ(led->GetCurrentColour(), "00FF00");
}

TEST_F(LedTest, KeepsItsPictureWhenTheColourDoesNotChange)
{
    auto* led = new wxLed(m_frame, wxID_ANY, "00FF00", wxLed::kMiddle);
    const wxBitmap before = led->GetBitmap();
    led->SetColour("00FF00");
    // IsSameAs compares the shared bitmap data, not the pixels, so a bitmap drawn again with equal
    // content would fail.
    EXPECT_TRUE(led->GetBitmap().IsSameAs(before));
    led->SetColour("FF0000");
    EXPECT_FALSE(led->GetBitmap().IsSameAs(before));
}

TEST_F(LedTest, BlinkLightsTheSegmentFor50Milliseconds)
{
    auto* led = new wxLed(m_frame, wxID_ANY, "00FF00", wxLed::kRightEnd);
    led->Enable();
    led->Blink();
    EXPECT_EQ(led->GetCurrentColour(), "00FF00");
    // The 2000 is only an upper limit for the wait; the length of the blink itself is not
    // measured.
    EXPECT_TRUE(guitest::RunUntil([&] { return led->GetCurrentColour() == "FFFFFF"; }, 2000));
}

}  // namespace
