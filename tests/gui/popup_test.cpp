// The notification popup: the page around a message, the slide in, hold and
// slide out, the fade after a click on its band, and a new message that
// starts over.
#include <memory>

#include <gtest/gtest.h>
#include <wx/html/htmlwin.h>

#include "gui/gui_test_support.h"
#include "support/test_support.h"
#include "ui/memory_files.h"
#include "ui/popup.h"

namespace {

// Runs the timer handler directly, as the timer would.
class TestPopup : public QMXPopup {
public:
    using QMXPopup::QMXPopup;
    // The event takes its id from the popup's own slide timer, so OnTimer handles it as a real
    // tick. Tests can thus step through the 25 ms slide and the ten-second hold without waiting.
    void SlideTick()
    {
        wxTimerEvent tick(SlideTimer());
        OnTimer(tick);
    }
    void FadeTick()
    {
        wxTimerEvent tick(FadeTimer());
        OnTimer(tick);
    }
    void Mouse(wxEventType type)
    {
        wxMouseEvent event(type);
        OnMouse(event);
    }
    // The timer is never started; it only lends its id to the event, so that OnTimer can be given
    // an id of the test's choice.
    void Timer(int id)
    {
        wxTimer other(this, id);
        wxTimerEvent tick(other);
        OnTimer(tick);
    }
};

const wxRect kScreen(0, 0, 1024, 768);

// Gives the popup a made-up screen layout, so the expected positions do not depend on the machine
// that runs the tests, and collects the targets of clicked links.
class PopupTest : public ::testing::Test {
protected:
    // The layout is a local that ends with this call, so the popup must not hold on to the
    // pointer. The deleter uses Destroy, as wxWidgets windows require, and then flushes so that
    // the deletion has happened before the test goes on.
    std::unique_ptr<TestPopup, void (*)(TestPopup*)> Make(int edge, const wxRect& workArea)
    {
        const ScreenLayout layout{kScreen, workArea, edge};
        auto* popup = new TestPopup([this](const wxString& href) { m_links.push_back(href); },
                                    wxImage(), &layout);
        return {popup, [](TestPopup* p) {
                    p->Destroy();
                    guitest::Flush();
                }};
    }
    // Filled through a callback that captures the fixture, so a popup must not outlive it.
    std::vector<wxString> m_links;
};

TEST_F(PopupTest, PageHoldsTheIconAndTheMessage)
{
    // The message is placed in the page as markup, without escaping, which is why a link in it
    // works.
    EXPECT_EQ(QMXPopup::PageFor("Recording finished. <a href='x'>Bob</a>."),
              "<html><body><center><table BORDER=\"0\">    <tr>        <td VALIGN=\"CENTER\">"
              "<img src=\"memory:icon.png\"></td>        <td VALIGN=\"CENTER\"><font color=\"black\">"
              "Recording finished. <a href='x'>Bob</a>.</font></td>    </tr></table></center></body></html>");

    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("Recording finished. <a href='x'>Bob</a>.");
    const wxString shown = popup->HtmlView()->ToText();
    EXPECT_TRUE(shown.Contains("Recording finished. Bob."));
    EXPECT_FALSE(shown.Contains("<"));
}

TEST_F(PopupTest, IsAFloatingNoticeWindowWithItsIconInMemory)
{
    {
        // The inner block ends the popup's life before the last check, which shows that the icon
        // leaves the memory files together with the window.
        auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
        EXPECT_FALSE(popup->IsShown());
        EXPECT_TRUE(popup->HasFlag(wxSTAY_ON_TOP));
        EXPECT_TRUE(popup->HasFlag(wxFRAME_NO_TASKBAR));
        EXPECT_TRUE(popup->HasFlag(wxFRAME_TOOL_WINDOW));
        EXPECT_TRUE(popup->HasFlag(wxFRAME_SHAPED));
        EXPECT_EQ(popup->GetName(), "frame");
        EXPECT_EQ(popup->HtmlView()->GetPosition(), wxPoint(2, 20));
        EXPECT_EQ(popup->HtmlView()->GetSize(), wxSize(279, 77));
        EXPECT_TRUE(memfiles::Exists("icon.png"));
    }
    EXPECT_FALSE(memfiles::Exists("icon.png"));
}

TEST_F(PopupTest, SlidesInHoldsAndSlidesOut)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    // With the panel at the bottom the popup starts at height 0, its top edge on the lower edge of
    // the work area: x = 1024 - 284 = 740, y = 738.
    EXPECT_EQ(popup->GetStartPosition(), wxPoint(1024 - 284, 738));
    popup->ShowText("Recording started.");
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->GetSlidePhase(), QMXPopup::kSlidingIn);
    EXPECT_EQ(popup->GetSlideInterval(), 25);
    EXPECT_EQ(popup->GetCurrentHeight(), 0);
    EXPECT_EQ(popup->GetAlpha(), 255);

    // Grows out of the bottom of the work area, 5 pixels a step, until it
    // has passed the 107-pixel background.
    for (int height = 5; height <= 110; height += 5) {
        // 22 steps lead to 110, the first multiple of 5 above 107. The top edge rises by the same
        // amount, from y = 738 to 628, so the lower edge stays in place.
        popup->SlideTick();
        ASSERT_EQ(popup->GetCurrentHeight(), height);
        ASSERT_EQ(popup->GetPosition(), wxPoint(1024 - 284, 738 - height));
    }
    // The 23rd tick adds no height; it only switches to holding and lengthens the interval.
    popup->SlideTick();
    EXPECT_EQ(popup->GetCurrentHeight(), 110);
    EXPECT_EQ(popup->GetSlidePhase(), QMXPopup::kHolding);
    // The message keeps its place below the band with the close mark.
    guitest::Flush();
    EXPECT_EQ(popup->HtmlView()->GetRect(), wxRect(2, 20, 279, 77));
    EXPECT_EQ(popup->GetSlideInterval(), 10000);
    // The hold counts as sliding, because the same timer measures it.
    EXPECT_TRUE(popup->IsSliding());

    popup->SlideTick();  // the ten seconds are over
    EXPECT_EQ(popup->GetSlidePhase(), QMXPopup::kSlidingOut);
    EXPECT_EQ(popup->GetSlideInterval(), 25);
    for (int height = 105; height >= 0; height -= 5) {
        popup->SlideTick();
        ASSERT_EQ(popup->GetCurrentHeight(), height);
        ASSERT_EQ(popup->GetPosition(), wxPoint(1024 - 284, 738 - height));
    }
    // Height 0 does not hide the window yet; that takes one more tick.
    EXPECT_TRUE(popup->IsShown());
    popup->SlideTick();
    EXPECT_FALSE(popup->IsShown());
    EXPECT_FALSE(popup->IsSliding());
}

