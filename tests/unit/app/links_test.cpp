#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "support/command_receiver.h"
#include "support/recording_notifier.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Puts a stand-in "xdg-open" first in PATH that writes its arguments to a
// file, so the test sees exactly what the desktop was asked to open.
class LinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxGetEnv("PATH", &savedPath);
        appcmd::SetApplicationTarget(&application);
    }
    void TearDown() override
    {
        wxSetEnv("PATH", savedPath);
        appcmd::SetApplicationTarget(nullptr);
    }
    void InstallOpener()
    {
        const wxString script = bin / "xdg-open";
        WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                          "/bin/mv \"$0.args.tmp\" \"$0.args\"\n");
        chmod(script.fn_str(), 0755);
        wxSetEnv("PATH", bin.Path());
    }
    std::string OpenedArguments()
    {
        const wxString file = bin / "xdg-open.args";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!wxFileExists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFile(file);
    }

    wxString savedPath;
    TempDir bin;
    CommandReceiver application;
};

TEST_F(LinksTest, FrontEndPagesGoToTheBrowserFrontEnd)
{
    CapturedLog log;
    for (const char* page : {"records.php", "stats.php", "config.php", "demo.php"}) {
        const wxString url = wxString("https://example.test/local/") + page + "?v=1.3.0.0";
        OpenLink(url);
        const auto& received = application.Drain();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().type, CMD_OPEN_BROWSER);
        EXPECT_EQ(received.back().text, url);
    }
    EXPECT_TRUE(log.Contains("sent open browser cmd"));
}

TEST_F(LinksTest, OtherLinksAreOpenedByTheDesktopAsOneArgument)
{
    InstallOpener();
    const wxString url = "https://example.test/contactus?a=1&b=$(touch x);rm -rf y";
    OpenLink(url);
    EXPECT_EQ(OpenedArguments(), url.ToStdString() + "\n");
    EXPECT_TRUE(application.Drain().empty());
}

TEST_F(LinksTest, FilesAreOpenedByAbsolutePath)
{
    InstallOpener();
    TempDir folder;
    WriteFile(folder / "-rf call.wav", "RIFF");
    wxFileName::SetCwd(folder.Path());
    EXPECT_EQ(RunSystemCommand("-rf call.wav", wxString()), 0);
    EXPECT_EQ(OpenedArguments(), (folder / "-rf call.wav").ToStdString() + "\n");
}

TEST_F(LinksTest, FailureIsLoggedAndShownToTheUser)
{
    CapturedLog log;
    RecordingNotifier notifier;
    wxSetEnv("PATH", bin.Path());  // no opener at all
    EXPECT_EQ(RunSystemCommand("/no/such/file.wav", wxString()), -1);
    EXPECT_EQ(RunSystemCommand("https://example.test/", wxString()), -1);

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, wxLOG_Error);
    EXPECT_TRUE(lines[0].text.StartsWith("ShellExecute failed cmd /no/such/file.wav params  (error "))
        << lines[0].text;
    const auto notices = notifier.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, "ShowMessage");
    EXPECT_EQ(notices[0].text,
              "<font color='#ff0000'><b>Error:</b> Failed to execute system command. "
              "Please restart Tarnel and try again.</font>");
}

// Starting a program belongs to the main thread: a worker's command is
// handed to it (the application's event loop runs it) and the worker gets the
// result; once the program ends, waiting workers are released and fail.
class AssertionsCaught {
public:
    AssertionsCaught() : m_previous(wxSetAssertHandler(&AssertionsCaught::Record)) { Caught().clear(); }
    ~AssertionsCaught() { wxSetAssertHandler(m_previous); }
    static std::vector<wxString>& Caught()
    {
        static std::vector<wxString> caught;
        return caught;
    }

private:
    static void Record(const wxString&, int, const wxString&, const wxString& condition, const wxString& message)
    {
        Caught().push_back(condition + ": " + message);
    }
    wxAssertHandler_t m_previous;
};

TEST_F(LinksTest, CommandsFromOtherThreadsRunOnTheMainThread)
{
    InstallOpener();
    AssertionsCaught assertions;
    const wxString url = "https://example.test/blog";
    std::atomic<int> result{1};
    std::thread worker([&] { result = RunSystemCommand(url, wxString()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result == 1 && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(OpenedArguments(), url.ToStdString() + "\n");
    EXPECT_TRUE(AssertionsCaught::Caught().empty()) << AssertionsCaught::Caught().front();
}

TEST_F(LinksTest, WorkersWaitingWhenTheProgramEndsAreReleased)
{
    InstallOpener();
    CapturedLog log;
    RecordingNotifier notifier;
    std::atomic<int> result{1};
    std::thread worker([&] { result = RunSystemCommand("https://example.test/", wxString()); });
    // The main thread never runs its loop here: the worker waits until released.
    // (The stop lasts for the process: no later case in this file runs a command.)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result, 1);
    StopSystemCommands();
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(RunSystemCommand("https://example.test/", wxString()), -1);
    wxTheApp->ProcessPendingEvents();  // a cancelled command never runs
    EXPECT_FALSE(wxFileExists(bin / "xdg-open.args"));
}

TEST(StatusText, LinkAddsMore)
{
    EXPECT_EQ(StatusTextWithLink("Ready to record", wxString()), "Ready to record");
    EXPECT_EQ(StatusTextWithLink("Data loss occurred!", "https://x.test/help"),
              "Data loss occurred!. <a href='https://x.test/help'>More</a>.");
}

}  // namespace
