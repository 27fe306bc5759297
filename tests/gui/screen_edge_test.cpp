// Where the panel is, and where the popup and the toolbar go because of it.
#include <gtest/gtest.h>

#include "ui/screen_edge.h"

namespace {

const wxRect kScreen(0, 0, 1024, 768);

struct LayoutCase {
    const char* what;
    wxRect workArea;
    int edge;
    wxPoint popupStart;    // for a 284-pixel wide popup
    wxPoint toolbar;
};

const LayoutCase kCases[] = {
    // Bottom or right: the popup's bottom-right corner at the work area's.
    {"panel at the bottom", {0, 0, 1024, 738}, kEdgeBottom, {1024 - 284, 738}, {1024 - 236, 768 - 191 - 30}},
    {"panel at the right", {0, 0, 984, 768}, kEdgeRight, {984 - 284, 768}, {1024 - 236 - 40, 768 - 191}},
    // Top: top-right corner, growing downward; no correction for the toolbar.
    {"panel at the top", {0, 24, 1024, 744}, kEdgeTop, {1024 - 284, 24}, {1024 - 236, 768 - 191}},
    // Left: bottom-left corner.
    {"panel at the left", {48, 0, 976, 768}, kEdgeLeft, {48, 768}, {1024 - 236, 768 - 191}},
    // Nothing cut off: as if the panel were at the bottom.
    {"no panel", {0, 0, 1024, 768}, kEdgeBottom, {1024 - 284, 768}, {1024 - 236, 768 - 191}},
};

TEST(ScreenLayout, PanelEdgeDecidesWhereThePopupAndToolbarGo)
{
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const int edge = TaskbarEdgeOf(kScreen, c.workArea);
        EXPECT_EQ(edge, c.edge);
        const ScreenLayout layout{kScreen, c.workArea, edge};
        EXPECT_EQ(PopupStartPosition(layout, 284), c.popupStart);
        EXPECT_EQ(ToolbarPosition(layout), c.toolbar);
    }
}

TEST(ScreenLayout, UnknownEdgeStartsThePopupAtTheOrigin)
{
    const ScreenLayout layout{kScreen, kScreen, 7};
    EXPECT_EQ(PopupStartPosition(layout, 284), wxPoint(0, 0));
}

TEST(ScreenLayout, ReadsThePrimaryDisplay)
{
    const ScreenLayout layout = ReadScreenLayout();
    EXPECT_FALSE(layout.screen.IsEmpty());
    EXPECT_TRUE(layout.screen.Contains(layout.workArea));
    EXPECT_EQ(layout.edge, TaskbarEdgeOf(layout.screen, layout.workArea));
}

}  // namespace
