#include <functional>

#include <gtest/gtest.h>

#include "app/product.h"
#include "app/web_access.h"
#include "skype/skype_messages.h"
#include "skype_link_fixture.h"
#include "support/test_support.h"

using testsupport::CapturedLog;

namespace {

// A link whose call notifications are recorded, to see what the dispatcher
// hands on.
class RecordingSkypeIF : public QMXSkypeIF {
public:
    using QMXSkypeIF::QMXSkypeIF;
    struct Call {
        wxString id, property, value;
    };
    // Does not call the base version, so a call message has no effect beyond the record and the
    // tests see the bare result of the split.
    void HandleCallNotification(const wxString& id, const wxString& property, const wxString& value) override
    {
        calls.push_back({id, property, value});
    }
    std::vector<Call> calls;
};

class SkypeCommandsTest : public SkypeLinkTest {};

TEST_F(SkypeCommandsTest, EveryCommandIsSentWordForWordWithItsNulCounted)
{
    struct Case {
        std::function<int(QMXSkypeIF&)> send;
        std::string text;
    };
    // The trailing blanks after SKYPEVERSION, AUDIO_IN, AUDIO_OUT and echo123 belong to the
    // expected bytes; the other commands end without one.
    const Case cases[] = {
        {[](QMXSkypeIF& s) { return s.sendGetSkypeVersionCmd(); }, "#QMX GET SKYPEVERSION "},
        {[](QMXSkypeIF& s) { return s.sendGetAudioInCmd(); }, "#QMX GET AUDIO_IN "},
        {[](QMXSkypeIF& s) { return s.sendGetAudioOutCmd(); }, "#QMX GET AUDIO_OUT "},
        {[](QMXSkypeIF& s) { return s.sendPingCmd(); }, "#QMX PING"},
        {[](QMXSkypeIF& s) { return s.sendGetCallStatusCmd("1234"); }, "#QMX GET CALL 1234 STATUS"},
        {[](QMXSkypeIF& s) { return s.sendGetCallTypeCmd("1234"); }, "#QMX GET CALL 1234 TYPE"},
        {[](QMXSkypeIF& s) { return s.sendGetPartnerNameCmd("1234"); }, "#QMX GET CALL 1234 PARTNER_DISPNAME"},
        {[](QMXSkypeIF& s) { return s.sendGetConfParticipantCmd("1234", 2); },
         "#QMX GET CALL 1234 CONF_PARTICIPANT 2"},
        {[](QMXSkypeIF& s) { return s.sendCaptureMicAlterCallCmd("1234", 50123); },
         "#QMX ALTER CALL 1234 SET_CAPTURE_MIC PORT=\"50123\""},
        {[](QMXSkypeIF& s) { return s.sendOutputPortAlterCallCmd("1234", 50124); },
         "#QMX ALTER CALL 1234 SET_OUTPUT SOUNDCARD=\"default\" PORT=\"50124\""},
        {[](QMXSkypeIF& s) { return s.sendDefaultAlterCallCmd("1234"); },
         "#QMX ALTER CALL 1234 SET_OUTPUT SOUNDCARD=\"default\""},
        {[](QMXSkypeIF& s) { return s.sendTestCallCmd(); }, "#QMX CALL echo123 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(*skype), 0) << c.text;
        ASSERT_FALSE(transport->sent.empty());
        // Compares the raw bytes: "#QMX PING" has to arrive as 10 bytes, the last one the NUL.
        EXPECT_EQ(transport->sent.back().bytes, WithNul(c.text));
        // A command sent for the first time must not carry the resend mark, since a failed resend
        // is dropped instead of being kept.
        EXPECT_FALSE(transport->sent.back().resend);
    }
}

TEST_F(SkypeCommandsTest, AnUndeliverableCommandFailsAtOnceAndRestartsDiscovery)
{
    CapturedLog log;
    Attach();
    // Taken after Attach, which has discoveries of its own; the test is about the one added by the
    // failure.
    const int discoveries = transport->discoveries;
    // Results for the coming sends, used up in order; once the list is empty, sends succeed again.
    transport->sendResults = {-1};

    EXPECT_LT(skype->sendGetCallStatusCmd("7"), 0);

    EXPECT_TRUE(log.Contains("SendMessage failed"));
    EXPECT_TRUE(log.Contains("sendSkypeMsg failed"));
    EXPECT_FALSE(skype->IsConnected());
    // Exactly one more, although the failure passes through two levels that both log it.
    EXPECT_EQ(transport->discoveries, discoveries + 1);
    EXPECT_TRUE(skype->GetDiscoverTimer().IsRunning());
}

class SkypeDispatchTest : public SkypeLinkTest {
protected:
    // Lets the shared fixture build the recording link instead of the plain one. The fixture owns
    // the link; only a raw pointer of the derived type is kept here to reach the recorded calls.
    std::unique_ptr<QMXSkypeIF> MakeLink(std::unique_ptr<FakeSkypeTransport> owned) override
    {
        auto link = std::make_unique<RecordingSkypeIF>(std::move(owned), ui, settings);
        recording = link.get();
        return link;
    }
    // Not owning, and valid only as long as the fixture's skype lives.
    RecordingSkypeIF* recording = nullptr;
};

TEST_F(SkypeDispatchTest, CallNotificationsAreSplitIntoIdPropertyAndValue)
{
    struct Case {
        const char* message;
        const char* id;
        const char* property;
        const char* value;
    };
    // Only id and property are split off; the value is the rest of the line. In the third case the
    // blanks before each field are skipped, but the value keeps its inner double blank and the one
    // at its end. In the fourth, "2 anna.berg INCOMING_P2P ..." stays one value for the handler to
    // take apart. The #QMX tag is dropped and a plus sign is left as it is.
    const Case cases[] = {
        {"CALL 57 STATUS RINGING", "57", "STATUS", "RINGING"},
        {"#QMX CALL 57 STATUS INPROGRESS", "57", "STATUS", "INPROGRESS"},
        {"  CALL   57   PARTNER_DISPNAME   Anna  Berg ", "57", "PARTNER_DISPNAME", "Anna  Berg "},
        {"CALL 61 CONF_PARTICIPANT 2 anna.berg INCOMING_P2P INPROGRESS Anna Maria Berg", "61",
         "CONF_PARTICIPANT", "2 anna.berg INCOMING_P2P INPROGRESS Anna Maria Berg"},
        {"CALL 8 SUBJECT Weekly+review", "8", "SUBJECT", "Weekly+review"},
    };
    for (const Case& c : cases) {
        // The record grows over the whole test, so it is emptied for the count of one below.
        recording->calls.clear();
        skype->HandleSkypeMessage(c.message);
        ASSERT_EQ(recording->calls.size(), 1u) << c.message;
        EXPECT_EQ(recording->calls[0].id, c.id);
        EXPECT_EQ(recording->calls[0].property, c.property);
        EXPECT_EQ(recording->calls[0].value, c.value);
    }
}

TEST_F(SkypeDispatchTest, ShortAndEmptyMessagesAreLoggedAndDropped)
{
    struct Case {
        const char* message;
        const char* error;
    };
    // The error names the place where the text ran out and repeats the message as received, with
    // its tag and trailing blanks. Blanks after STATUS do not count as a value, and a text of
    // blanks only is treated like an empty one.
    const Case cases[] = {
        {"CALL", "premature end to message after tag, msg CALL"},
        {"#QMX CALL", "premature end to message after tag, msg #QMX CALL"},
        {"CALL 57", "premature end to message after id, msg CALL 57"},
        {"CALL 57 STATUS", "premature end to message after status, msg CALL 57 STATUS"},
        {"CALL 57 STATUS   ", "premature end to message after status, msg CALL 57 STATUS   "},
        {"", "corrupted message from Skype "},
        {"    ", "corrupted message from Skype     "},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that exactly one line can be demanded.
        CapturedLog log;
        skype->HandleSkypeMessage(c.message);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].level, wxLOG_Error);
        EXPECT_EQ(lines[0].text, c.error);
    }
    EXPECT_TRUE(recording->calls.empty());
}

