// The front end's launcher against real sockets and real runtimes: a
// listener of the test's own where the front end already runs, the
// front end's stand-in (a real program that listens once started) for a
// launch, and /bin/true for a runtime that never listens.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "app/app_commands.h"
#include "frontend/xul_if.h"
#include "platform/local_channel.h"
#include "storage/settings.h"
#include "support/command_receiver.h"
#include "support/test_support.h"
#include "webapi/httpd.h"

using testsupport::CapturedLog;
using testsupport::PumpEventsUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

// A progress window that counts what it was shown.
struct ProgressRecord {
    std::mutex lock;  // guards every member
    int created = 0;
    std::vector<int> values;
    int open = 0;
    bool skip = false;
};

class RecordedProgress : public LaunchProgressView {
public:
    explicit RecordedProgress(std::shared_ptr<ProgressRecord> record) : m_record(std::move(record))
    {
        std::lock_guard<std::mutex> lock(m_record->lock);
        ++m_record->created;
        ++m_record->open;
    }
    ~RecordedProgress() override
    {
        std::lock_guard<std::mutex> lock(m_record->lock);
        --m_record->open;
    }
    bool Update(int value) override
    {
        std::lock_guard<std::mutex> lock(m_record->lock);
        m_record->values.push_back(value);
        return !m_record->skip;
    }

private:
    std::shared_ptr<ProgressRecord> m_record;
};

// A front end that already runs: listens on the channel's socket and keeps
// every message.
class TestListener {
public:
    explicit TestListener(const wxString& path)
    {
        m_fd = platform::ListenLocal(path.utf8_string());
        m_listening = m_fd >= 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~TestListener()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    bool Listening() const { return m_listening; }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const int connection = ::accept(m_fd, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string message;
            char buffer[1024];
            ssize_t n;
            while ((n = ::recv(connection, buffer, sizeof buffer, 0)) > 0)
                message.append(buffer, size_t(n));
            ::close(connection);
            std::lock_guard<std::mutex> lock(m_lock);
            m_messages.push_back(message);
        }
    }

    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;  // guards m_messages
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

class XulIfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMXSettings::Delete();
        appcmd::SetApplicationTarget(&application);
        ASSERT_EQ(LayOutFrontEndPackage(DataFolder()), 0);
        QMXSettings::Get()->SetHttpPort(4321);
    }
    void TearDown() override
    {
        launcher.reset();
        // A launcher thread still waiting ends within its next attempt.
        PumpEventsUntil([] { return !QMXXULIF::LaunchInProgress(); }, 10);
        appcmd::SetApplicationTarget(nullptr);
        QMXSettings::Delete();
    }

    wxString DataFolder() const { return home.Path() + "/data"; }

    // A launcher whose runtime is runtime, with the given system answers.
    QMXXULIF& MakeLauncher(const wxString& runtime, bool network = true, bool proxy = false)
    {
        FrontEndHost host;
        host.dataFolder = DataFolder();
        host.screenSize = [] { return std::make_pair(1280, 1024); };
        host.createProgress = [record = progress] { return std::make_unique<RecordedProgress>(record); };
        host.networkPresent = [network] { return network; };
        host.proxyEnabled = [proxy] { return proxy; };
        host.findRuntime = [runtime] { return runtime; };
        launcher = std::make_unique<QMXXULIF>(std::move(host));
        return *launcher;
    }

    std::vector<wxString> Shown()
    {
        std::vector<wxString> texts;
        for (const auto& command : application.Drain())
            if (command.type == CMD_SHOW_MESSAGE)
                texts.push_back(command.text);
        return texts;
    }

    wxString StandInMessages() const
    {
        return wxString::FromUTF8(ReadFile(QMXXULIF::PackageFolder(DataFolder()) + "/messages.txt"));
    }

    TempHome home;
    CapturedLog log;
    CommandReceiver application;
    std::shared_ptr<ProgressRecord> progress = std::make_shared<ProgressRecord>();
    std::unique_ptr<QMXXULIF> launcher;
};

}  // namespace

