// The D-Bus transport on a private session bus (each test runs under its own
// dbus-run-session) against a small Skype peer written in Python.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <wx/app.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "skype/dbus_skype_transport.h"
#include "skype/skype_if.h"
#include "skype_link_fixture.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program. posix_spawn hands it to the peer, which thus
// inherits DBUS_SESSION_BUS_ADDRESS and joins the same private bus as the test.
extern char** environ;

using testsupport::CapturedLog;

namespace {

// Tests watch this name on the bus to tell whether the peer is up or gone.
const char* const kSkypeName = "com.Skype.API";

// The peer process; stopped (SIGTERM) when the object goes.
class SkypePeer {
public:
    // A successful spawn only means that a process exists; the peer can be used once it owns
    // kSkypeName, so callers wait for that as well. The options become the script's command line
    // arguments.
    explicit SkypePeer(std::vector<std::string> options = {})
    {
        wxString source;
        wxGetEnv("TARNEL_SOURCE_DIR", &source);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         source.ToStdString() + "/tests/unit/skype/skype_test_peer.py"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must be complete before this loop
        // and stay untouched until the spawn is done.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn takes argv[0] as a path and does not search PATH. It reports failure by its
        // return value, after which the pid cannot be relied on, hence the explicit -1.
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~SkypePeer() { Stop(); }
    void Stop()
    {
        // Also keeps kill away from -1 and 0, which would signal every process it may reach or the
        // test's own process group. The destructor can thus follow an explicit Stop without harm.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        // Blocks until the peer has ended and reaps it, so no zombie is left. The bus daemon may
        // notice the lost connection a little later, which is why tests wait for the name to go
        // too.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The test's own bus connection: asks the bus daemon and plays a stranger.
class BusProbe {
public:
    BusProbe() : m_connection(sdbus::createSessionBusConnection()) {}

    // Gives the unique name of the connection that owns the name, or an empty string. The bus
    // daemon answers GetNameOwner with an error when there is no owner; any other D-Bus error ends
    // in the same empty string.
    std::string Owner(const char* name)
    {
        auto bus = sdbus::createProxy(*m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        auto call = bus->createMethodCall("org.freedesktop.DBus", "GetNameOwner");
        call << std::string(name);
        try {
            auto reply = bus->callMethod(call);
            std::string owner;
            reply >> owner;
            return owner;
        } catch (const sdbus::Error&) {
            return std::string();
        }
    }
    bool WaitForOwner(const char* name, bool present)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Loops while the state is the opposite of the wanted one: with present true an empty
        // owner gives true == true and waits on, with present false a found owner gives false ==
        // false. The name is asked for at least once before the deadline counts.
        while (Owner(name).empty() == present) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Calls the client's Notify as somebody other than Skype; returns once
    // the client has answered.
    void NotifyAsStranger(const std::string& client, const std::string& text)
    {
        auto proxy = sdbus::createProxy(*m_connection, client, "/com/Skype/Client");
        auto call = proxy->createMethodCall("com.Skype.API.Client", "Notify");
        call << text;
        // The blocking call is what gives the order: whatever the test sends afterwards reaches
        // the client after this Notify. An error reply would be thrown as sdbus::Error.
        proxy->callMethod(call);
    }

private:
    std::unique_ptr<sdbus::IConnection> m_connection;
};

// Runs the transport alone, without the link on top. Commands for the program land in application,
// failed sends in link, and the tests read both by polling.
class DBusTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        appcmd::SetApplicationTarget(&application);
        transport = std::make_unique<DBusSkypeTransport>(kQuickTimeouts);
    }
    void TearDown() override
    {
        // The transport goes while its target is still set, so nothing it posts on the way out
        // meets a cleared target.
        transport.reset();
        appcmd::SetApplicationTarget(nullptr);
    }

    void StartSkype(std::vector<std::string> options = {})
    {
        // The new peer is spawned before the assignment destroys the old one. A test that starts
        // Skype twice must therefore stop the first peer and wait until its name is free, or the
        // wait below could be met by the old owner.
        skype = std::make_unique<SkypePeer>(std::move(options));
        ASSERT_TRUE(skype->Started());
        ASSERT_TRUE(probe.WaitForOwner(kSkypeName, true));
    }
    // Waits for the next command of the type (and text, when given) after
    // the last one waited for on that receiver.
    bool WaitForCommand(wxEventType type, const wxString& text = wxString(), PostedCommands* receiver = nullptr)
    {
        PostedCommands& target = receiver ? *receiver : application;
        // A receiver seen for the first time starts at 0. The index stays valid between calls
        // because Drain hands out the whole list received so far, not just the new part.
        size_t& next = waited[&target];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto& received = target.Drain();
            // Commands passed over are not looked at again: after waiting for the second of two
            // commands, a wait for the first one times out. Tests have to wait in the order of
            // arrival.
            for (; next < received.size(); ++next) {
                if (received[next].type == type && (text.empty() || received[next].text == text)) {
                    // Steps past the match, so that the next wait for the same type needs a
                    // further command.
                    ++next;
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void OpenAndAttach()
    {
        ASSERT_EQ(transport->Open(&link), 0);
        ASSERT_EQ(transport->StartDiscovery(), 0);
        ASSERT_TRUE(WaitForCommand(CMD_SKYPE_ATTACHED));
    }
    int Send(const std::string& text, bool resend = false)
    {
        std::string error;
        // The size counts the terminating NUL that c_str() provides: "#QMX PING" has 9 characters
        // and goes out as 10 bytes. The error text is dropped, as the tests look at the result
        // only.
        return transport->Send(text.c_str(), text.size() + 1, resend, &error);
    }
    // Every notification received so far.
    std::vector<wxString> Notifications()
    {
        std::vector<wxString> texts;
        // Reads the list without moving the index of WaitForCommand, so it can be called between
        // waits.
        for (const auto& command : application.Drain())
            if (command.type == CMD_SKYPE_NOTIFICATION)
                texts.push_back(command.text);
        return texts;
    }

    // Even added up these make 4.7 seconds, well within the ten seconds the waits allow, so an
    // outcome that comes by timeout is still seen.
    static inline const DBusSkypeTransport::Timeouts kQuickTimeouts{std::chrono::milliseconds(700),
                                                                     std::chrono::milliseconds(2000),
                                                                     std::chrono::milliseconds(2000)};
    PostedCommands application;
    PostedCommands link;  // where undelivered commands come back
    std::map<PostedCommands*, size_t> waited;
    BusProbe probe;
    std::unique_ptr<SkypePeer> skype;
    std::unique_ptr<DBusSkypeTransport> transport;
};

TEST_F(DBusTransportTest, TheHandshakeAttachesToTheOwnerOfTheSkypeName)
{
    StartSkype();
    // Owning the name is not enough; Skype counts as known only after the handshake.
    EXPECT_FALSE(transport->HasSkype());
    OpenAndAttach();
    EXPECT_TRUE(transport->HasSkype());
    EXPECT_EQ(transport->SkypeName(), probe.Owner(kSkypeName));
    // rfind from position 0 matches at the very start only. Unique bus names begin with a colon,
    // so this shows that the transport holds the owner itself and not the well-known name.
    EXPECT_EQ(transport->SkypeName().rfind(":", 0), 0u) << "a unique name";
}

TEST_F(DBusTransportTest, HandshakeAnswersThatAreNoAttachKeepWaiting)
{
    struct Case {
        std::vector<std::string> peerOptions;  // empty: no Skype at all
        const char* trace;
    };
    // A missing Skype and one that answers OFFLINE leave the same trace, while an answer that does
    // not come has to be told apart as an authorization still pending.
    const Case cases[] = {
        {{}, "Skype API not yet available"},
        {{"--name-answer", "CONNSTATUS OFFLINE"}, "Skype API not yet available"},
        {{"--name-answer", "hang"}, "pending authorization"},
    };
    ASSERT_EQ(transport->Open(&link), 0);
    for (const Case& c : cases) {
        CapturedLog log;
        if (!c.peerOptions.empty())
            StartSkype(c.peerOptions);
        ASSERT_EQ(transport->StartDiscovery(), 0);
        EXPECT_TRUE(log.WaitFor(c.trace)) << c.trace;
        EXPECT_FALSE(transport->HasSkype());
        // Null in the first case, which starts no peer. The later ones free the name here, so that
        // the next peer finds it unowned.
        if (skype) {
            skype->Stop();
            ASSERT_TRUE(probe.WaitForOwner(kSkypeName, false));
        }
    }
    for (const auto& command : application.Drain())
        EXPECT_NE(command.type, CMD_SKYPE_ATTACHED);
}

TEST_F(DBusTransportTest, ARefusalIsPostedAndSkypeIsNoLongerTalkedTo)
{
    // Refused only after NAME was accepted: what was learnt is given up.
    StartSkype({"--protocol-answer", "ERROR 68"});
    ASSERT_EQ(transport->Open(&link), 0);
    ASSERT_EQ(transport->StartDiscovery(), 0);
    ASSERT_TRUE(WaitForCommand(CMD_SKYPE_REFUSED));
    EXPECT_FALSE(transport->HasSkype());
    // With Skype given up, the send is turned down by its return value.
    EXPECT_LT(Send("#QMX NOTIFY CALL 3 STATUS RINGING"), 0);
}

TEST_F(DBusTransportTest, NotificationsAreTakenFromSkypeOnlyAndDecodedAsUtf8)
{
    StartSkype();
    OpenAndAttach();
    // The stranger goes first and is answered before CALL 2 is asked for, so a wrongly accepted
    // CALL 1 would be in the list by the time it is checked.
    probe.NotifyAsStranger(transport->BusName(), "CALL 1 STATUS RINGING");
    // Two-byte and three-byte UTF-8 sequences. A hex escape swallows all hex digits that follow
    // it, so the character after each sequence must not be one, as r, m and the blank here.
    const std::string name = "CALL 2 PARTNER_DISPNAME J\xC3\xBCrgen Str\xC3\xB8m \xE6\x97\xA5\xE6\x9C\xAC";
    ASSERT_EQ(Send("#QMX NOTIFY " + name), 0);
    ASSERT_TRUE(WaitForCommand(CMD_SKYPE_NOTIFICATION, wxString::FromUTF8(name)));
    for (const wxString& text : Notifications())
        EXPECT_FALSE(text.Contains("CALL 1")) << "taken from a stranger";
}

TEST_F(DBusTransportTest, AnswersToCommandsAreHandedOnAndFailedCallsComeBack)
{
    StartSkype();
    EXPECT_LT(Send("#QMX PING"), 0) << "nobody to send to before the attach";
    OpenAndAttach();

    // Sent ahead of the PING, whose PONG then marks the point where the notifications are checked
    // for an empty text.
    ASSERT_EQ(Send("#QMX SILENT"), 0);
    ASSERT_EQ(Send("#QMX PING"), 0);
    ASSERT_TRUE(WaitForCommand(CMD_SKYPE_NOTIFICATION, "#QMX PONG"));
    for (const wxString& text : Notifications())
        EXPECT_FALSE(text.empty()) << "an empty answer is not handed on";

    // The result is 0 because the call did go out; its failure arrives later as an event at the
    // link, which is tracked with an index of its own.
    ASSERT_EQ(Send("#QMX FAIL", true), 0);
    ASSERT_TRUE(WaitForCommand(SKYPE_SEND_FAILED, "#QMX FAIL", &link));
}

TEST_F(DBusTransportTest, AFailedCallCarriesTheCommandAndWhetherItWasTheResend)
{
    // The link target sees the payload, as the Skype link uses it.
    class FailureTarget : public wxEvtHandler {
    public:
        // Sees each event before the handler's own tables do. Returning true ends the processing
        // there.
        bool TryBefore(wxEvent& event) override
        {
            if (event.GetEventType() == SKYPE_SEND_FAILED)
                failures.push_back(static_cast<wxThreadEvent&>(event).GetPayload<SkypeSendFailure>());
            return true;
        }
        std::vector<SkypeSendFailure> failures;
    } target;
    StartSkype();
    ASSERT_EQ(transport->Open(&target), 0);
    ASSERT_EQ(transport->StartDiscovery(), 0);
    ASSERT_TRUE(WaitForCommand(CMD_SKYPE_ATTACHED));
    ASSERT_EQ(Send("#QMX FAIL", true), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (target.failures.empty() && std::chrono::steady_clock::now() < deadline) {
        // WaitForCommand works on PostedCommands only, so this loop delivers the posted events to
        // the target itself, on the test's thread.
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(target.failures.size(), 1u);
    // The command comes back with its NUL, 10 bytes for these 9 characters, so it can be sent
    // again as it is.
    EXPECT_EQ(target.failures[0].text, std::string("#QMX FAIL") + '\0');
    EXPECT_TRUE(target.failures[0].resend);
    EXPECT_NE(target.failures[0].reason.find("com.Skype.API.Error.Failed"), std::string::npos);
}

TEST_F(DBusTransportTest, SkypeLeavingFailsCommandsAndItsReturnIsAnnounced)
{
    StartSkype();
    OpenAndAttach();
    const std::string first = transport->SkypeName();

    skype->Stop();
    ASSERT_TRUE(probe.WaitForOwner(kSkypeName, false));
    // Still accepted, since the transport goes on holding the old unique name; the loss shows only
    // when the call fails.
    ASSERT_EQ(Send("#QMX PING"), 0);
    EXPECT_TRUE(WaitForCommand(SKYPE_SEND_FAILED, "#QMX PING", &link));
    for (const auto& command : application.Drain())
        EXPECT_NE(command.type, CMD_SKYPE_AVAILABLE) << "leaving is no reason to rediscover";

    StartSkype();
    EXPECT_TRUE(WaitForCommand(CMD_SKYPE_AVAILABLE));
    // The announcement alone attaches nothing; a new discovery has to be started.
    ASSERT_EQ(transport->StartDiscovery(), 0);
    ASSERT_TRUE(WaitForCommand(CMD_SKYPE_ATTACHED));
    // A bus does not give out a unique name twice, so the returned Skype must show up under a new
    // one.
    EXPECT_NE(transport->SkypeName(), first);
    EXPECT_EQ(transport->SkypeName(), probe.Owner(kSkypeName));
}

TEST_F(DBusTransportTest, SkypeIsInstalledWhenItsNameIsOwnedOrTheProgramIsInPath)
{
    wxString savedPath;
    wxGetEnv("PATH", &savedPath);
    testsupport::TempDir bin;
    // An empty directory as the whole PATH keeps a Skype on the test machine out of the first
    // check.
    wxSetEnv("PATH", bin.Path());
    ASSERT_EQ(transport->Open(&link), 0);
    EXPECT_FALSE(transport->IsSkypeInstalled());

    testsupport::WriteFile(bin / "skype", "#!/bin/sh\n");
    chmod((bin / "skype").fn_str(), 0755);
    EXPECT_TRUE(transport->IsSkypeInstalled());
    wxSetEnv("PATH", savedPath);

    // Runs with the real PATH again, so it needs a machine without a skype program there. The
    // peer's bus name is then the only thing that can change the answer.
    EXPECT_FALSE(transport->IsSkypeInstalled());
    StartSkype();
    EXPECT_TRUE(transport->IsSkypeInstalled());
}

// The whole link over the bus: attach, the version and device queries and
// their answers, the ready status, and a ping answered in time.
class DBusSkypeLinkTest : public SkypeLinkTest {
protected:
    // Replaces the base SetUp without calling it: the link gets the real transport, with its
    // default timeouts, in place of the fake one.
    void SetUp() override
    {
        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
        skype = std::make_unique<QMXSkypeIF>(std::make_unique<DBusSkypeTransport>(), ui, settings);
    }
    // Answers arrive from the bus at their own pace, so posted commands are delivered again and
    // again until the condition holds. It is checked after each delivery and at least once.
    bool RouteUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            Route();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    BusProbe probe;
};

TEST_F(DBusSkypeLinkTest, AttachesToSkypeAndLearnsItsVersionAndDevices)
{
    SkypePeer peer;
    // The name must be there before Init, or the first discovery would miss it and the log would
    // not say "attempts 1".
    ASSERT_TRUE(probe.WaitForOwner(kSkypeName, true));
    CapturedLog log;
    ASSERT_EQ(skype->Init(), 0);

    // The three queries are answered one by one, so all three values are waited for before any is
    // compared.
    ASSERT_TRUE(RouteUntil([&] {
        return !skype->GetAudioOutDevice().empty() && !skype->GetAudioInDevice().empty()
            && !skype->GetSkypeVersion().empty();
    }));
    EXPECT_TRUE(skype->IsConnected());
    EXPECT_TRUE(log.Contains("Connected to Skype, attempts 1"));
    EXPECT_EQ(skype->GetSkypeVersion(), "4.3.0.37");
    EXPECT_EQ(skype->GetAudioInDevice(), "Built-in Audio Analog Stereo");
    EXPECT_EQ(skype->GetAudioOutDevice(), "Built-in Audio Speakers");
    EXPECT_TRUE(ui.pages.empty());
    EXPECT_EQ(ui.trayRedraws, std::vector<bool>{true});

    skype->Ping();
    EXPECT_TRUE(RouteUntil([&] { return !skype->GetPongTimer().IsRunning(); }));
    EXPECT_FALSE(log.Contains("SendMessage failed"));
}

}  // namespace