TEST_F(SkypeDispatchTest, RepliesStoreWhatSkypeToldWithOrWithoutTheTag)
{
    CapturedLog log;
    skype->HandleSkypeMessage("AUDIO_IN Built-in Audio Analog Stereo");
    // Two blanks after the keyword; both are skipped, and the stored name starts at "Built-in".
    skype->HandleSkypeMessage("#QMX AUDIO_OUT  Built-in Audio Speakers");
    skype->HandleSkypeMessage("CURRENTUSERHANDLE anna.berg");
    EXPECT_EQ(skype->GetAudioInDevice(), "Built-in Audio Analog Stereo");
    EXPECT_EQ(skype->GetAudioOutDevice(), "Built-in Audio Speakers");
    EXPECT_EQ(skype->GetCurrentUserHandle(), "anna.berg");
    EXPECT_TRUE(log.Contains("AudioIn device: Built-in Audio Analog Stereo"));
    EXPECT_TRUE(log.Contains("AudioOut device: Built-in Audio Speakers"));

    // The next reply of a kind replaces the stored value, even with nothing.
    skype->HandleSkypeMessage("AUDIO_IN");
    EXPECT_EQ(skype->GetAudioInDevice(), "");
}

TEST_F(SkypeDispatchTest, KeywordsMatchExactlyAndUnknownOnesAreIgnoredSilently)
{
    // Stored before the capture starts, as the trace of this reply would break the check for an
    // empty log below.
    skype->HandleSkypeMessage("AUDIO_IN Microphone");
    CapturedLog log;
    skype->HandleSkypeMessage("audio_in Headset");
    // Begins with the keyword AUDIO_IN, so comparing only the start of the word would wrongly
    // store Headset.
    skype->HandleSkypeMessage("AUDIO_INPUT Headset");
    skype->HandleSkypeMessage("GROUP 12 NAME Friends");
    // The tag with nothing after it is passed over in silence, unlike an empty message, which is
    // logged as an error.
    skype->HandleSkypeMessage("#QMX");
    skype->HandleSkypeMessage("call 57 STATUS RINGING");
    EXPECT_EQ(skype->GetAudioInDevice(), "Microphone");
    EXPECT_TRUE(recording->calls.empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SkypeDispatchTest, PongEndsTheWaitWithOrWithoutTheTag)
{
    // Without this Ping would start a discovery instead of sending, and the pong timer would not
    // run.
    transport->skypeKnown = true;
    for (const char* pong : {"#QMX PONG", "PONG"}) {
        skype->Ping();
        ASSERT_TRUE(skype->GetPongTimer().IsRunning());
        skype->HandleSkypeMessage("pong");  // not the keyword
        EXPECT_TRUE(skype->GetPongTimer().IsRunning());
        skype->HandleSkypeMessage(pong);
        EXPECT_FALSE(skype->GetPongTimer().IsRunning()) << pong;
    }
}

class SkypeVersionTest : public SkypeLinkTest {};

TEST_F(SkypeVersionTest, AnOldSkypeGetsTheUpdatePageAndThenTheProgramExits)
{
    CapturedLog log;
    skype->HandleSkypeMessage("#QMX SKYPEVERSION 3.1.0.152");

    ASSERT_EQ(ui.pages.size(), 1u);
    EXPECT_EQ(ui.pages[0].page, SkypePage::UpdateSkype);
    EXPECT_EQ(ui.pages[0].version, "3.1.0.152");
    const auto& received = application.Drain();
    // The exit is the only command: a refused version posts nothing else to the program.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, CMD_EXIT);
    // The number of commands already posted when the page was closed. Zero shows that CMD_EXIT
    // came after it, so the user can read the page first.
    EXPECT_EQ(ui.commandsBeforeClose[0], 0u) << "the exit waits until the page is closed";
    // The logged text shows the code through %d, so the expected text is built from the same
    // signed 32-bit value.
    const auto code = static_cast<std::int32_t>(skypeapi::SkypeVersionCode("3.1.0.152"));
    EXPECT_TRUE(log.Contains(wxString::Format("Skype version %d not supported", code)));
    EXPECT_TRUE(log.Contains("skype version is is 3.1.0.152"));
    EXPECT_EQ(skype->GetSkypeVersion(), "3.1.0.152");
}

TEST_F(SkypeVersionTest, ASupportedSkypeIsAcceptedQuietly)
{
    for (const char* version : {"3.2.0.50", "4.1.0.130"}) {
        skype->HandleSkypeMessage(wxString("SKYPEVERSION ") + version);
        EXPECT_EQ(skype->GetVersionCode(), skypeapi::SkypeVersionCode(version));
    }
    EXPECT_TRUE(ui.pages.empty());
    EXPECT_TRUE(application.Drain().empty());
}

TEST_F(SkypeVersionTest, OnTheFirstRunTheVersionDecidesSpeakerMute)
{
    struct Case {
        bool firstRun;
        const char* version;
        std::optional<int> speakerMute;
    };
    const Case cases[] = {
        {true, "4.1.0.130", 1},
        {true, "3.8.0.188", 0},
        {false, "4.1.0.130", std::nullopt},
        {false, "3.8.0.188", std::nullopt},
    };
    for (const Case& c : cases) {
        // Emptied for each case, as the value written by the one before would otherwise pass for a
        // new one.
        settings.speakerMute.reset();
        skype->SetFirstRun(c.firstRun);
        skype->HandleSkypeMessage(wxString("SKYPEVERSION ") + c.version);
        EXPECT_EQ(settings.speakerMute, c.speakerMute) << c.version << " first run " << c.firstRun;
    }
}

class SkypeAttachTest : public SkypeLinkTest {};

TEST_F(SkypeAttachTest, InitStartsDiscoveryWithItsRetryTimer)
{
    ASSERT_EQ(skype->Init(), 0);
    // The link registers itself as the place where undelivered commands come back.
    EXPECT_EQ(transport->linkTarget, skype.get());
    EXPECT_EQ(transport->discoveries, 1);
    EXPECT_EQ(skype->GetAttempts(), 1);
    const wxTimer& retry = skype->GetDiscoverTimer();
    EXPECT_TRUE(retry.IsRunning());
    EXPECT_EQ(retry.GetId(), 6003);
    // One minute in milliseconds. The timer is one-shot, so each further try has to start it anew.
    EXPECT_EQ(retry.GetInterval(), 60000);
    EXPECT_TRUE(retry.IsOneShot());
    EXPECT_FALSE(skype->IsConnected());
}

// The three steps use the same link one after another, so pages and settings of the fake transport
// carry over from one to the next.
TEST_F(SkypeAttachTest, InitFailures)
{
    {
        CapturedLog log;
        transport->installed = false;
        EXPECT_LT(skype->Init(), 0);
        ASSERT_EQ(ui.pages.size(), 1u);
        EXPECT_EQ(ui.pages[0].page, SkypePage::InstallSkype);
        EXPECT_TRUE(log.Contains("Skype not found"));
        // Without Skype, Init stops before any discovery.
        EXPECT_EQ(transport->discoveries, 0);
    }
    {
        CapturedLog log;
        transport->installed = true;
        transport->discoveryStarts = false;
        EXPECT_LT(skype->Init(), 0);
        EXPECT_TRUE(log.Contains("could not create discover thread"));
        EXPECT_TRUE(log.Contains("startDiscoverAPIThread failed"));
        // A discovery that could not start leaves neither a timer nor a counted attempt behind.
        EXPECT_FALSE(skype->GetDiscoverTimer().IsRunning());
        EXPECT_EQ(skype->GetAttempts(), 0);
    }
    transport->openResult = -1;
    EXPECT_LT(skype->Init(), 0);
    // Still the one page from the first step: a transport that cannot be opened fails without
    // showing one.
    EXPECT_EQ(ui.pages.size(), 1u);
}

// With another call source the program runs on without Skype; the link
// keeps looking for it, so a Skype installed later attaches.
TEST_F(SkypeAttachTest, WithoutSkypeButAnotherSourceTheLinkRunsAndKeepsLooking)
{
    CapturedLog log;
    transport->installed = false;
    ui.runWithoutSkype = true;
    ASSERT_EQ(skype->Init(), 0);
    EXPECT_TRUE(ui.pages.empty());
    EXPECT_EQ(ui.exitRequests, 0);
    EXPECT_FALSE(log.Contains("Skype not found"));
    EXPECT_EQ(transport->discoveries, 1);
    EXPECT_TRUE(skype->GetDiscoverTimer().IsRunning());

    // Plays the end of the retry minute; the second try must come although Skype is still not
    // installed.
    skype->OnDiscoverTimer();
    EXPECT_EQ(transport->discoveries, 2);
    transport->ReportStatus(kAttachSuccess);
    Route();
    EXPECT_TRUE(skype->IsConnected());
}

TEST_F(SkypeAttachTest, PendingAuthorisationRetriesEveryMinuteAndTheAttachCountsTheTries)
{
    CapturedLog log;
    ASSERT_EQ(skype->Init(), 0);
    transport->ReportStatus(kAttachPendingAuthorization);
    // Neither this status nor the next one posts a command; the retry timer alone keeps things
    // going.
    EXPECT_TRUE(Route().empty());
    skype->OnDiscoverTimer();
    transport->ReportStatus(kAttachNotAvailable);
    skype->OnDiscoverTimer();
    EXPECT_TRUE(Route().empty());
    // One discovery from Init and two from the timer calls, which is also the 3 in the log line
    // below.
    EXPECT_EQ(transport->discoveries, 3);
    EXPECT_TRUE(skype->GetDiscoverTimer().IsRunning());

    transport->ReportStatus(kAttachSuccess);
    EXPECT_EQ(Count(Route(), CMD_SKYPE_ATTACHED), 1);

    EXPECT_TRUE(log.Contains("Connected to Skype, attempts 3"));
    // Reset after the log line has used it, so the next search counts from the start again.
    EXPECT_EQ(skype->GetAttempts(), 0);
    EXPECT_TRUE(skype->IsConnected());
    EXPECT_FALSE(skype->GetDiscoverTimer().IsRunning());
    const wxTimer& keepAlive = skype->GetKeepAliveTimer();
    EXPECT_TRUE(keepAlive.IsRunning());
    EXPECT_EQ(keepAlive.GetId(), 6001);
    // One hour in milliseconds, and repeating, unlike the retry and pong timers.
    EXPECT_EQ(keepAlive.GetInterval(), 3600000);
    EXPECT_FALSE(keepAlive.IsOneShot());
    EXPECT_EQ(ui.trayRedraws, std::vector<bool>{true});
    // The order matters: the version is asked for first, then the two devices.
    EXPECT_EQ(transport->SentTexts(), (std::vector<std::string>{WithNul("#QMX GET SKYPEVERSION "),
                                                                WithNul("#QMX GET AUDIO_IN "),
                                                                WithNul("#QMX GET AUDIO_OUT ")}));
    const auto& status = toolbar.Drain();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].type, CMD_TOOLBAR_STATUS);
    // The access key is fetched here because the link in the text has to carry the one in use, not
    // a fixed string.
    EXPECT_EQ(status[0].text, "Ready to record. <a href='http://127.0.0.1:8123/local/demo.php?v=1.3.0.0&p=8123#k="
                                  + webaccess::AccessKey() + "'>Test</a>.");
}

