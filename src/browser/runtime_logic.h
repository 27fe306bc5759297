#pragma once
// What the front end's runtime (tarnel-browser) reads and decides without a
// window: the attributes of the window file main.xul the program writes,
// the command channel's two messages, which addresses load inside its
// window, and the geometry report it sends back to the program.
// Any thread.
#include <optional>
#include <string>

namespace browser {

struct WindowAttributes {
    int width = 1024;
    int height = 768;
    int x = 0;
    int y = 0;
    std::string channel;  // the command channel's socket, on which the runtime listens
    int clientPort = 0;  // the program's local web API
    std::string clientVersion;
};

// The window file beside an application file ("<folder of ini>/chrome/
// content/main.xul").
std::string WindowFileFor(const std::string& applicationIni);

// The attributes of the window file's root element; nothing when the file
// cannot be read, is not a window file, names no valid web API port or no
// absolute channel path.
std::optional<WindowAttributes> ReadWindowFile(const std::string& path);

// A command channel message.
struct ChannelMessage {
    enum Kind { kOpenUrl, kQuit, kUnknown } kind = kUnknown;
    std::string url;  // kOpenUrl
};
ChannelMessage ParseChannelMessage(const std::string& text);

// True for the pages of the program's own server ("http://127.0.0.1:
// <clientPort>/..."), the only ones the window loads itself.
bool LoadsInWindow(const std::string& url, int clientPort);
// True for addresses the desktop's browser may be handed (http, https).
bool OpensInDesktopBrowser(const std::string& url);

// The access key in a page address's fragment ("#k=<key>"); empty if none.
std::string AccessKeyOf(const std::string& url);

// Tells the program the window's size and position through its web API
// ("/config?a=bws"), waiting at most about a second. False when the
// program did not take it.
bool ReportGeometry(int clientPort, const std::string& key, int width, int height, int x, int y);

}  // namespace browser