// The window file: a window never sized gets 1024 x 768 in the middle of
// the screen; one that was sized keeps what was stored.
TEST_F(XulIfTest, WritesTheWindowFileWithTheStoredOrTheCentredGeometry)
{
    QMXXULIF& xul = MakeLauncher("/bin/true");
    ASSERT_EQ(xul.Initialize(false), 0);
    const struct {
        int width, height, x, y;
        const char* window;
    } cases[] = {
        {500, 400, 7, 9, "width='1024' height='768' sizemode='normal' screenX='128' screenY='128'"},
        {500, 600, 7, 9, "width='500' height='600' sizemode='normal' screenX='7' screenY='9'"},
        {700, 400, -20, 30, "width='700' height='400' sizemode='normal' screenX='-20' screenY='30'"},
    };
    for (const auto& c : cases) {
        QMXSettings* settings = QMXSettings::Get();
        settings->SetBrowserWidth(c.width);
        settings->SetBrowserHeight(c.height);
        settings->SetBrowserScreenX(c.x);
        settings->SetBrowserScreenY(c.y);
        ASSERT_EQ(xul.writeMainFile(false), 0);
        const std::string expected =
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<?xml-stylesheet href='chrome://global/skin/' type='text/css'?>\n"
            "<window id='main' title='Tarnel Browser' " + std::string(c.window) +
            " windowtype='Tarnel' xmlns='http://www.mozilla.org/keymaster/gatekeeper/there.is.only.xul' "
            "onload='loaded()' onunload='sized()' onresize='sized()' channel='" +
            home.Path().utf8_string() + "/run/Tarnel/browser' clientversion='1.3.0.0' clientport='4321' >\n"
            "\t<browser id='tarnel' src='about:blank' type='content' flex='1' showcaret='false' autofind='false' />\n"
            "\t<script type='application/x-javascript' src='chrome://TarnelBrowser/content/script.js'/>\n"
            "</window>\n";
        EXPECT_EQ(ReadFile(QMXXULIF::MainFilePath(DataFolder())), expected) << c.window;
    }
    EXPECT_EQ(xul.GetBrowserArguments(), "-app \"" + DataFolder() + "/TarnelBrowser/application.ini\"");
}

// A front end that already listens gets the URL at once: no runtime
// started, no progress window; the launcher's end tells it to quit.
TEST_F(XulIfTest, SendsTheUrlAtOnceToARunningFrontEndAndQuitsItAtTheEnd)
{
    QMXXULIF& xul = MakeLauncher(home.Path() + "/never-run");
    ASSERT_EQ(xul.Initialize(true), 0);
    TestListener frontEnd(xul.GetChannelPath());
    ASSERT_TRUE(frontEnd.Listening());

    const wxString url = "http://127.0.0.1:4321/local/records.php?v=1.3.0.0&p=4321#k=00ff";
    ASSERT_EQ(xul.OpenUrl(url, true), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return frontEnd.Messages().size() == 1; }, 10));
    EXPECT_EQ(frontEnd.Messages()[0], "{'t':'ou', 's':{'u':'" + url.utf8_string() + "', 't':'URL'}}");
    EXPECT_EQ(QMXHTTPD::GetLastUrl(), url);
    EXPECT_EQ(progress->created, 0);
    EXPECT_TRUE(Shown().empty());

    launcher.reset();
    ASSERT_TRUE(PumpEventsUntil([&] { return frontEnd.Messages().size() == 2; }, 10));
    EXPECT_EQ(frontEnd.Messages()[1], "{'t':'qa'}");
    EXPECT_TRUE(QMXHTTPD::GetLastUrl().empty());
}

// A runtime that starts and listens gets the URL; a second URL asked for
// while the first launch waits is dropped, though it is the last URL.
TEST_F(XulIfTest, LaunchesTheRuntimeAndDropsASecondUrlWhileItStarts)
{
    QMXXULIF& xul = MakeLauncher(TARNEL_FRONTEND_STANDIN);
    ASSERT_EQ(xul.Initialize(true), 0);
    ASSERT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/first", true), 0);
    ASSERT_TRUE(PumpEventsUntil([] { return QMXXULIF::LaunchInProgress(); }, 10));
    ASSERT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/second", true), 0);
    EXPECT_EQ(QMXHTTPD::GetLastUrl(), "http://127.0.0.1:4321/local/second");

    ASSERT_TRUE(PumpEventsUntil([&] { return progress->created == 1 && progress->open == 0; }, 15));
    EXPECT_EQ(StandInMessages(), "{'t':'ou', 's':{'u':'http://127.0.0.1:4321/local/first', 't':'URL'}}\n");
    EXPECT_FALSE(progress->values.empty());
    EXPECT_TRUE(Shown().empty());

    // The running front end now gets each URL at once.
    ASSERT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/third", true), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return StandInMessages().Contains("third"); }, 10));
    EXPECT_EQ(progress->created, 1);
    launcher.reset();
    ASSERT_TRUE(PumpEventsUntil([&] { return StandInMessages().EndsWith("{'t':'qa'}\n"); }, 10));
}

// A process of another user listening where the channel belongs (root put
// its socket there) is sent nothing, not even when it was there first: the
// launcher starts the runtime, which takes the channel's place, and the
// URL with its key goes to it alone.
TEST_F(XulIfTest, SendsNothingToAListenerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TempDir open;
    ASSERT_EQ(::chmod(open.Path().fn_str(), 0777), 0);
    const std::string squatted = (open / "browser").utf8_string();
    int heard[2];
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // The user nobody: listens, says it is ready, and passes on whatever
        // a connection brings within five seconds. Only system calls here.
        ::close(heard[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int listener = platform::ListenLocal(squatted);
        if (listener < 0 || ::write(heard[1], "R", 1) != 1)
            ::_exit(3);
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, 5000) == 1) {
            const int connection = ::accept(listener, nullptr, nullptr);
            char buffer[512];
            ssize_t n;
            while (connection >= 0 && (n = ::read(connection, buffer, sizeof buffer)) > 0)
                if (::write(heard[1], buffer, size_t(n)) != n)
                    break;
        }
        ::_exit(0);
    }
    ::close(heard[1]);
    char ready = 0;
    ASSERT_EQ(::read(heard[0], &ready, 1), 1);

    QMXXULIF& xul = MakeLauncher(TARNEL_FRONTEND_STANDIN);
    ASSERT_EQ(xul.Initialize(true), 0);
    ASSERT_EQ(::rename(squatted.c_str(), xul.GetChannelPath().fn_str()), 0);
    const wxString url = "http://127.0.0.1:4321/local/records.php?v=1.3.0.0&p=4321#k=00ff";
    ASSERT_EQ(xul.OpenUrl(url, true), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return StandInMessages().Contains("#k=00ff"); }, 15));
    EXPECT_TRUE(log.Contains("is held by a process of another user: nothing is sent to it"));

    int status = 0;
    ASSERT_EQ(::waitpid(squatter, &status, 0), squatter);
    std::string learned;
    char buffer[512];
    for (ssize_t n; (n = ::read(heard[0], buffer, sizeof buffer)) > 0;)
        learned.append(buffer, size_t(n));
    ::close(heard[0]);
    EXPECT_EQ(learned, "");
}