TEST_F(SkypeAttachTest, ARepeatedAttachDoesNotRedrawTheTrayAgain)
{
    Attach();
    transport->ReportStatus(kAttachSuccess);
    Route();
    // Only the entry of the first attach: the tray is redrawn when the state changes, not with
    // each status.
    EXPECT_EQ(ui.trayRedraws, std::vector<bool>{true});
}

TEST_F(SkypeAttachTest, ARefusalIsReportedOnceAndEndsTheProgramAfterThePage)
{
    CapturedLog log;
    ASSERT_EQ(skype->Init(), 0);
    transport->ReportStatus(kAttachRefused);
    // Reported twice before anything is delivered, so the second one must be held back even though
    // the first has not been handled yet.
    transport->ReportStatus(kAttachRefused);
    const auto commands = Route();

    EXPECT_EQ(Count(commands, CMD_SKYPE_REFUSED), 1);
    int denied = 0;
    // Counted line by line, since Contains could not tell one entry from two.
    for (const auto& line : log.Lines())
        denied += line.text == "Skype API access denied";
    EXPECT_EQ(denied, 1);
    ASSERT_EQ(ui.pages.size(), 1u);
    EXPECT_EQ(ui.pages[0].page, SkypePage::AccessDenied);
    EXPECT_TRUE(log.Contains("Skype attach failure"));
    EXPECT_EQ(ui.exitRequests, 1);
}

