/*
 * Holds the browser window's parsing and address rules, free of any window object. The port read
 * from the window file decides which addresses load inside and where geometry reports go. Those
 * reports also need the key taken from a loaded page's address, so none is sent before such an
 * address has been seen.
 */
#include "browser/runtime_logic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <wx/log.h>
#include <wx/xml/xml.h>

namespace browser {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first: for a shorter text the subtraction would wrap and compare would
    // throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A decimal attribute; fallback when missing or not a number.
int NumberAttribute(const wxXmlNode* node, const char* name, int fallback)
{
    long value = 0;
    const wxString text = node->GetAttribute(name, wxString());
    // ToLong accepts only a text that is a number throughout, so "800px" gives the fallback; the
    // range test keeps the cast to int lossless.
    return !text.empty() && text.ToLong(&value) && value >= -100000 && value <= 100000 ? int(value) : fallback;
}

bool IsPort(int port)
{
    return port > 0 && port < 65536;
}

}  // namespace

std::string WindowFileFor(const std::string& applicationIni)
{
    const size_t slash = applicationIni.rfind('/');
    // "/a/application.ini" gives "/a"; a bare file name means the current folder.
    const std::string folder = slash == std::string::npos ? "." : applicationIni.substr(0, slash);
    return folder + "/chrome/content/main.xul";
}

std::optional<WindowAttributes> ReadWindowFile(const std::string& path)
{
    wxXmlDocument document;
    {
        wxLogNull quiet;  // the caller reports a file it cannot use
        if (!document.Load(wxString::FromUTF8(path)))
            return std::nullopt;
    }
    const wxXmlNode* root = document.GetRoot();
    if (!root || root->GetName() != "window")
        return std::nullopt;
    WindowAttributes window;
    window.width = NumberAttribute(root, "width", window.width);
    window.height = NumberAttribute(root, "height", window.height);
    window.x = NumberAttribute(root, "screenX", 0);
    window.y = NumberAttribute(root, "screenY", 0);
    window.channel = root->GetAttribute("channel", wxString()).utf8_string();
    window.clientPort = NumberAttribute(root, "clientport", 0);
    window.clientVersion = root->GetAttribute("clientversion", wxString()).utf8_string();
    // A missing channel reads as empty and a missing port as 0, so both are refused here, while a
    // missing size just keeps its default.
    if (!StartsWith(window.channel, "/") || !IsPort(window.clientPort))
        return std::nullopt;
    return window;
}

ChannelMessage ParseChannelMessage(const std::string& text)
{
    static const std::string kQuit = "{'t':'qa'}";
    static const std::string kOpenStart = "{'t':'ou', 's':{'u':'";
    static const std::string kOpenEnd = "', 't':'URL'}}";
    ChannelMessage message;
    if (text == kQuit) {
        message.kind = ChannelMessage::kQuit;
    } else if (text.size() >= kOpenStart.size() + kOpenEnd.size() && StartsWith(text, kOpenStart)
               && EndsWith(text, kOpenEnd)) {
        message.kind = ChannelMessage::kOpenUrl;
        // The size test above stops the two markers from sharing a quote: a text one character
        // shorter than both together could match each of them, and this length would wrap. The
        // address is taken as it stands, without unescaping.
        message.url = text.substr(kOpenStart.size(), text.size() - kOpenStart.size() - kOpenEnd.size());
    }
    return message;
}

bool LoadsInWindow(const std::string& url, int clientPort)
{
    // The closing slash ends the port: without it, port 80 would also match an address on port
    // 8080.
    return StartsWith(url, "http://127.0.0.1:" + std::to_string(clientPort) + "/");
}

bool OpensInDesktopBrowser(const std::string& url)
{
    // The window's own addresses match too, so a caller that must tell them apart asks
    // LoadsInWindow first. Other schemes, such as "file:", are refused.
    return StartsWith(url, "http://") || StartsWith(url, "https://");
}

std::string AccessKeyOf(const std::string& url)
{
    const size_t hash = url.find('#');
    if (hash == std::string::npos)
        return std::string();
    const std::string fragment = url.substr(hash + 1);
    if (!StartsWith(fragment, "k="))
        return std::string();
    // In "k=abc&z=1" the "&" is at index 5, so 5 - 2 = 3 characters are taken: "abc".
    std::string key = fragment.substr(2, fragment.find('&') == std::string::npos ? std::string::npos
                                                                                 : fragment.find('&') - 2);
    // One character that is not a hexadecimal digit rejects the whole key. ReportGeometry writes
    // the key unescaped into its request line, where a space or line break would change the
    // request.
    for (char c : key)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
    return key;
}

bool ReportGeometry(int clientPort, const std::string& key, int width, int height, int x, int y)
{
    if (!IsPort(clientPort) || key.empty())
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The window calls this on its GUI thread, even while closing, so a program that does not
    // answer must not hold it for long.
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(clientPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string host = "127.0.0.1:" + std::to_string(clientPort);
    const std::string request = "GET /config?a=bws&w=" + std::to_string(width) + "&h=" + std::to_string(height)
                              + "&x=" + std::to_string(x) + "&y=" + std::to_string(y) + "&k=" + key
                              + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    bool taken = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char reply[64] = {};
        const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
        // The compared status text is 12 characters long. The buffer starts zeroed and its last
        // byte is never received into, so the reply stays terminated.
        taken = n > 12 && std::strncmp(reply, "HTTP/1.1 200", 12) == 0;
    }
    ::close(fd);
    return taken;
}

}  // namespace browser