// A runtime that never listens: 51 attempts, then the failure message;
// Skip closes the progress window and the attempts go on.
TEST_F(XulIfTest, ARuntimeThatNeverListensFailsAfterFiftyOneAttempts)
{
    progress->skip = true;
    QMXXULIF& xul = MakeLauncher("/bin/true");
    ASSERT_EQ(xul.Initialize(true), 0);
    ASSERT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/records.php", false), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return !Shown().empty(); }, 20));
    EXPECT_EQ(application.Drain().back().text, QMXXULIF::LaunchFailureMessage());
    EXPECT_TRUE(log.Contains("xul socket connection failed"));
    ASSERT_TRUE(PumpEventsUntil([] { return !QMXXULIF::LaunchInProgress(); }, 5));
    EXPECT_EQ(progress->created, 1);
    EXPECT_EQ(progress->values, std::vector<int>{0});  // skipped at the first update
    EXPECT_EQ(progress->open, 0);
}

// What stops a launch before it starts: each logged, the launch-failure
// message only when errors are shown, no runtime started.
TEST_F(XulIfTest, RefusesToLaunchWithoutNetworkOrBehindAProxy)
{
    const struct {
        bool network, proxy;
        const char* logged;
    } cases[] = {
        {false, false, "no network present"},
        {true, true, "proxy enabled"},
    };
    for (const auto& c : cases) {
        for (bool showError : {true, false}) {
            QMXXULIF& xul = MakeLauncher(TARNEL_FRONTEND_STANDIN, c.network, c.proxy);
            ASSERT_EQ(xul.Initialize(true), 0);
            application.Clear();
            EXPECT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/records.php", showError), -1);
            EXPECT_TRUE(log.Contains(c.logged));
            EXPECT_EQ(Shown(), showError ? std::vector<wxString>{QMXXULIF::LaunchFailureMessage()}
                                         : std::vector<wxString>{});
        }
    }
    EXPECT_FALSE(QMXXULIF::LaunchInProgress());
    EXPECT_FALSE(wxFileName::FileExists(QMXXULIF::PackageFolder(DataFolder()) + "/messages.txt"));
}

// No runtime at all, and a package whose window file is gone: the messages
// that say what to install; after the missing package every launch is
// refused until a new launcher is made.
TEST_F(XulIfTest, NamesWhatIsMissing)
{
    QMXXULIF& none = MakeLauncher(wxString());
    EXPECT_EQ(none.Initialize(true), -1);
    EXPECT_TRUE(log.Contains("neither firefox or xulrunner found"));
    std::vector<wxString> shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Contains("/download?f=TarnelBrowserSetup.exe'>donwload and install</a> it.</font>"));

    QMXXULIF& xul = MakeLauncher(TARNEL_FRONTEND_STANDIN);
    ASSERT_EQ(xul.Initialize(true), 0);
    ASSERT_TRUE(wxRemoveFile(QMXXULIF::MainFilePath(DataFolder())));
    application.Clear();
    EXPECT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/records.php", true), -1);
    EXPECT_TRUE(log.Contains("main.xul file not found"));
    EXPECT_TRUE(log.Contains("writeMainFile failed"));
    shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Contains("/download?f=TarnelUpdate.exe'>donwload and install</a> it.</font>"));
    EXPECT_TRUE(xul.GetBrowserExecutable().empty());
    EXPECT_EQ(xul.OpenUrl("http://127.0.0.1:4321/local/records.php", true), -1);
    EXPECT_TRUE(log.Contains("no browser"));

    // Laying the package out again brings back only what is missing.
    const wxString ini = QMXXULIF::PackageFolder(DataFolder()) + "/application.ini";
    WriteFile(ini, "[App]\nName=Mine\n");
    ASSERT_EQ(LayOutFrontEndPackage(DataFolder()), 0);
    EXPECT_EQ(ReadFile(ini), "[App]\nName=Mine\n");
    EXPECT_TRUE(wxFileName::FileExists(QMXXULIF::MainFilePath(DataFolder())));
}