TEST_F(SkypeAttachTest, SkypeAppearingStartsDiscoveryAgainAndStrangeStatusesAreLogged)
{
    CapturedLog log;
    ASSERT_EQ(skype->Init(), 0);
    transport->ReportStatus(kAttachApiAvailable);
    EXPECT_EQ(Count(Route(), CMD_SKYPE_AVAILABLE), 1);
    // The discovery of Init plus the one for the announcement; both count as attempts.
    EXPECT_EQ(transport->discoveries, 2);
    EXPECT_EQ(skype->GetAttempts(), 2);

    // A number outside the known statuses must only leave a trace, with no command and no
    // discovery.
    transport->ReportStatus(7);
    EXPECT_TRUE(Route().empty());
    EXPECT_TRUE(log.Contains("unkwown event from Skype"));
}

TEST_F(SkypeAttachTest, AnUnansweredPingMeansTheConnectionIsLost)
{
    Attach();
    transport->skypeKnown = true;
    skype->OnKeepAliveTimer();
    // Lists the sends from the position where Attach left off, so its three queries do not show up
    // here.
    EXPECT_EQ(transport->SentTexts(sentBefore), std::vector<std::string>{WithNul("#QMX PING")});
    const wxTimer& pong = skype->GetPongTimer();
    EXPECT_TRUE(pong.IsRunning());
    EXPECT_EQ(pong.GetId(), 6002);
    // Half a second for the answer. The timer is one-shot, as one missing PONG is enough to give
    // the connection up.
    EXPECT_EQ(pong.GetInterval(), 500);
    EXPECT_TRUE(pong.IsOneShot());
    const int discoveries = transport->discoveries;

    CapturedLog log;
    // Plays the expiry: the link drops the connection, starts a discovery and redraws the tray as
    // disconnected.
    skype->OnPongTimer();
    EXPECT_TRUE(log.Contains("connection to Skype lost, reconnecting"));
    EXPECT_FALSE(skype->IsConnected());
    EXPECT_EQ(transport->discoveries, discoveries + 1);
    EXPECT_EQ(ui.trayRedraws, (std::vector<bool>{true, false}));
}

