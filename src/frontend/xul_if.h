#pragma once
// QMXXULIF: the program's side of the browser front end. It finds the
// front end's runtime (our own tarnel-browser, else xulrunner or firefox),
// writes the window file main.xul that tells the front end the program's
// web API port, its command channel, version and window geometry, starts
// the runtime when it is not running yet, and sends it commands over the
// command channel on which the front end listens: open a URL (with the
// library's access key), quit. The channel is a Unix-domain socket in the
// user's private runtime folder, and the launcher sends nothing to a
// listener that runs as another user.
//
// A detached LauncherThread does the connecting, waiting and sending; it
// posts CMD_LAUNCH_STARTED, CMD_LAUNCH_PROGRESS (attempt number) and
// CMD_LAUNCH_FINISHED to the launcher that is current, so the GUI thread
// shows a progress window with Skip while the runtime starts. Events for a
// launcher that no longer exists are dropped.
//
// Threads: everything here runs on the GUI thread but the launcher thread.
// The launcher registry (which launcher is current) and LaunchInProgress
// are process-wide, the registry under its own lock.
#include <functional>
#include <memory>
#include <utility>

#include <wx/event.h>
#include <wx/string.h>

wxDECLARE_EVENT(CMD_LAUNCH_STARTED, wxThreadEvent);
wxDECLARE_EVENT(CMD_LAUNCH_PROGRESS, wxThreadEvent);
wxDECLARE_EVENT(CMD_LAUNCH_FINISHED, wxThreadEvent);

// The progress window shown while the runtime starts (title "Tarnel
// Browser", message "Starting Tarnel Browser...", maximum 50, Skip); it is
// destroyed with the object.
class LaunchProgressView {
public:
    virtual ~LaunchProgressView() = default;
    // Shows value; false once the user has pressed Skip.
    virtual bool Update(int value) = 0;
};

// What the launcher needs from its owner and the system. The system checks
// default to the platform's; tests replace them.
struct FrontEndHost {
    wxString dataFolder;
    // Width and height of the screen the front end opens on.
    std::function<std::pair<int, int>()> screenSize;
    // Null when no progress window can be made.
    std::function<std::unique_ptr<LaunchProgressView>()> createProgress;
    std::function<bool()> networkPresent;
    std::function<bool()> proxyEnabled;
    std::function<wxString()> findRuntime;
};

// The system's answers for the checks a host leaves empty.
FrontEndHost WithPlatformChecks(FrontEndHost host);

class QMXXULIF : public wxEvtHandler {
public:
    explicit QMXXULIF(FrontEndHost host);
    // Tells a running front end to quit ("qa"); closes a progress window.
    ~QMXXULIF() override;
    QMXXULIF(const QMXXULIF&) = delete;
    QMXXULIF& operator=(const QMXXULIF&) = delete;

    // Finds the runtime and the command channel's place. 0, or -1 (logged;
    // the runtime-missing message when showError).
    int Initialize(bool showError);
    // Opens url in the front end, starting it when needed. 0, or -1
    // (logged; the launch-failure message when showError).
    int OpenUrl(const wxString& url, bool showError);
    // Writes main.xul with the current channel, port and geometry. 0, or -1.
    int writeMainFile(bool showError);

    const wxString& GetChannelPath() const { return m_channelPath; }
    const wxString& GetBrowserExecutable() const { return m_browserExecutable; }
    const wxString& GetBrowserArguments() const { return m_browserArguments; }

    // Set while a launcher thread waits for a freshly started front end.
    static bool LaunchInProgress();

    // Where the package and its window file live in the data folder.
    static wxString PackageFolder(const wxString& dataFolder);
    static wxString MainFilePath(const wxString& dataFolder);
    // The text of main.xul.
    static wxString MainFileText(int width, int height, int x, int y, const wxString& channel, int clientPort);
    // The command channel's messages.
    static wxString OpenUrlMessage(const wxString& url);
    static wxString QuitMessage();
    // The message shown when a launch fails.
    static wxString LaunchFailureMessage();

private:
    int Fail(bool showError);
    void OnLaunchStarted(wxThreadEvent& event);
    void OnLaunchProgress(wxThreadEvent& event);
    void OnLaunchFinished(wxThreadEvent& event);

    FrontEndHost m_host;
    wxString m_channelPath;
    wxString m_browserExecutable;
    wxString m_browserArguments;
    std::unique_ptr<LaunchProgressView> m_progress;
    unsigned m_generation = 0;  // this launcher's number in the registry
};

// Lays out the front end's package in the data folder when a file of it is
// missing: "TarnelBrowser/application.ini" and
// "TarnelBrowser/chrome/content/main.xul" (rewritten before every launch).
// Existing files are kept. 0, or -1 (logged).
int LayOutFrontEndPackage(const wxString& dataFolder);
