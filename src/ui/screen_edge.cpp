/*
 * Works out which edge the panel takes by comparing the display with its work area, and places the
 * popup and the toolbar from the result. ReadScreenLayout gathers the three values that both
 * position functions take, so these depend on nothing but their arguments.
 */
#include "ui/screen_edge.h"

#include <wx/display.h>

namespace {

// The toolbar's distance from the right and bottom of the screen.
constexpr int kToolbarRightOffset = 236;
constexpr int kToolbarBottomOffset = 191;

}  // namespace

int TaskbarEdgeOf(const wxRect& screen, const wxRect& workArea)
{
    // The first side that is cut wins, in the order bottom, top, left, right. On a 1920x1080
    // screen a work area from y 30 to 1079 passes the bottom test and gives the top.
    if (workArea.GetBottom() < screen.GetBottom())
        return kEdgeBottom;
    if (workArea.GetTop() > screen.GetTop())
        return kEdgeTop;
    if (workArea.GetLeft() > screen.GetLeft())
        return kEdgeLeft;
    if (workArea.GetRight() < screen.GetRight())
        return kEdgeRight;
    return kEdgeBottom;
}

ScreenLayout ReadScreenLayout()
{
    ScreenLayout layout;
    wxDisplay display(0u);
    layout.screen = display.GetGeometry();
    layout.workArea = display.GetClientArea();
    // An empty work area is replaced by the whole screen, which then yields the bottom edge.
    if (layout.workArea.IsEmpty())
        layout.workArea = layout.screen;
    layout.edge = TaskbarEdgeOf(layout.screen, layout.workArea);
    return layout;
}

wxPoint PopupStartPosition(const ScreenLayout& layout, int popupWidth)
{
    // Right and bottom are exclusive here: the popup's corner touches them.
    const wxRect& area = layout.workArea;
    const int left = area.GetLeft();
    const int top = area.GetTop();
    const int right = area.GetLeft() + area.GetWidth();
    const int bottom = area.GetTop() + area.GetHeight();
    switch (layout.edge) {
    case kEdgeBottom:
    case kEdgeRight:
        return wxPoint(right - popupWidth, bottom);
    case kEdgeTop:
        return wxPoint(right - popupWidth, top);
    case kEdgeLeft:
        return wxPoint(left, bottom);
    default:
        return wxPoint(0, 0);
    }
}

wxPoint ToolbarPosition(const ScreenLayout& layout)
{
    const wxRect& screen = layout.screen;
    int x = screen.GetWidth() - kToolbarRightOffset;
    int y = screen.GetHeight() - kToolbarBottomOffset;
    // The offsets count from the full screen, so the panel's thickness comes off on its own axis:
    // 1920x1080 with a 30 pixel bottom panel gives (1684, 859).
    if (layout.edge == kEdgeRight)
        x -= screen.GetWidth() - layout.workArea.GetWidth();
    if (layout.edge == kEdgeBottom)
        y -= screen.GetHeight() - layout.workArea.GetHeight();
    return wxPoint(screen.GetLeft() + x, screen.GetTop() + y);
}