TEST_F(SkypeAttachTest, WithoutAConnectionTheKeepAliveAndPingDiscoverInstead)
{
    ASSERT_EQ(skype->Init(), 0);
    // Not connected yet, so the hourly check looks for Skype again instead of sending a ping.
    skype->OnKeepAliveTimer();
    EXPECT_EQ(transport->discoveries, 2);
    skype->Ping();  // Skype not known yet
    EXPECT_EQ(transport->discoveries, 3);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_FALSE(skype->GetPongTimer().IsRunning());
}

TEST_F(SkypeAttachTest, LoggedOutClearsConnectedAndPingsWithoutRedrawingTheTray)
{
    for (const char* status : {"USERSTATUS LOGGEDOUT", "CONNSTATUS LOGGEDOUT"}) {
        Attach();
        transport->skypeKnown = true;
        // Copied in each round because the attach may add a redraw; only the logout itself must
        // not.
        const auto redraws = ui.trayRedraws;
        skype->HandleSkypeMessage("USERSTATUS ONLINE");
        EXPECT_TRUE(skype->IsConnected());

        skype->HandleSkypeMessage(status);
        // The flag goes at once, but the ping that follows decides whether Skype is really lost,
        // and the tray waits for that.
        EXPECT_FALSE(skype->IsConnected()) << status;
        EXPECT_EQ(transport->SentTexts(sentBefore), std::vector<std::string>{WithNul("#QMX PING")});
        EXPECT_TRUE(skype->GetPongTimer().IsRunning());
        EXPECT_EQ(ui.trayRedraws, redraws);
        // Ends the wait, so the second round starts with the pong timer stopped.
        skype->HandleSkypeMessage("PONG");
    }
}

