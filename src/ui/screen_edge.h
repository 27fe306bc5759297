#pragma once
// Where the desktop's panel (task bar) sits and what it leaves free. The
// panel's edge is the side of the screen that the work area cuts off; when
// nothing is cut (no panel, or one that reserves no space) it is the bottom.
#include <wx/gdicmn.h>

enum TaskbarEdge { kEdgeLeft = 0, kEdgeTop = 1, kEdgeRight = 2, kEdgeBottom = 3 };

struct ScreenLayout {
    wxRect screen;    // the whole display
    wxRect workArea;  // the display minus the panel
    int edge = kEdgeBottom;
};

// The side of screen that workArea leaves out (bottom when none).
int TaskbarEdgeOf(const wxRect& screen, const wxRect& workArea);

// The primary display as it is now.
ScreenLayout ReadScreenLayout();

// Where the popup starts to slide in: at the corner of the work area next to
// the panel (the top-right corner for a panel at the top, bottom-left for
// one at the left, bottom-right otherwise), with no height yet. An unknown
// edge gives (0, 0).
wxPoint PopupStartPosition(const ScreenLayout& layout, int popupWidth);

// The toolbar's place near the bottom-right corner, kept clear of a panel at
// the right or the bottom.
wxPoint ToolbarPosition(const ScreenLayout& layout);
