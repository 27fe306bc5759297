#pragma once
// The title of a process's window on the desktop, so that a call another
// application makes can be named after its window ("Weekly sync - Meeting
// App") rather than after the application alone.
//
// X11 only (also XWayland's windows): the managed top-level windows
// (_NET_CLIENT_LIST of the root window, or the root's children and their
// children where no window manager keeps that list) whose _NET_WM_PID is the
// process; the first with a title gives its _NET_WM_NAME (UTF-8), or its
// WM_NAME. The text is as the window says it: callers clean it before it
// names anything.
//
// Threads: any one thread at a time (a display connection of its own per
// call; X errors of that connection, such as a window that closed meanwhile,
// are ignored while it runs). The GUI thread asks once per call.
#include <wx/string.h>

namespace platform {

// Empty when there is no X display (DISPLAY unset, a Wayland session
// without XWayland), no window of the process, or no title.
wxString WindowTitleOfProcess(long processId);

}  // namespace platform