TEST_F(SkypeAttachTest, AnUndeliveredCommandIsResentAfterTheQueriesOfTheNextAttach)
{
    Attach();
    // Covers one send only: the STATUS command fails, the TYPE command after it goes through.
    transport->sendResults = {-1};
    skype->sendGetCallStatusCmd("7");
    skype->sendGetCallTypeCmd("7");  // delivered: not kept
    const size_t before = transport->sent.size();

    transport->ReportStatus(kAttachSuccess);
    Route();
    EXPECT_TRUE(skype->IsConnected());
    // The three queries of the attach come first, the kept command last. The delivered TYPE
    // command must not appear.
    EXPECT_EQ(transport->SentTexts(before),
              (std::vector<std::string>{WithNul("#QMX GET SKYPEVERSION "), WithNul("#QMX GET AUDIO_IN "),
                                        WithNul("#QMX GET AUDIO_OUT "), WithNul("#QMX GET CALL 7 STATUS")}));
    EXPECT_TRUE(transport->sent.back().resend);

    // Sent once: the attach after that has nothing more to resend.
    const size_t resent = transport->sent.size();
    transport->ReportStatus(kAttachSuccess);
    Route();
    // Just the three queries. A command kept after its resend would make it four.
    EXPECT_EQ(transport->sent.size(), resent + 3);
}