TEST_F(PopupTest, WithThePanelAtTheTopItGrowsDownward)
{
    auto popup = Make(kEdgeTop, {0, 24, 1024, 744});
    popup->ShowText("x");
    // 22 ticks of 5 pixels give the full 110. The top edge stays at y = 24, unlike with the panel
    // at the bottom, where the window moves up as it grows.
    for (int i = 0; i < 22; ++i)
        popup->SlideTick();
    EXPECT_EQ(popup->GetCurrentHeight(), 110);
    EXPECT_EQ(popup->GetPosition(), wxPoint(1024 - 284, 24));
}

TEST_F(PopupTest, WithThePanelAtTheLeftItShowsAtTheBottomLeft)
{
    auto popup = Make(kEdgeLeft, {48, 0, 976, 768});
    popup->ShowText("x");
    popup->SlideTick();
    EXPECT_EQ(popup->GetPosition(), wxPoint(48, 768 - 5));
}

TEST_F(PopupTest, RunsItsPhasesOnRealTimers)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("Recording started.");
    // The slide in takes 23 ticks of 25 ms, a little over half a second. The limit of 5000 stays
    // below the ten-second hold, so the phase cannot have passed unseen.
    EXPECT_TRUE(guitest::RunUntil([&] { return popup->GetSlidePhase() == QMXPopup::kHolding; }, 5000));
    EXPECT_EQ(popup->GetCurrentHeight(), 110);
    EXPECT_TRUE(popup->IsShown());
}

