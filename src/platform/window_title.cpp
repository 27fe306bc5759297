#include "platform/window_title.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

namespace {

// Ignores the errors of the lookup's own requests (a window destroyed
// between the list and the read answers BadWindow); Xlib's default handler
// would end the program.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// A property as an array of items of its format (8 or 32 bits); empty when
// absent or of another type.
struct Property {
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> items;
};

Property ReadProperty(Display* display, Window window, Atom name, Atom type)
{
    Property property;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // At most 64 KiB (length in 32-bit units): more is no title or list.
    if (XGetWindowProperty(display, window, name, 0, 16384, False, type, &actualType, &format, &count, &after,
                           &data) != Success)
        return property;
    if (data && actualType == type) {
        if (format == 8)
            property.bytes.assign(data, data + count);
        else if (format == 32)  // Xlib hands 32-bit items as longs
            property.items.assign(reinterpret_cast<unsigned long*>(data),
                                  reinterpret_cast<unsigned long*>(data) + count);
    }
    if (data)
        XFree(data);
    return property;
}

std::vector<Window> TopLevelWindows(Display* display, Window root)
{
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Property listed = ReadProperty(display, root, clientList, XA_WINDOW);
    if (!listed.items.empty())
        return std::vector<Window>(listed.items.begin(), listed.items.end());
    // No window manager keeps the list: the root's children, and theirs
    // (a window manager's frames hold the application's window).
    std::vector<Window> windows;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        windows.push_back(children[i]);
        Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
            windows.insert(windows.end(), inner, inner + innerCount);
            if (inner)
                XFree(inner);
        }
    }
    if (children)
        XFree(children);
    return windows;
}

wxString TitleOf(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Property name = ReadProperty(display, window, netName, utf8);
    if (!name.bytes.empty())
        return wxString::FromUTF8(reinterpret_cast<const char*>(name.bytes.data()), name.bytes.size());
    name = ReadProperty(display, window, XA_WM_NAME, XA_STRING);  // Latin-1
    return wxString(reinterpret_cast<const char*>(name.bytes.data()), wxConvISO8859_1, name.bytes.size());
}

}  // namespace

namespace platform {

wxString WindowTitleOfProcess(long processId)
{
    const char* displayName = std::getenv("DISPLAY");
    if (processId <= 0 || !displayName || !*displayName)
        return wxString();
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return wxString();
    XSync(display, False);
    const auto previous = XSetErrorHandler(IgnoreError);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    wxString title;
    for (const Window window : TopLevelWindows(display, DefaultRootWindow(display))) {
        const Property pid = ReadProperty(display, window, pidAtom, XA_CARDINAL);
        if (pid.items.size() != 1 || long(pid.items[0]) != processId)
            continue;
        title = TitleOf(display, window);
        if (!title.empty())
            break;
    }
    // The errors of these requests arrive before the handler goes back.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return title;
}

}  // namespace platform