TEST_F(SkypeAttachTest, AResendThatFailsIsDroppedAndAttemptsStillEndAtZero)
{
    Attach();
    transport->sendResults = {-1};
    skype->sendGetCallStatusCmd("7");

    // The list is set up for the order shown above: version, input, output, then the kept command.
    transport->sendResults = {0, 0, 0, -1};  // the three queries go out, the resend does not
    transport->ReportStatus(kAttachSuccess);
    Route();
    // The fake transport records failed sends too, so the attempt can be seen here.
    EXPECT_EQ(transport->sent.back().bytes, WithNul("#QMX GET CALL 7 STATUS"));
    // The failed resend started a discovery, counted before attempts was reset.
    EXPECT_EQ(skype->GetAttempts(), 0);
    EXPECT_TRUE(skype->GetDiscoverTimer().IsRunning());

    const size_t before = transport->sent.size();
    transport->ReportStatus(kAttachSuccess);
    Route();
    // Three queries and no fourth send: the command was given up after its one resend.
    EXPECT_EQ(transport->sent.size(), before + 3);
}

TEST_F(SkypeAttachTest, ACommandThatFailsLaterBecomesThePendingMessage)
{
    Attach();
    skype->sendGetCallStatusCmd("9");
    // A copy, since later sends make the vector grow and a reference into it could dangle.
    const FakeSkypeTransport::Sent command = transport->sent.back();
    const int discoveries = transport->discoveries;

    CapturedLog log;
    // Plays a call that went out with result 0 and failed afterwards; the reason comes back with
    // it and ends up in the log.
    transport->FailLater(command);
    Route();
    EXPECT_TRUE(log.Contains("SendMessage failed (NoReply: timed out)"));
    EXPECT_FALSE(skype->IsConnected());
    EXPECT_EQ(transport->discoveries, discoveries + 1);

    transport->ReportStatus(kAttachSuccess);
    Route();
    const FakeSkypeTransport::Sent resend = transport->sent.back();
    EXPECT_EQ(resend.bytes, WithNul("#QMX GET CALL 9 STATUS"));
    // The mark travels with the command, so a late failure can be told from that of a first send.
    EXPECT_TRUE(resend.resend);

    // Its own late failure is not kept again.
    transport->FailLater(resend);
    Route();
    const size_t before = transport->sent.size();
    transport->ReportStatus(kAttachSuccess);
    Route();
    // Again only the queries, the same as for a resend that fails at once.
    EXPECT_EQ(transport->sent.size(), before + 3);
}

TEST_F(SkypeAttachTest, LateFailuresShareOneDiscovery)
{
    Attach();
    for (const char* call : {"1", "2", "3"})
        skype->sendGetCallStatusCmd(call);
    // Takes copies of the last three sends, which are the commands just issued, because further
    // sends could invalidate iterators into the vector.
    const std::vector<FakeSkypeTransport::Sent> commands(transport->sent.end() - 3, transport->sent.end());
    const int discoveries = transport->discoveries;

    // Skype went away: each command in flight fails in turn, and a new one
    // cannot be sent at all.
    for (const FakeSkypeTransport::Sent& command : commands)
        transport->FailLater(command);
    Route();
    transport->sendResults.push_back(-1);
    skype->sendGetCallStatusCmd("4");
    // Three late failures and one immediate one, yet a single discovery: the first failure starts
    // it and the others find it still waiting for its outcome.
    EXPECT_EQ(transport->discoveries, discoveries + 1);

    // Its outcome came (attached); the next failure discovers again.
    transport->ReportStatus(kAttachSuccess);
    Route();
    transport->FailLater(transport->sent.back());
    Route();
    // The attach closed the first discovery, so this failure is free to start the second.
    EXPECT_EQ(transport->discoveries, discoveries + 2);
}

TEST_F(SkypeAttachTest, NotificationsReachTheDispatcherThroughTheApplication)
{
    transport->skypeKnown = true;
    skype->Ping();
    // Takes the same way as a real notification: posted to the application and handed by Route to
    // the dispatcher, which ends the wait.
    ReportSkypeMessage("#QMX PONG");
    ReportSkypeMessage("AUDIO_IN Mikrofon (Jürgen)");
    EXPECT_EQ(Count(Route(), CMD_SKYPE_NOTIFICATION), 2);
    EXPECT_FALSE(skype->GetPongTimer().IsRunning());
    // Decoded explicitly as UTF-8, so the comparison does not depend on the locale the tests run
    // in.
    EXPECT_EQ(skype->GetAudioInDevice(), wxString::FromUTF8("Mikrofon (Jürgen)"));
}

}  // namespace