TEST_F(PopupTest, ClickOnTheBandFadesItOut)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("x");
    // Ten ticks leave the popup at height 50, still sliding in, so the click has to stop a running
    // slide.
    for (int i = 0; i < 10; ++i)
        popup->SlideTick();

    popup->Mouse(wxEVT_MOTION);
    EXPECT_FALSE(popup->IsFading());
    popup->Mouse(wxEVT_LEFT_DOWN);
    EXPECT_FALSE(popup->IsSliding());
    EXPECT_TRUE(popup->IsFading());

    // Each tick takes 15 off the alpha: 255 becomes 240, and the 15th tick reaches 30. The next
    // one hides the window.
    for (int alpha = 240; alpha >= 30; alpha -= 15) {
        popup->FadeTick();
        ASSERT_EQ(popup->GetAlpha(), alpha);
        ASSERT_TRUE(popup->IsShown());
    }
    popup->FadeTick();
    EXPECT_FALSE(popup->IsShown());
    EXPECT_FALSE(popup->IsFading());
    EXPECT_EQ(popup->GetCurrentHeight(), 50);  // it faded where it was
}

TEST_F(PopupTest, AnyButtonFadesItOnRealTimers)
{
    for (wxEventType button : {wxEVT_RIGHT_UP, wxEVT_MIDDLE_DCLICK}) {
        auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
        popup->ShowText("x");
        popup->Mouse(button);
        // Left alone, the popup would stay for the ten-second hold, so being hidden within three
        // seconds can only come from the fade.
        EXPECT_TRUE(guitest::RunUntil([&] { return !popup->IsShown(); }, 3000));
        EXPECT_LE(popup->GetAlpha(), 30);
    }
}

TEST_F(PopupTest, SecondMessageStartsOverFromNothing)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("first");
    // 22 ticks to grow and one to switch to holding.
    for (int i = 0; i < 23; ++i)
        popup->SlideTick();
    ASSERT_EQ(popup->GetSlidePhase(), QMXPopup::kHolding);

    popup->ShowText("second");
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->GetSlidePhase(), QMXPopup::kSlidingIn);
    EXPECT_EQ(popup->GetCurrentHeight(), 0);
    EXPECT_EQ(popup->GetPosition(), wxPoint(1024 - 284, 738));
    EXPECT_TRUE(popup->HtmlView()->ToText().Contains("second"));
    EXPECT_FALSE(popup->HtmlView()->ToText().Contains("first"));
    popup->SlideTick();
    EXPECT_EQ(popup->GetCurrentHeight(), 5);

    // A message after a fade is fully opaque again.
    popup->Mouse(wxEVT_LEFT_UP);
    // One tick brings the alpha to 240, so the 255 expected below must come from the new message.
    popup->FadeTick();
    popup->ShowText("third");
    EXPECT_EQ(popup->GetAlpha(), 255);
    EXPECT_FALSE(popup->IsFading());
}

TEST_F(PopupTest, EmptyMessageStillShowsTheIcon)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("");
    EXPECT_TRUE(popup->IsShown());
    EXPECT_TRUE(popup->HtmlView()->GetInternalRepresentation()->GetHeight() >= 48);
}

TEST_F(PopupTest, LinksGoToTheTrayAndTheViewStays)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    popup->ShowText("<a href=\"stop\">Cancel Recording</a>");
    popup->SlideTick();
    // Calls the view's handler directly, so no mouse position over the link has to be found.
    popup->HtmlView()->OnHTMLLinkClicked(wxHtmlLinkInfo("stop"));
    EXPECT_EQ(m_links, std::vector<wxString>{"stop"});
    EXPECT_FALSE(popup->IsFading());
    EXPECT_TRUE(popup->HtmlView()->ToText().Contains("Cancel Recording"));
    // An opened page here would mean that the view had followed the link itself and tried to load
    // it.
    EXPECT_TRUE(popup->HtmlView()->GetOpenedPage().empty());
}

TEST_F(PopupTest, UnknownTimerIsLogged)
{
    auto popup = Make(kEdgeBottom, {0, 0, 1024, 738});
    testsupport::CapturedLog log;
    // The id belongs to neither of the popup's timers, so OnTimer can only report it.
    popup->Timer(7);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, wxLOG_Error);
    EXPECT_EQ(lines[0].text, "unknown timer event 7");
}

TEST_F(PopupTest, UnknownPanelEdgeChangesNothing)
{
    // The popup can still be created with this edge; the complaint comes from showing or sliding
    // it, and the height stays at 0.
    auto popup = Make(9, kScreen);
    testsupport::CapturedLog log;
    popup->ShowText("x");
    popup->SlideTick();
    EXPECT_EQ(popup->GetCurrentHeight(), 0);
    EXPECT_TRUE(log.Contains("unknown status bar position"));
}

}  // namespace
