// tarnel-browser: the window in which the library's pages run. Started by
// the program as "tarnel-browser -app <package>/application.ini"; it reads
// the window file beside the package, opens one window "Tarnel Browser",
// listens on the command channel for the page to load ('ou') and for the
// word to close ('qa'), and tells the program its size and position when
// they change (at most twice a second) and when it closes.
//
// Only the program's own pages load inside the window; links to anything
// else, and links meant for a new window, go to the desktop's browser.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "browser/channel_listener.h"
#include "browser/runtime_logic.h"
#include "resources/embedded_file.h"

namespace {

constexpr int kReportDelayMs = 500;  // at most two geometry reports a second

void Say(const char* text)
{
    std::fprintf(stderr, "tarnel-browser: %s\n", text);
}

// A folder of this user's (not a link) is made 0700.
void MakeOwnFolderPrivate(const std::string& path)
{
    struct stat folder {};
    if (::lstat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid()
        && (folder.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0700);
}

// The engine keeps a disk cache and website data under the user's cache
// and data folders, and the pages' addresses carry the library's access
// key: everything the runtime and the engine's processes write is the
// user's alone, and the folders an earlier version left open are closed.
void KeepWrittenFilesPrivate()
{
    ::umask(077);
    const char* home = std::getenv("HOME");
    const std::pair<const char*, const char*> folders[] = {{"XDG_CACHE_HOME", "/.cache"},
                                                           {"XDG_DATA_HOME", "/.local/share"}};
    for (const auto& [variable, fallback] : folders) {
        const char* set = std::getenv(variable);
        if (set && *set == '/')
            MakeOwnFolderPrivate(std::string(set) + "/tarnel-browser");
        else if (home && *home == '/')
            MakeOwnFolderPrivate(std::string(home) + fallback + "/tarnel-browser");
    }
}

wxIcon WindowIcon()
{
    const tarnel::EmbeddedFile* file = tarnel::FindEmbeddedFile("toolbar_icon.png");
    wxIcon icon;
    if (!file)
        return icon;
    wxMemoryInputStream stream(file->data, file->size);
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (image.IsOk())
        icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

class BrowserFrame : public wxFrame {
public:
    explicit BrowserFrame(const browser::WindowAttributes& window)
        : wxFrame(nullptr, wxID_ANY, "Tarnel Browser", wxPoint(window.x, window.y),
                  wxSize(window.width, window.height)),
          m_clientPort(window.clientPort), m_reportTimer(this)
    {
        SetIcon(WindowIcon());
        m_view = wxWebView::New(this, wxID_ANY, "about:blank");
        m_view->Bind(wxEVT_WEBVIEW_NAVIGATING, &BrowserFrame::OnNavigating, this);
        m_view->Bind(wxEVT_WEBVIEW_NEWWINDOW, &BrowserFrame::OnNewWindow, this);
        Bind(wxEVT_SIZE, &BrowserFrame::OnGeometry, this);
        Bind(wxEVT_MOVE, &BrowserFrame::OnGeometry, this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Report(); });
        Bind(wxEVT_CLOSE_WINDOW, &BrowserFrame::OnClose, this);
    }

    // A message of the command channel, on this thread.
    void Handle(const std::string& text)
    {
        const browser::ChannelMessage message = browser::ParseChannelMessage(text);
        switch (message.kind) {
        case browser::ChannelMessage::kQuit:
            Close(true);
            break;
        case browser::ChannelMessage::kOpenUrl:
            Open(message.url);
            break;
        default:
            wxLogMessage("tarnel-browser: unknown message of %zu bytes dropped", text.size());
        }
    }

private:
    void Open(const std::string& url)
    {
        if (browser::LoadsInWindow(url, m_clientPort)) {
            RememberKey(url);
            m_view->LoadURL(wxString::FromUTF8(url));
            Raise();
        } else if (browser::OpensInDesktopBrowser(url)) {
            wxLaunchDefaultBrowser(wxString::FromUTF8(url));
        } else {
            wxLogMessage("tarnel-browser: address dropped");
        }
    }

    void RememberKey(const std::string& url)
    {
        const std::string key = browser::AccessKeyOf(url);
        if (!key.empty())
            m_key = key;
    }

    void OnNavigating(wxWebViewEvent& event)
    {
        const std::string url = event.GetURL().utf8_string();
        if (url == "about:blank" || browser::LoadsInWindow(url, m_clientPort)) {
            RememberKey(url);
            return;
        }
        event.Veto();
        if (browser::OpensInDesktopBrowser(url))
            wxLaunchDefaultBrowser(event.GetURL());
    }

    void OnNewWindow(wxWebViewEvent& event)
    {
        const std::string url = event.GetURL().utf8_string();
        if (browser::OpensInDesktopBrowser(url))
            wxLaunchDefaultBrowser(event.GetURL());
    }

    void OnGeometry(wxEvent& event)
    {
        event.Skip();
        if (!m_reportTimer.IsRunning())
            m_reportTimer.StartOnce(kReportDelayMs);
    }

    void Report()
    {
        const wxRect r = GetRect();
        browser::ReportGeometry(m_clientPort, m_key, r.width, r.height, r.x, r.y);
    }

    void OnClose(wxCloseEvent&)
    {
        m_reportTimer.Stop();
        Report();
        Destroy();
    }

    const int m_clientPort;
    std::string m_key;  // the web API's key, from the page loaded last
    wxWebView* m_view = nullptr;
    wxTimer m_reportTimer;
};

class BrowserApp : public wxApp {
public:
    bool OnInit() override
    {
        const std::string ini = ApplicationIni();
        if (ini.empty()) {
            Say("usage: tarnel-browser -app <path of application.ini>");
            return false;
        }
        const auto window = browser::ReadWindowFile(browser::WindowFileFor(ini));
        if (!window) {
            Say("cannot read the window file beside the application file");
            return false;
        }
        if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
            Say("no web engine (WebKitGTK) is available");
            return false;
        }
        wxInitAllImageHandlers();
        m_frame = new BrowserFrame(*window);
        m_listener = std::make_unique<browser::ChannelListener>([this](const std::string& message) {
            CallAfter([this, message] {
                if (m_frame)
                    m_frame->Handle(message);
            });
        });
        if (!m_listener->Start(window->channel)) {
            std::fprintf(stderr, "tarnel-browser: cannot listen on %s: %s\n", window->channel.c_str(),
                         std::strerror(errno));
            m_frame->Destroy();
            m_frame = nullptr;
            return false;
        }
        m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == m_frame)
                m_frame = nullptr;
            event.Skip();
        });
        m_frame->Show();
        return true;
    }

    int OnExit() override
    {
        m_listener.reset();
        return wxApp::OnExit();
    }

private:
    // The argument after "-app"; empty when there is none.
    std::string ApplicationIni() const
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (wxString(argv[i]) == "-app")
                return argv[i + 1].utf8_string();
        return std::string();
    }

    BrowserFrame* m_frame = nullptr;
    std::unique_ptr<browser::ChannelListener> m_listener;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BrowserApp);

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        Say("no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return 2;
    }
    KeepWrittenFilesPrivate();
    if (!wxEntryStart(argc, argv)) {
        Say("cannot open a window: the display does not answer");
        return 2;
    }
    int status = 1;
    if (wxTheApp->CallOnInit())
        status = wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
