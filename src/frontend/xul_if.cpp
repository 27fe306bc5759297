/*
 * Opens addresses in a separate browser process and reports on its start. Initialize must succeed
 * first, since it fills in the executable, arguments and channel path that OpenUrl uses. OpenUrl
 * checks the network and proxy, rewrites main.xul and hands the address to a detached
 * LauncherThread, which connects to the channel, running the executable when nothing answers, and
 * sends one message. The thread never touches the launcher object directly: it posts events
 * through the locked registry, and the handlers at the GUI end create, update and drop the
 * progress window. LayOutFrontEndPackage creates the files that have to exist before main.xul can
 * be rewritten.
 */
#include "frontend/xul_if.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "app/app_commands.h"
#include "app/html_text.h"
#include "app/links.h"
#include "app/product.h"
#include "platform/front_end_runtime.h"
#include "platform/local_channel.h"
#include "platform/private_folder.h"
#include "storage/settings.h"
#include "webapi/httpd.h"

wxDEFINE_EVENT(CMD_LAUNCH_STARTED, wxThreadEvent);
wxDEFINE_EVENT(CMD_LAUNCH_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(CMD_LAUNCH_FINISHED, wxThreadEvent);

namespace {

constexpr int kLastAttempt = 50;  // attempts 0..50 to reach a started front end
constexpr int kPauseMs = 100;
// The channel's socket in the user's private runtime folder.
constexpr const char* kChannelName = "browser";

// Process-wide rather than per launcher. StartAndConnect sets it before running the executable;
// Entry clears it after sending, and Failed clears it when the start fails.
std::atomic<bool> g_launchInProgress{false};

// Which launcher the launcher threads report to: the one made last, while
// it exists. A launcher thread may outlive every launcher, so the registry
// is made once and never destroyed.
struct LauncherRegistry {
    // The launcher threads and the GUI thread both take this lock. The destructor of QMXXULIF
    // needs it too, so a launcher cannot go away while an event is being queued to it.
    std::mutex lock;  // guards the other members
    QMXXULIF* current = nullptr;
    unsigned currentGeneration = 0;
    // Grows by one for each launcher made, so the first gets 1. Comparing numbers rather than
    // addresses tells a new launcher from an old one that happened to live at the same address.
    unsigned generations = 0;
};

LauncherRegistry& Registry()
{
    static LauncherRegistry* const registry = new LauncherRegistry;
    return *registry;
}

// Queues an event to the launcher numbered generation, or drops it when that launcher is gone or
// has been replaced. With launchers 1 and 2 made in turn, a thread started by launcher 1 reports
// to nobody once 2 is registered.
void PostToLauncher(unsigned generation, wxEventType type, int value = 0)
{
    LauncherRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (!registry.current || registry.currentGeneration != generation)
        return;
    auto* event = new wxThreadEvent(type);
    event->SetInt(value);
    // Takes ownership of the event. It stays under the lock so that the current launcher remains
    // alive until the event is in its queue.
    wxQueueEvent(registry.current, event);
}

wxString RuntimeMissingMessage(const char* download)
{
    return "<font color='#ff0000'><b>Error:</b> Tarnel Browser was not found on your computer. Please <a href='"
         + product::ServiceBaseUrl() + "/download?f=" + download + "'>donwload and install</a> it.</font>";
}

// A connection to the front end's channel (a Unix-domain socket in the
// user's private runtime folder), closed with the object.
class Channel {
public:
    // Connects; not connected when nobody listens (not logged) or when the
    // listener runs as another user (logged: the messages carry the
    // library's access key, so nothing is sent there).
    explicit Channel(const wxString& path)
    {
        m_fd = platform::ConnectLocal(std::string(path.fn_str()));
        // The peer can only be asked about once connected, so the check follows the connect.
        // Closing and resetting to -1 makes a foreign listener look like no listener to callers of
        // Connected.
        if (m_fd >= 0 && !platform::PeerIsThisUser(m_fd)) {
            wxLogError("the window's channel %s is held by a process of another user: nothing is sent to it",
                       path);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Channel()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Has to be true before Send is called, as Send does not check the descriptor itself.
    bool Connected() const { return m_fd >= 0; }

    // Sends one message whole; the front end reads it up to the close.
    void Send(const wxString& message)
    {
        const wxScopedCharBuffer bytes = message.utf8_str();
        size_t sent = 0;
        while (sent < bytes.length()) {
            // A stream socket may take only part of the bytes, so the loop goes on from sent.
            // MSG_NOSIGNAL turns a peer that has closed into an error return; without it SIGPIPE
            // would by default end the whole program.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.length() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                wxLogError("could not send to Tarnel Browser");
                return;
            }
            sent += size_t(n);
        }
    }

private:
    int m_fd = -1;
};

// Reaches the front end on its channel, starting the runtime when it does
// not listen yet, and hands it one URL. It runs on a thread of its own that
// nobody waits for (the launcher does not wait for the front end): a
// detached standard thread, whose start and end the thread checker sees,
// unlike the toolkit's detached threads, which end inside the toolkit.
class LauncherThread {
public:
    // The strings are deep copies, so the thread shares no string buffer with the GUI thread that
    // made it.
    LauncherThread(const wxString& url, const wxString& channel, const wxString& executable,
                   const wxString& arguments, unsigned generation)
        : m_url(url.Clone()), m_channel(channel.Clone()), m_executable(executable.Clone()),
          m_arguments(arguments.Clone()), m_generation(generation)
    {
    }

    // Runs Entry on a detached thread that owns the object. False when no
    // thread could be made.
    static bool Start(std::unique_ptr<LauncherThread> launcher)
    {
        try {
            // The lambda owns the object, which is therefore destroyed when the thread's function
            // ends. If std::thread throws, the object is freed during unwinding.
            std::thread([launcher = std::move(launcher)] { launcher->Entry(); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void Entry()
    {
        wxThread::SetNameForCurrent("tarnel-launch");
        // While another thread is waiting for a started runtime, this one leaves at once, without
        // starting a second or posting an event, so the progress window stays with the launch
        // under way.
        if (g_launchInProgress.load())
            return;
        auto channel = std::make_unique<Channel>(m_channel);
        if (!channel->Connected()) {
            channel = StartAndConnect();
            if (!channel) {
                Failed();
                return;
            }
        }
        channel->Send(QMXXULIF::OpenUrlMessage(m_url));
        // The close marks the end of the message for the reader, so it comes before the launch is
        // reported as finished.
        channel.reset();
        g_launchInProgress.store(false);
        PostToLauncher(m_generation, CMD_LAUNCH_FINISHED);
    }

private:
    // Starts the runtime and waits for it to listen: 51 attempts, 100 ms
    // apart. The connected channel, or null (logged).
    std::unique_ptr<Channel> StartAndConnect()
    {
        g_launchInProgress.store(true);
        PostToLauncher(m_generation, CMD_LAUNCH_STARTED);
        // A negative result returns with the in-progress flag still set; Failed, which Entry calls
        // for a null channel, clears it.
        if (RunSystemCommand(m_executable, m_arguments) < 0) {
            wxLogError("shell execute failed");
            return nullptr;
        }
        for (int attempt = 0; attempt <= kLastAttempt; ++attempt) {
            PostToLauncher(m_generation, CMD_LAUNCH_PROGRESS, attempt);
            // The pause comes before the connect, so the first try is made after about 100 ms and
            // the last after at least 51 x 100 ms = 5.1 s. Each try needs a new Channel, because a
            // Channel connects only in its constructor.
            wxThread::Sleep(kPauseMs);
            auto channel = std::make_unique<Channel>(m_channel);
            if (channel->Connected())
                return channel;
        }
        g_launchInProgress.store(false);
        wxLogError("xul socket connection failed");
        return nullptr;
    }

    void Failed()
    {
        // Shown whatever showError was given to OpenUrl, which has already returned 0 by the time
        // this thread fails.
        appcmd::Post(CMD_SHOW_MESSAGE, QMXXULIF::LaunchFailureMessage());
        g_launchInProgress.store(false);
        PostToLauncher(m_generation, CMD_LAUNCH_FINISHED);
    }

    const wxString m_url;
    const wxString m_channel;
    const wxString m_executable;
    const wxString m_arguments;
    const unsigned m_generation;
};

// A file written whole, private to the user; false (logged) otherwise.
bool WriteNewFile(const wxString& path, const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    // O_EXCL makes the open fail if anything already has this name, a symbolic link included, so
    // an existing file is never overwritten. A write that takes fewer bytes than asked counts as a
    // failure.
    const int fd = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.length()) == ssize_t(bytes.length());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        wxLogSysError("file %s write failed", path);
    return written;
}

wxString ApplicationIni()
{
    return wxString("[App]\n"
                    "Vendor=") + product::kVendorName + "\n"
           "Name=TarnelBrowser\n"
           "Version=" + product::kVersion + "\n"
           "ID=browser@tarnel\n"
           "\n"
           "[Gecko]\n"
           "MinVersion=1.9\n";
}

}  // namespace

// The four functions filled in here are later called without a test, and calling an empty
// std::function throws. createProgress stays as given, because OnLaunchStarted copes with an empty
// one.
FrontEndHost WithPlatformChecks(FrontEndHost host)
{
    if (!host.networkPresent)
        host.networkPresent = platform::NetworkPresent;
    if (!host.proxyEnabled)
        host.proxyEnabled = platform::ProxyEnabled;
    if (!host.findRuntime)
        host.findRuntime = [] { return platform::FindFrontEndRuntime(); };
    if (!host.screenSize)
        host.screenSize = [] { return std::make_pair(1024, 768); };
    return host;
}

QMXXULIF::QMXXULIF(FrontEndHost host) : m_host(WithPlatformChecks(std::move(host)))
{
    Bind(CMD_LAUNCH_STARTED, &QMXXULIF::OnLaunchStarted, this);
    Bind(CMD_LAUNCH_PROGRESS, &QMXXULIF::OnLaunchProgress, this);
    Bind(CMD_LAUNCH_FINISHED, &QMXXULIF::OnLaunchFinished, this);
    // Registration comes after the Bind calls, so the handlers are in place before a thread can
    // address this launcher. It replaces an earlier launcher as the current one.
    LauncherRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    m_generation = ++registry.generations;
    registry.current = this;
    registry.currentGeneration = m_generation;
}

QMXXULIF::~QMXXULIF()
{
    {
        LauncherRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        // A newer launcher may have registered since; its entry must stay.
        if (registry.current == this)
            registry.current = nullptr;
    }
    // An empty executable means Initialize found no runtime or writeMainFile gave up on it, so no
    // quit is sent. Otherwise the message goes only to a front end that already listens; none is
    // started for it.
    if (!m_browserExecutable.empty()) {
        QMXHTTPD::SetLastUrl(wxString());
        Channel channel(m_channelPath);
        if (channel.Connected())
            channel.Send(QuitMessage());
    }
    m_progress.reset();
}

bool QMXXULIF::LaunchInProgress()
{
    return g_launchInProgress.load();
}

int QMXXULIF::Initialize(bool showError)
{
    m_browserExecutable = m_host.findRuntime();
    if (m_browserExecutable.empty()) {
        if (showError)
            appcmd::Post(CMD_SHOW_MESSAGE, RuntimeMissingMessage("TarnelBrowserSetup.exe"));
        wxLogError("neither firefox or xulrunner found");
        return -1;
    }
    wxString ini = PackageFolder(m_host.dataFolder) + "/application.ini";
    // Backslashes are doubled before quotes are escaped. In the other order, the backslash put
    // before a quote would itself be doubled.
    ini.Replace("\\", "\\\\");
    ini.Replace("\"", "\\\"");
    m_browserArguments = "-app \"" + ini + "\"";
    wxString problem;
    const wxString folder = platform::RuntimeFolder(true, &problem);
    if (folder.empty()) {
        wxLogError("no private runtime folder for Tarnel Browser's channel: %s", problem);
        return -1;
    }
    m_channelPath = folder + "/" + kChannelName;
    return 0;
}

int QMXXULIF::OpenUrl(const wxString& url, bool showError)
{
    if (!m_host.networkPresent()) {
        wxLogError("no network present");
        return Fail(showError);
    }
    if (m_host.proxyEnabled()) {
        wxLogError("proxy enabled");
        return Fail(showError);
    }
    if (m_browserExecutable.empty()) {
        wxLogError("no browser");
        return Fail(showError);
    }
    // No call to Fail here: writeMainFile posts its own message when the window file is missing.
    if (writeMainFile(showError) < 0) {
        wxLogError("writeMainFile failed");
        return -1;
    }
    if (!LauncherThread::Start(std::make_unique<LauncherThread>(url, m_channelPath, m_browserExecutable,
                                                                m_browserArguments, m_generation))) {
        wxLogError("could not run the launcher thread");
        return Fail(showError);
    }
    // Recorded only once the thread runs. A return of 0 means the launch is under way, not that
    // the front end has taken the address.
    QMXHTTPD::SetLastUrl(url);
    return 0;
}

int QMXXULIF::Fail(bool showError)
{
    if (showError)
        appcmd::Post(CMD_SHOW_MESSAGE, LaunchFailureMessage());
    return -1;
}

int QMXXULIF::writeMainFile(bool showError)
{
    const QMXSettings* settings = QMXSettings::Get();
    int width = settings->GetBrowserWidth();
    int height = settings->GetBrowserHeight();
    int x = settings->GetBrowserScreenX();
    int y = settings->GetBrowserScreenY();
    // A window never sized gets 1024 x 768 in the middle of the screen.
    if (width < 640 && height < 480) {
        width = 1024;
        height = 768;
        // On a 1920 x 1080 screen x is (1920 - 1024) / 2 = 448 and y is (1080 - 768) / 2 = 156. A
        // screen no larger than the window gives 0, never a negative position.
        const auto [screenWidth, screenHeight] = m_host.screenSize();
        x = screenWidth > width ? (screenWidth - width) / 2 : 0;
        y = screenHeight > height ? (screenHeight - height) / 2 : 0;
    }
    const wxString text = MainFileText(width, height, x, y, m_channelPath, settings->GetHttpPort());
    const wxString path = MainFilePath(m_host.dataFolder);
    if (!wxFileName::FileExists(path)) {
        if (showError)
            appcmd::Post(CMD_SHOW_MESSAGE, RuntimeMissingMessage("TarnelUpdate.exe"));
        wxLogError("main.xul file not found");
        // Forgetting the executable makes later OpenUrl calls stop at "no browser" until
        // Initialize runs again.
        m_browserExecutable.clear();
        return -1;
    }
    const wxScopedCharBuffer bytes = text.utf8_str();
    // There is no O_CREAT: the file must already be there, laid out by LayOutFrontEndPackage.
    // O_NOFOLLOW refuses a symbolic link in its place.
    const int fd = ::open(path.fn_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.length()) == ssize_t(bytes.length());
    // Saved before close, which could change errno ahead of the log line.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        m_browserExecutable.clear();
        m_browserArguments.clear();
        wxLogSysError(error, "file %s write failed", path);
        return -1;
    }
    return 0;
}

void QMXXULIF::OnLaunchStarted(wxThreadEvent&)
{
    // Without a window the launch still goes on; the other two handlers accept a null m_progress.
    m_progress = m_host.createProgress ? m_host.createProgress() : nullptr;
    if (!m_progress)
        wxLogError("could not create progress dialog");
}

void QMXXULIF::OnLaunchProgress(wxThreadEvent& event)
{
    // Skip only removes the window. The launcher thread keeps trying and still sends the address,
    // and its further progress events find no window to update.
    if (m_progress && !m_progress->Update(event.GetInt()))
        m_progress.reset();
}

void QMXXULIF::OnLaunchFinished(wxThreadEvent&)
{
    // Also arrives when the front end was already listening and no window was made; the reset then
    // does nothing.
    m_progress.reset();
}

wxString QMXXULIF::PackageFolder(const wxString& dataFolder)
{
    return dataFolder + "/TarnelBrowser";
}

wxString QMXXULIF::MainFilePath(const wxString& dataFolder)
{
    return PackageFolder(dataFolder) + "/chrome/content/main.xul";
}

wxString QMXXULIF::MainFileText(int width, int height, int x, int y, const wxString& channel, int clientPort)
{
    return wxString("<?xml version='1.0' encoding='UTF-8'?>\n"
                    "<?xml-stylesheet href='chrome://global/skin/' type='text/css'?>\n")
         + wxString::Format("<window id='main' title='Tarnel Browser' width='%d' height='%d' sizemode='normal' "
                            "screenX='%d' screenY='%d' windowtype='Tarnel' "
                            "xmlns='http://www.mozilla.org/keymaster/gatekeeper/there.is.only.xul' "
                            "onload='loaded()' onunload='sized()' onresize='sized()' "
                            "channel='%s' clientversion='%s' clientport='%d' >\n",
                            width, height, x, y, HtmlText(channel), product::kVersion, clientPort)
         + "\t<browser id='tarnel' src='about:blank' type='content' flex='1' showcaret='false' autofind='false' />\n"
           "\t<script type='application/x-javascript' src='chrome://TarnelBrowser/content/script.js'/>\n"
           "</window>\n";
}

wxString QMXXULIF::OpenUrlMessage(const wxString& url)
{
    return "{'t':'ou', 's':{'u':'" + url + "', 't':'URL'}}";
}

wxString QMXXULIF::QuitMessage()
{
    return "{'t':'qa'}";
}

wxString QMXXULIF::LaunchFailureMessage()
{
    return "<font color='#ff0000'><b>Error:</b> Failed to launch Tarnel Browser. Please <a href='#config'>click "
           "here</a> to open the configuration dialog.";
}

int LayOutFrontEndPackage(const wxString& dataFolder)
{
    const wxString package = QMXXULIF::PackageFolder(dataFolder);
    const wxString content = package + "/chrome/content";
    if (!wxFileName::Mkdir(content, 0700, wxPATH_MKDIR_FULL)) {
        wxLogError("cannot create %s", content);
        return -1;
    }
    const wxString ini = package + "/application.ini";
    const wxString mainFile = QMXXULIF::MainFilePath(dataFolder);
    bool ok = true;
    // The write stands before "&& ok" so that the second file is still tried when the first one
    // fails.
    if (!wxFileName::FileExists(ini))
        ok = WriteNewFile(ini, ApplicationIni()) && ok;
    // Port 0 and the empty channel only hold the place: writeMainFile needs an existing file and
    // puts the real values in before each launch.
    if (!wxFileName::FileExists(mainFile))
        ok = WriteNewFile(mainFile, QMXXULIF::MainFileText(1024, 768, 0, 0, wxString(), 0)) && ok;
    return ok ? 0 : -1;
}
