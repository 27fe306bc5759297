// Whether Skype is installed: its program in PATH, or its API name owned on
// the session bus (a private bus daemon here).
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <wx/utils.h>

#include "platform/skype_presence.h"
#include "support/test_support.h"

extern char** environ;

using testsupport::TempDir;
using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

// Sets an environment variable while it lives.
class EnvValue {
public:
    EnvValue(const char* name, const wxString& value) : m_name(name)
    {
        m_had = wxGetEnv(name, &m_old);
        wxSetEnv(name, value);
    }
    ~EnvValue()
    {
        if (m_had)
            wxSetEnv(m_name, m_old);
        else
            wxUnsetEnv(m_name);
    }

private:
    const char* m_name;
    wxString m_old;
    bool m_had = false;
};

// A session bus of the test's own.
class PrivateBus {
public:
    explicit PrivateBus(const wxString& folder) : m_socket((folder + "/bus").utf8_string())
    {
        const std::string address = "--address=unix:path=" + m_socket;
        const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                              address.c_str(), nullptr};
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = 0;
    }
    ~PrivateBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits until the daemon listens; its address.
    std::string Address() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        struct stat st;
        while (m_pid > 0 && stat(m_socket.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return "unix:path=" + m_socket;
    }

private:
    std::string m_socket;
    pid_t m_pid = 0;
};

TEST(SkypePresence, AnExecutableSkypeInPathCounts)
{
    TempDir first, second;
    const wxString path = first.Path() + "::" + second.Path();
    EXPECT_FALSE(platform::ExecutableInPath("skype", path));

    wxMkdir(first / "skype", 0700);  // a folder of that name is no program
    WriteFile(second / "skype", "#!/bin/sh\n");
    chmod((second / "skype").fn_str(), 0644);  // nor is a file nobody may run
    EXPECT_FALSE(platform::ExecutableInPath("skype", path));

    chmod((second / "skype").fn_str(), 0755);
    EXPECT_TRUE(platform::ExecutableInPath("skype", path));
    EXPECT_FALSE(platform::ExecutableInPath("skype", ""));

    EnvValue onlyHere("PATH", second.Path());
    EXPECT_TRUE(platform::IsSkypeInstalled([] { return false; }));
}

TEST(SkypePresence, TheApiNameOnTheSessionBusCounts)
{
    TempHome home;
    TempDir emptyPath;
    EnvValue noProgram("PATH", emptyPath.Path());
    // A caller with a connection of its own answers the bus question.
    EXPECT_TRUE(platform::IsSkypeInstalled([] { return true; }));
    {
        EnvValue noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.Path() + "/no-bus-here");
        EXPECT_FALSE(platform::IsSkypeInstalled());
    }

    PrivateBus bus(home.Path());
    EnvValue busAddress("DBUS_SESSION_BUS_ADDRESS", wxString::FromUTF8(bus.Address()));
    EXPECT_FALSE(platform::IsSkypeInstalled());
    {
        std::unique_ptr<sdbus::IConnection> skypeClient = sdbus::createSessionBusConnection("com.Skype.API");
        EXPECT_TRUE(platform::IsSkypeInstalled());
    }
    // The daemon drops the name when Skype's connection goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::IsSkypeInstalled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(platform::IsSkypeInstalled());
}

}  // namespace
