// The call tracker: Skype's call notifications in, the commands sent to Skype
// (exact bytes), the calls made on the recorder, the user's notices, the
// application and toolbar commands and the log lines out.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/notifications.h"
#include "app/product.h"
#include "skype_link_fixture.h"
#include "support/recording_notifier.h"
#include "support/test_support.h"

using testsupport::CapturedLog;

namespace {

// Keeps the calls made on it in order and answers as the test says. Like the
// real recorder it is recording from a successful StartRecording until
// FinishRecording, and only a running recording asks for the call's title
// when it finishes.
class FakeCallRecorder : public CallRecorder {
public:
    // What one finished recording left behind: the title and description that info gave at the
    // finish, and the stop reason noted before it. An abandoned recording leaves no entry, so the
    // size of saved is the number of recordings that were kept.
    struct Saved {
        wxString title;
        wxString description;
        wxString stopReason;
    };

    // A negative initializeResult comes back before the two references are written, so on failure
    // the caller keeps its own port values. On success the ports are 50123 and 50124 unless a test
    // changes them, and the ALTER commands are checked for those numbers.
    int InitializeSockets(unsigned short& inPort, unsigned short& outPort) override
    {
        calls.push_back("InitializeSockets");
        if (initializeResult < 0)
            return initializeResult;
        inPort = nextInPort;
        outPort = nextOutPort;
        return 0;
    }
    // The argument goes into the noted text, so a test can tell the user's start,
    // StartRecording(true), from the start for a hooked call, StartRecording(false). A negative
    // startResult leaves recording as it was: one that already runs goes on.
    int StartRecording(bool startAudioNow) override
    {
        calls.push_back(startAudioNow ? "StartRecording(true)" : "StartRecording(false)");
        if (startResult < 0)
            return startResult;
        // A second start during a recording keeps the id. The user's start followed by the start
        // for the hooked call is thus one recording: the id goes from 0 to 1 once, and one entry
        // reaches saved at the finish.
        if (!recording)
            ++recordingId;
        recording = true;
        return 0;
    }
    // Changes nothing but the list of calls. After a failed wait recording is still true, and it
    // takes AbandonRecording or FinishRecording to end it, which the table of failing starts
    // checks.
    int WaitForConnect() override
    {
        calls.push_back("WaitForConnect");
        return waitResult;
    }
    void Resume() override { calls.push_back("Resume"); }
    // The call is noted first, then duringFinish runs while recording is still true, and after
    // that a finish with nothing recorded is turned away. A test therefore finds FinishRecording
    // in the calls even when saved stays empty.
    void FinishRecording() override
    {
        calls.push_back("FinishRecording");
        if (duringFinish)
            duringFinish();
        if (!recording)
            return;
        Saved file;
        // Calls back into the tracker in the middle of its stop. GetCallTitle hands out the names
        // and the subject and forgets them, so it may run just once per recording and after the
        // early return above; asked with nothing recorded, it would take away what was gathered
        // for the next title.
        file.title = info->GetCallTitle(file.description);
        file.stopReason = stopReason;
        saved.push_back(file);
        recording = false;
        // The reason belongs to the recording just saved. Left in place it would show up in the
        // next entry as well.
        stopReason.clear();
    }
    void AbandonRecording() override
    {
        calls.push_back("AbandonRecording");
        recording = false;
    }
    void NoteLinkLost() override { calls.push_back("NoteLinkLost"); }
    // Not entered in calls, so the exact call lists that the tests compare stay the same with or
    // without a reason. It is checked through the stopReason of the saved entry.
    void NoteStopReason(const wxString& reason) override { stopReason = reason; }
    bool IsRecording() const override { return recording; }
    // 0 stands for no recording. The counter is raised before its first use, so the first
    // recording is number 1. OnStopRequest gives 0 a meaning of its own: end whatever runs.
    unsigned GetRecordingId() const override { return recording ? recordingId : 0; }
    unsigned long GetCallBytesReceived() const override { return callBytes; }

    // The calls made since the last look.
    std::vector<std::string> NewCalls()
    {
        // Entries are not removed, just the mark moves. A test can look at one step at a time and
        // still count over the whole case in calls, as the rules tests do with InitializeSockets
        // and AbandonRecording.
        std::vector<std::string> fresh(calls.begin() + seen, calls.end());
        seen = calls.size();
        return fresh;
    }

    // Has to point to the tracker before a running recording is finished, as FinishRecording gets
    // the title through it. SetUp sets it, also on behalf of Restart, whose new recorder starts
    // with null here.
    CallInfoSource* info = nullptr;
    // The answers of the three steps of a start: 0 lets the step pass, a negative value makes it
    // fail. A value stays until a test or Restart changes it, so a step that failed once fails
    // again at the next attempt.
    int initializeResult = 0;
    int startResult = 0;
    int waitResult = 0;
    unsigned short nextInPort = 50123;
    unsigned short nextOutPort = 50124;
    unsigned long callBytes = 0;
    // Lets a test look at the recorder itself, apart from the tracker's IsRecording. The two can
    // differ: after the user's start, with no call hooked yet, this is true while
    // skype->IsRecording() is false.
    bool recording = false;
    unsigned recordingId = 0;
    std::function<void()> duringFinish;
    wxString stopReason;

    std::vector<std::string> calls;
    size_t seen = 0;
    std::vector<Saved> saved;
};

using Texts = std::vector<std::string>;
using Commands = std::vector<wxEventType>;

// Each test feeds notifications through Skype() and compares what came out on separate channels:
// commands sent, commands posted, recorder calls, notice kinds and upload hooks. The looks give
// what is new since the last one, while uploads grows until it is cleared. As the channels are
// separate lists, the order between a sent command and a recorder call cannot be read from them.
class CallTrackerTest : public SkypeLinkTest {
protected:
    void SetUp() override
    {
        // The base comes first: the recorder, the hooks and Attach below all need the link it
        // provides in skype.
        SkypeLinkTest::SetUp();
        notify::SetNotifier(&notices);
        recorder.info = skype.get();
        skype->SetRecorder(&recorder);
        skype->SetUploadHooks([this] { uploads.push_back("pause"); }, [this] { uploads.push_back("resume"); });
        Attach();
        // The marks are set after Attach, so whatever attaching posted does not count as caused by
        // the test. Drain gives the whole list from its beginning, which is why a size can serve
        // as the mark.
        appSeen = application.Drain().size();
        toolbarSeen = toolbar.Drain().size();
    }
    void TearDown() override
    {
        // The notifier is set for the whole program and points into this object. It is taken away
        // before the link goes down, so nothing reported from then on reaches notices.
        notify::SetNotifier(nullptr);
        SkypeLinkTest::TearDown();
    }

    // A fresh link, recorder and notices, for the next case of a table.
    void Restart()
    {
        // The old link goes before its recorder is overwritten, and SetUp then connects the new
        // pair. The object is left set up on purpose, since gtest runs TearDown once more when the
        // test ends. Settings are not touched by this function itself, so tables that depend on
        // them set them in each case.
        TearDown();
        recorder = FakeCallRecorder();
        notices.Clear();
        uploads.clear();
        SetUp();
    }

    // Calls the handler directly, with no message bus in between, so the recorder calls and sent
    // commands can be checked on the next line.
    void Skype(const wxString& message) { skype->HandleSkypeMessage(message); }

    // The commands sent to Skype since the last look, each checked to end in
    // its NUL and given without it.
    Texts Sent()
    {
        Texts texts;
        for (size_t i = sentBefore; i < transport->sent.size(); ++i) {
            // A copy: the closing NUL is dropped from it alone. transport->sent keeps the bytes as
            // they were sent, which the rules test needs when it compares with WithNul.
            std::string bytes = transport->sent[i].bytes;
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes.back(), '\0') << bytes;
            bytes.pop_back();
            texts.push_back(bytes);
        }
        sentBefore = transport->sent.size();
        return texts;
    }
    // Commands posted to the application, and to the toolbar, since the last look.
    Commands AppCommands() { return Fresh(application, appSeen); }
    Commands ToolbarCommands() { return Fresh(toolbar, toolbarSeen); }
    // The mark comes by reference, so one function serves both receivers. With five entries and a
    // mark of 3 it returns entries 3 and 4 and sets the mark to 5; a second look then gives
    // nothing.
    static Commands Fresh(PostedCommands& receiver, size_t& seen)
    {
        const auto& all = receiver.Drain();
        Commands fresh;
        for (size_t i = seen; i < all.size(); ++i)
            fresh.push_back(all[i].type);
        seen = all.size();
        return fresh;
    }
    // Everything the previous steps caused, forgotten.
    void Forget()
    {
        // The results are thrown away: each look moves its own mark to the end. recorder.saved and
        // recorder.calls are not cleared, so a later count of saved entries includes recordings
        // made before this.
        Sent();
        AppCommands();
        ToolbarCommands();
        recorder.NewCalls();
        notices.NewKinds();
        uploads.clear();
    }
    // The level and the whole text have to match. A line logged as an error does not satisfy a
    // test that expects a message, and neither does a longer line that merely contains the text.
    static bool Logged(CapturedLog& log, wxLogLevel level, const wxString& text)
    {
        for (const auto& line : log.Lines()) {
            if (line.level == level && line.text == text)
                return true;
        }
        return false;
    }

    // Call 57 from Anna Berg is ringing, named and in progress; with
    // auto_record on it is being recorded. Everything before is forgotten.
    void RecordCall57()
    {
        // Stays on after this helper returns, so a test that needs auto_record off has to set it
        // afterwards.
        settings.autoRecord = true;
        Skype("CALL 57 STATUS RINGING");
        // Sent before the call is in progress, so the recording has its title from the start. The
        // tests expect "Anna Berg" at the end without sending the name again.
        Skype("CALL 57 PARTNER_DISPNAME Anna Berg");
        Skype("CALL 57 STATUS INPROGRESS");
        // A failed ASSERT leaves this helper, not the test that called it: Forget is then skipped
        // and the checks there still run.
        ASSERT_TRUE(skype->IsRecording());
        Forget();
    }

    FakeCallRecorder recorder;
    RecordingNotifier notices;
    std::vector<std::string> uploads;
    size_t appSeen = 0;
    size_t toolbarSeen = 0;
};

// The tracker sends the microphone command first and the speaker command second, and the table of
// failing starts relies on that order to refuse one or the other. 50123 is the recorder's
// nextInPort, 50124 its nextOutPort.
const std::string kHook57[] = {"#QMX ALTER CALL 57 SET_CAPTURE_MIC PORT=\"50123\"",
                               "#QMX ALTER CALL 57 SET_OUTPUT SOUNDCARD=\"default\" PORT=\"50124\""};
// The calls of one successful start for a hooked call. The two hook commands go out between the
// first and the second of them: when a hook is refused, StartRecording is never reached, as the
// failing starts show.
const Texts kRecorderStart = {"InitializeSockets", "StartRecording(false)", "WaitForConnect"};

// ---- The life of a recorded call ----

TEST_F(CallTrackerTest, AnIncomingCallIsRecordedFromInProgressToFinishedAndTitledWithThePartner)
{
    CapturedLog log;
    settings.autoRecord = true;
    settings.showToolbar = true;

    Skype("CALL 57 STATUS RINGING");
    // The first three queries are about the call, the last two ask for the sound devices. The
    // blank after AUDIO_IN and AUDIO_OUT is part of the bytes expected.
    EXPECT_EQ(Sent(), (Texts{"#QMX GET CALL 57 PARTNER_DISPNAME", "#QMX GET CALL 57 TYPE",
                             "#QMX GET CALL 57 PARTNER_HANDLE", "#QMX GET AUDIO_IN ", "#QMX GET AUDIO_OUT "}));
    EXPECT_EQ(AppCommands(), Commands{CMD_FOCUS});
    EXPECT_TRUE(recorder.NewCalls().empty());

    // Answers to the tracker's own queries carry the "#QMX " prefix. Other tests send the same
    // properties without it, and the tracker has to take both forms.
    Skype("#QMX CALL 57 PARTNER_DISPNAME Anna Berg");
    Skype("#QMX CALL 57 TYPE INCOMING_P2P");
    EXPECT_TRUE(Logged(log, wxLOG_Message, "Display name for call id 57 is Anna Berg"));
    EXPECT_EQ(skype->GetCallType(), kCallTypeIncoming);

    Skype("CALL 57 STATUS INPROGRESS");
    EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
    EXPECT_EQ(Sent(), (Texts{kHook57[0], kHook57[1]})) << "the name is known: not asked again";
    EXPECT_TRUE(skype->IsRecording());
    EXPECT_TRUE(Logged(log, wxLOG_Message, "recording started for call id 57"));
    EXPECT_EQ(notices.NewKinds(), Texts{"RecordingStarted"});
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_STARTED});
    EXPECT_EQ(uploads, Texts{"pause"});
    // References, not copies, so the checks after FINISHED read the state the same timers have by
    // then.
    const wxTimer& durationCheck = skype->GetDurationCheckTimer();
    EXPECT_TRUE(durationCheck.IsRunning());
    EXPECT_EQ(durationCheck.GetId(), 6000);
    // A one-shot timer has to be armed again after each check. At 1500 ms each, the 25 unanswered
    // checks that are allowed last 37.5 seconds, and the 26th expiry, the one that asks for the
    // stop, falls at 39 seconds.
    EXPECT_EQ(durationCheck.GetInterval(), 1500);
    EXPECT_TRUE(durationCheck.IsOneShot());
    const wxTimer& linkCheck = skype->GetLinkCheckTimer();
    EXPECT_TRUE(linkCheck.IsRunning());
    EXPECT_EQ(linkCheck.GetId(), 6004);
    EXPECT_EQ(linkCheck.GetInterval(), 60000);
    EXPECT_TRUE(linkCheck.IsOneShot());

    // Skype's answer to a status query: the recording just goes on.
    Skype("#QMX CALL 57 STATUS INPROGRESS");
    // A repeated report of the call in progress must neither hook the ports again nor start a
    // second recording. It reaches the recorder as a Resume and sends nothing.
    EXPECT_EQ(recorder.NewCalls(), Texts{"Resume"});
    EXPECT_TRUE(Sent().empty());

    Skype("CALL 57 STATUS FINISHED");
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
    // One partner and no subject: the name is the title and nothing is left for the description.
    // Conferences and Skypecasts are what fill it.
    EXPECT_EQ(recorder.saved[0].description, "");
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_FINISHED});
    EXPECT_TRUE(Logged(log, wxLOG_Message, "removing call id 57"));
    EXPECT_TRUE(Logged(log, wxLOG_Message, "recording stopped for call id 57"));
    EXPECT_FALSE(skype->IsRecording());
    EXPECT_FALSE(durationCheck.IsRunning());
    EXPECT_FALSE(linkCheck.IsRunning());
    EXPECT_EQ(uploads, (Texts{"pause", "pause", "resume"})) << "every report of a call in progress pauses";
    EXPECT_TRUE(Sent().empty()) << "the call ended: its ports are not unhooked";
}

// The cases share one link without a Restart, so the one that records stands last: RecordCall57
// leaves call 57 being recorded. Call 60 rings anew in each case, and its three queries go out
// each time even though the id has been seen before.
TEST_F(CallTrackerTest, RingingAsksForTheDeviceNamesOnlyWhileNotRecordingAndFocusesOnlyWithTheToolbarShown)
{
    struct Case {
        bool recording;
        bool showToolbar;
        Texts sent;
        Commands app;
    };
    const Case cases[] = {
        {false, true,
         {"#QMX GET CALL 60 PARTNER_DISPNAME", "#QMX GET CALL 60 TYPE", "#QMX GET CALL 60 PARTNER_HANDLE",
          "#QMX GET AUDIO_IN ", "#QMX GET AUDIO_OUT "},
         {CMD_FOCUS}},
        {false, false,
         {"#QMX GET CALL 60 PARTNER_DISPNAME", "#QMX GET CALL 60 TYPE", "#QMX GET CALL 60 PARTNER_HANDLE",
          "#QMX GET AUDIO_IN ", "#QMX GET AUDIO_OUT "},
         {}},
        {true, true, {"#QMX GET CALL 60 PARTNER_DISPNAME", "#QMX GET CALL 60 TYPE", "#QMX GET CALL 60 PARTNER_HANDLE"},
         {CMD_FOCUS}},
    };
    for (const Case& c : cases) {
        if (c.recording)
            RecordCall57();
        Forget();
        settings.showToolbar = c.showToolbar;
        Skype("CALL 60 STATUS RINGING");
        EXPECT_EQ(Sent(), c.sent) << "recording " << c.recording;
        EXPECT_EQ(AppCommands(), c.app) << "recording " << c.recording;
    }
}

// An INCOMING_ value in capitals gives an incoming call. The other values of the table, "UNKNOWN"
// and the lower-case one included, give an outgoing call, so kCallTypeUnknown is seen here just
// before the first reply.
TEST_F(CallTrackerTest, TheTypeReplyDecidesTheCallTypeUntilTheNextOne)
{
    struct Case {
        const char* type;
        int expected;
    };
    const Case cases[] = {
        {"INCOMING_PSTN", kCallTypeIncoming}, {"OUTGOING_P2P", kCallTypeOutgoing},
        {"UNKNOWN", kCallTypeOutgoing},       {"INCOMING_P2P", kCallTypeIncoming},
        {"OUTGOING_PSTN", kCallTypeOutgoing}, {"incoming_p2p", kCallTypeOutgoing},
    };
    EXPECT_EQ(skype->GetCallType(), kCallTypeUnknown);
    for (const Case& c : cases) {
        Skype(wxString("CALL 57 TYPE ") + c.type);
        EXPECT_EQ(skype->GetCallType(), c.expected) << c.type;
    }
}

TEST_F(CallTrackerTest, WithAutoRecordOffTheCallIsOfferedAndRecordedOnlyWhenTheUserAsks)
{
    CapturedLog log;
    settings.autoRecord = false;
    settings.showToolbar = true;
    Skype("CALL 57 STATUS RINGING");
    Skype("CALL 57 PARTNER_DISPNAME Anna Berg");
    Forget();

    // The call is offered, and no port is hooked. Uploads pause all the same, because that follows
    // from a call being in progress and not from a recording.
    Skype("CALL 57 STATUS INPROGRESS");
    EXPECT_EQ(notices.NewKinds(), Texts{"RecordPrompt"});
    EXPECT_TRUE(recorder.NewCalls().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(skype->IsRecording());
    EXPECT_EQ(uploads, Texts{"pause"});

    // The user's start works in two steps. StartRecording(true) runs at once and Skype is asked
    // for the status of the known call; the answer INPROGRESS then leads through the ordinary
    // start that hooks the ports. Until that answer IsRecording is false although the recorder
    // already runs.
    ASSERT_EQ(skype->StartRecordingByUser(), 0);
    EXPECT_EQ(Sent(), (Texts{"#QMX GET CALL 57 STATUS", "#QMX PING"}));
    EXPECT_EQ(recorder.NewCalls(), Texts{"StartRecording(true)"});
    EXPECT_EQ(notices.NewKinds(), Texts{"RecordingStarted"});
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_STARTED});
    EXPECT_EQ(AppCommands(), Commands{CMD_FOCUS}) << "connected: no warning";
    EXPECT_TRUE(Logged(log, wxLOG_Message, "recording started"));
    EXPECT_FALSE(skype->IsRecording()) << "the call's ports are not hooked yet";

    // Skype answers the status query.
    Skype("#QMX CALL 57 STATUS INPROGRESS");
    // StartRecording is called for the second time here, now with false, on a recorder that
    // already runs. The two make one recording, hence the single saved entry below.
    EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
    EXPECT_EQ(Sent(), (Texts{kHook57[0], kHook57[1]}));
    EXPECT_TRUE(skype->IsRecording());
    EXPECT_TRUE(Logged(log, wxLOG_Message, "user initiated call recording start"));
    EXPECT_FALSE(Logged(log, wxLOG_Error, "startCallRecording failed"));

    Skype("CALL 57 STATUS FINISHED");
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
}

// A recording the user has started takes the place of an answer to the prompt: the call is hooked
// without being offered. No RINGING came before, so the partner's name is unknown and is asked for
// after the hook commands.
TEST_F(CallTrackerTest, WithAutoRecordOffACallArrivingWhileTheUserRecordsIsHookedAtOnce)
{
    settings.autoRecord = false;
    ASSERT_EQ(skype->StartRecordingByUser(), 0);  // no call known: the sound card only
    EXPECT_EQ(Sent(), Texts{"#QMX PING"});
    Forget();

    Skype("CALL 57 STATUS INPROGRESS");
    EXPECT_EQ(notices.NewKinds(), Texts{"RecordingStarted"});
    EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
    EXPECT_EQ(Sent(), (Texts{kHook57[0], kHook57[1], "#QMX GET CALL 57 PARTNER_DISPNAME"}));
    EXPECT_TRUE(skype->IsRecording());
}

TEST_F(CallTrackerTest, TheUsersStartWarnsWhenSkypeIsNotConnectedAndFailsWhenTheRecorderCannotStart)
{
    skype->OnPongTimer();  // the connection is lost
    Forget();
    // With the toolbar hidden no CMD_FOCUS is posted, which leaves the warning as the one command
    // to the application.
    settings.showToolbar = false;
    ASSERT_EQ(skype->StartRecordingByUser(), 0);
    // Refers to the receiver's whole list. AppCommands moves its mark without removing entries, so
    // the text of the last command can still be read after that look.
    const auto& received = application.Drain();
    ASSERT_EQ(AppCommands(), Commands{CMD_SHOW_MESSAGE});
    EXPECT_EQ(received.back().text,
              "Recording started. <b><font color='#ff0000'>WARNING: Skype call will not be recorded as Tarnel is "
              "not connected to Skype! <a href='" +
                  product::ServiceBaseUrl() +
                  "/blog/2008/07/waiting-for-skype-connection/'>Read more</a></font></b>");
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_STARTED});

    // The recording from the first start still runs in the recorder, but startResult is looked at
    // first and the second start fails. The failure is shown by the return value and one notice;
    // neither the toolbar nor the warning may claim that a recording started.
    recorder.startResult = -1;
    Forget();
    EXPECT_EQ(skype->StartRecordingByUser(), -1);
    EXPECT_EQ(notices.NewKinds(), Texts{"EncoderFailure"});
    EXPECT_TRUE(ToolbarCommands().empty());
    EXPECT_TRUE(AppCommands().empty());
}

// Without Skype the user's recording records the sound server: it is what
// the user asked for, not a Skype call missed.
TEST_F(CallTrackerTest, TheUsersStartDoesNotWarnWhileAnotherSourceRecordsWithoutSkype)
{
    skype->OnPongTimer();  // not connected
    Forget();
    settings.showToolbar = false;
    // The one difference from the warning case above: with this set, a start without a connection
    // gives the plain RecordingStarted notice in place of the warning command.
    ui.recordsWithoutSkype = true;
    ASSERT_EQ(skype->StartRecordingByUser(), 0);
    EXPECT_EQ(notices.NewKinds(), Texts{"RecordingStarted"});
    EXPECT_TRUE(AppCommands().empty());
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_STARTED});
}

// Skype reports a held call as ONHOLD, or as held by this side (LOCALHOLD)
// or by the other (REMOTEHOLD): each ends the recording, and the call taken
// off hold is recorded anew.
TEST_F(CallTrackerTest, ACallPutOnHoldAndResumedGivesTwoRecordingsBothNamed)
{
    for (const char* hold : {"ONHOLD", "LOCALHOLD", "REMOTEHOLD"}) {
        SCOPED_TRACE(hold);
        // A new recorder for each hold word, so that saved holds two entries per pass. Without it
        // the second pass would find four.
        Restart();
        CapturedLog log;
        RecordCall57();

        Skype(wxString("CALL 57 STATUS ") + hold);
        // A hold finishes the recording instead of pausing it. The finish takes the partner's name
        // with it, and uploads may run while the call is held.
        EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
        EXPECT_FALSE(skype->IsRecording());
        EXPECT_EQ(uploads, Texts{"resume"});

        Skype("CALL 57 STATUS INPROGRESS");
        EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
        // The first recording took the name with it: it is asked for again.
        EXPECT_EQ(Sent(), (Texts{kHook57[0], kHook57[1], "#QMX GET CALL 57 PARTNER_DISPNAME"}));
        EXPECT_TRUE(Logged(log, wxLOG_Error, "resending sendGetPartnerNameCmd"));
        Skype("#QMX CALL 57 PARTNER_DISPNAME Anna Berg");

        Skype("CALL 57 STATUS FINISHED");
        EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
        ASSERT_EQ(recorder.saved.size(), 2u);
        EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
        EXPECT_EQ(recorder.saved[1].title, "Anna Berg");
        EXPECT_EQ(uploads, (Texts{"resume", "pause", "resume"}));
    }
}

// Only the first call's ports are hooked. When a second call taken during
// the recording outlives it (the first one finished, or was put on hold by
// either side), the first recording ends titled with its own partner and a
// new one hooks the second call and is titled with its partner; the second
// call's end ends that one.
TEST_F(CallTrackerTest, ASecondCallThatOutlivesTheRecordedOneIsRecordedOnItsOwn)
{
    const std::string kHook60[] = {"#QMX ALTER CALL 60 SET_CAPTURE_MIC PORT=\"50123\"",
                                   "#QMX ALTER CALL 60 SET_OUTPUT SOUNDCARD=\"default\" PORT=\"50124\""};
    for (const char* end : {"FINISHED", "ONHOLD", "LOCALHOLD", "REMOTEHOLD"}) {
        SCOPED_TRACE(end);
        Restart();
        CapturedLog log;
        RecordCall57();

        Skype("CALL 60 STATUS RINGING");
        Skype("CALL 60 PARTNER_DISPNAME Carl Dahl");
        Skype("CALL 60 STATUS INPROGRESS");
        EXPECT_TRUE(Logged(log, wxLOG_Message, "adding call id 60"));
        // A second call in progress during a recording reaches the recorder as a Resume; its own
        // ports stay unhooked until the first recording is over.
        EXPECT_EQ(recorder.NewCalls(), Texts{"Resume"});
        Forget();

        Skype(wxString("CALL 57 STATUS ") + end);
        // The finish has to come before the new start. A StartRecording on a recorder that still
        // runs would continue the same recording, and both calls would end up in one file under
        // one title.
        EXPECT_EQ(recorder.NewCalls(), (Texts{"FinishRecording", "InitializeSockets", "StartRecording(false)",
                                              "WaitForConnect"}));
        EXPECT_EQ(Sent(), (Texts{kHook60[0], kHook60[1]})) << "call 60's name is known";
        EXPECT_TRUE(skype->IsRecording());
        EXPECT_TRUE(Logged(log, wxLOG_Message, "recording stopped for call id 57"));
        EXPECT_TRUE(Logged(log, wxLOG_Message, "recording started for call id 60"));
        EXPECT_EQ(ToolbarCommands(), (Commands{CMD_RECORDING_FINISHED, CMD_RECORDING_STARTED}));
        EXPECT_TRUE(uploads.empty()) << "a call is still in progress";
        ASSERT_EQ(recorder.saved.size(), 1u);
        EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
        // Both watches ran for the first recording and must run for the second one too; stopped
        // and not armed again, they would leave it unwatched.
        EXPECT_TRUE(skype->GetDurationCheckTimer().IsRunning());
        EXPECT_TRUE(skype->GetLinkCheckTimer().IsRunning());

        Skype("CALL 60 STATUS FINISHED");
        EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
        EXPECT_FALSE(skype->IsRecording());
        EXPECT_TRUE(Logged(log, wxLOG_Message, "recording stopped for call id 60"));
        ASSERT_EQ(recorder.saved.size(), 2u);
        EXPECT_EQ(recorder.saved[1].title, "Carl Dahl");
        EXPECT_EQ(uploads, Texts{"resume"});
    }
}

// A second call that ends first leaves the recorded call's recording alone,
// and its partner out of that recording's title.
TEST_F(CallTrackerTest, ASecondCallThatEndsFirstLeavesTheRecordingGoingOn)
{
    CapturedLog log;
    RecordCall57();
    Skype("CALL 60 STATUS RINGING");
    Skype("CALL 60 PARTNER_DISPNAME Carl Dahl");
    Skype("CALL 60 STATUS INPROGRESS");
    Forget();

    Skype("CALL 60 STATUS FINISHED");
    // The recorder hears nothing, since the recording belongs to call 57, and uploads stay paused,
    // since that call is still in progress.
    EXPECT_TRUE(recorder.NewCalls().empty());
    EXPECT_TRUE(skype->IsRecording());
    EXPECT_TRUE(uploads.empty());

    Skype("CALL 57 STATUS FINISHED");
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_TRUE(Logged(log, wxLOG_Message, "recording stopped for call id 57"));
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
    EXPECT_EQ(uploads, Texts{"resume"});
}

// ---- Conferences, Skypecasts and the title ----

TEST_F(CallTrackerTest, AConferenceOfThreeIsAskedForEachParticipantOnceAndTitledConferenceCall)
{
    // Nothing sets auto_record in this test. The recording saved at the end shows that the
    // fixture's settings start with it on.
    Skype("CALL 61 STATUS RINGING");
    Skype("CALL 61 PARTNER_DISPNAME Anna Berg");
    Skype("CALL 61 STATUS INPROGRESS");
    Forget();

    Skype("CALL 61 CONF_PARTICIPANTS_COUNT 3");
    // Participants are numbered from 0, so a count of 3 asks for 0, 1 and 2.
    EXPECT_EQ(Sent(), (Texts{"#QMX GET CALL 61 CONF_PARTICIPANT 0", "#QMX GET CALL 61 CONF_PARTICIPANT 1",
                             "#QMX GET CALL 61 CONF_PARTICIPANT 2"}));
    Skype("CALL 61 CONF_PARTICIPANTS_COUNT 3");
    // The tracker remembers how many participants it has asked for. The repeated 3 and the lower 2
    // add nobody, and the later 4 asks for number 3 alone.
    Skype("CALL 61 CONF_PARTICIPANTS_COUNT 2");
    EXPECT_TRUE(Sent().empty());

    // Participant 0 is the partner, whose display name is already known.
    Skype("#QMX CALL 61 CONF_PARTICIPANT 0 anna.berg INCOMING_P2P INPROGRESS Anna B.");
    // The fields are the number, the handle, the type, the status and then the name, which may
    // hold blanks. The name is put together again with single blanks, so "Bob  Stone" appears as
    // "Bob Stone" in the description.
    Skype("#QMX CALL 61 CONF_PARTICIPANT 1 bob.stone INCOMING_P2P INPROGRESS Bob  Stone");
    Skype("#QMX CALL 61 CONF_PARTICIPANT 2 carl OUTGOING_P2P INPROGRESS Carl Dahl");
    Skype("#QMX CALL 61 CONF_PARTICIPANT 3 short");  // too few tokens: ignored

    Skype("CALL 61 CONF_PARTICIPANTS_COUNT 4");
    EXPECT_EQ(Sent(), Texts{"#QMX GET CALL 61 CONF_PARTICIPANT 3"});

    Skype("CALL 61 STATUS FINISHED");
    ASSERT_EQ(recorder.saved.size(), 1u);
    // With several participants the partner's name is no longer the title. It moves to the front
    // of the description, where each name is followed by a blank, the last one included.
    EXPECT_EQ(recorder.saved[0].title, "Conference Call");
    EXPECT_EQ(recorder.saved[0].description, "Anna Berg Bob Stone Carl Dahl ");

    // The call is over: a late count asks for nobody.
    Skype("CALL 61 CONF_PARTICIPANTS_COUNT 5");
    EXPECT_TRUE(Sent().empty());

    // The next conference is asked from its first participant again.
    Skype("CALL 62 STATUS RINGING");
    Skype("CALL 62 STATUS INPROGRESS");
    Forget();
    Skype("CALL 62 CONF_PARTICIPANTS_COUNT 2");
    EXPECT_EQ(Sent(), (Texts{"#QMX GET CALL 62 CONF_PARTICIPANT 0", "#QMX GET CALL 62 CONF_PARTICIPANT 1"}));
}

TEST_F(CallTrackerTest, TheTitleComesFromTheNamesAndTheSubjectAndIsTakenOnlyOnce)
{
    struct Case {
        const char* what;
        std::vector<const char*> notifications;
        const char* title;
        const char* description;
    };
    // Each row sends its notifications and then takes the title by hand, with no recording
    // involved. A plus in the subject becomes one blank, so "Weekly+team++review+" has two blanks
    // in the middle and one at the end. In the last row no partner is known, and "Skype Cast"
    // stands first in the description, followed by the listeners and the subject.
    const Case cases[] = {
        {"nothing known", {}, "Untitled", ""},
        {"name never arrived", {"CALL 57 STATUS RINGING"}, "Untitled", ""},
        {"partner", {"CALL 57 STATUS RINGING", "CALL 57 PARTNER_DISPNAME Anna Berg"}, "Anna Berg", ""},
        {"Skypecast", {"CALL 57 STATUS RINGING", "CALL 57 SUBJECT Weekly+team++review+"}, "Skype Cast",
         "Weekly team  review "},
        {"Skypecast with listeners",
         {"CALL 57 SUBJECT Weekly+review", "CALL 57 CONF_PARTICIPANT 1 bob X Y Bob Stone",
          "CALL 57 CONF_PARTICIPANT 2 carl X Y Carl"},
         "Skype Cast", "Skype Cast Bob Stone Carl Weekly review"},
    };
    for (const Case& c : cases) {
        for (const char* notification : c.notifications)
            Skype(notification);
        // Filled beforehand, so that a title without a description is seen to clear the variable
        // and not to leave it alone.
        wxString description = "left over";
        EXPECT_EQ(skype->GetCallTitle(description), c.title) << c.what;
        EXPECT_EQ(description, c.description) << c.what;
        // Taken: the next recording starts from nothing.
        EXPECT_EQ(skype->GetCallTitle(description), "Untitled") << c.what;
        EXPECT_EQ(description, "") << c.what;
    }
}

// Takes the subject through a whole recorded call, where the table above asks for the title
// directly: here it is the recorder that calls GetCallTitle when it finishes.
TEST_F(CallTrackerTest, ASkypecastRecordingIsTitledSkypeCastWithTheSubjectAsDescription)
{
    CapturedLog log;
    Skype("CALL 63 STATUS RINGING");
    Skype("CALL 63 SUBJECT Tarnel+release+talk");
    EXPECT_TRUE(Logged(log, wxLOG_Message, "Skypecast subject for call id 63 is Tarnel release talk"));
    Skype("CALL 63 STATUS INPROGRESS");
    Skype("CALL 63 STATUS FINISHED");
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Skype Cast");
    EXPECT_EQ(recorder.saved[0].description, "Tarnel release talk");
}

// No recording ends with the first call, so nobody takes its name and subject through
// GetCallTitle. The tracker has to forget them when the call ends, or they would turn up in the
// title or description of call 60.
TEST_F(CallTrackerTest, AnOfferedCallThatEndsLeavesNothingForTheNextRecordingsTitle)
{
    settings.autoRecord = false;
    Skype("CALL 57 STATUS RINGING");
    Skype("CALL 57 PARTNER_DISPNAME Anna Berg");
    Skype("CALL 57 SUBJECT Weekly+review");
    Skype("CALL 57 STATUS INPROGRESS");
    Skype("CALL 57 STATUS FINISHED");
    EXPECT_TRUE(recorder.NewCalls().empty());

    settings.autoRecord = true;
    Skype("CALL 60 STATUS RINGING");
    Skype("CALL 60 PARTNER_DISPNAME Bob Stone");
    Skype("CALL 60 STATUS INPROGRESS");
    Skype("CALL 60 STATUS FINISHED");
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Bob Stone");
    EXPECT_EQ(recorder.saved[0].description, "");
}

// ---- Calls that fail ----

TEST_F(CallTrackerTest, AFailedOfferedCallLeavesNothingBehind)
{
    // The five passes share one link and one call id without a Restart. Each status must therefore
    // leave the tracker in a state where call 57 can ring and be offered anew.
    for (const char* status : {"MISSED", "REFUSED", "BUSY", "CANCELLED", "FAILED"}) {
        CapturedLog log;
        settings.autoRecord = false;
        Skype("CALL 57 STATUS RINGING");
        Skype("CALL 57 PARTNER_DISPNAME Anna Berg");
        Skype("CALL 57 SUBJECT Weekly+review");
        Skype("CALL 57 STATUS INPROGRESS");
        Forget();

        Skype(wxString("CALL 57 STATUS ") + status);
        EXPECT_TRUE(Logged(log, wxLOG_Message, wxString("Call failed with reason ") + status));
        EXPECT_EQ(uploads, Texts{"resume"}) << status;
        EXPECT_TRUE(recorder.NewCalls().empty()) << status;
        wxString description;
        EXPECT_EQ(skype->GetCallTitle(description), "Untitled") << status;
        EXPECT_EQ(description, "") << status;
        // The list is empty too: the user's start has no call to ask about.
        ASSERT_EQ(skype->StartRecordingByUser(), 0);
        EXPECT_EQ(Sent(), Texts{"#QMX PING"}) << status;
        // Ends the user's recording of this pass. If it ran on, the INPROGRESS of the next pass
        // would be hooked at once, as happens to a call that arrives while the user records,
        // instead of being offered.
        skype->StopRecording("");
    }
}

TEST_F(CallTrackerTest, ASecondCallMissedDuringARecordingLeavesTheRecordedCallAlone)
{
    // Call 57's name arrives only after the second call was missed.
    settings.autoRecord = true;
    Skype("CALL 57 STATUS RINGING");
    Skype("CALL 57 STATUS INPROGRESS");
    ASSERT_TRUE(skype->IsRecording());
    Forget();

    Skype("CALL 60 STATUS RINGING");
    // At this point the missed call has a name and the recorded one has none. The name has to go
    // away with call 60, or it would find its way into the title of call 57's recording.
    Skype("CALL 60 PARTNER_DISPNAME Carl Dahl");
    Skype("CALL 60 STATUS MISSED");
    EXPECT_TRUE(skype->IsRecording());
    EXPECT_TRUE(uploads.empty()) << "call 57 still runs";
    Skype("CALL 57 PARTNER_DISPNAME Anna Berg");

    // The recorded call's own end still stops the recording, titled with its partner.
    Skype("CALL 57 STATUS FINISHED");
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_FALSE(skype->IsRecording());
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
    EXPECT_EQ(uploads, Texts{"resume"});
}

TEST_F(CallTrackerTest, ARecordedCallThatFailsEndsItsRecording)
{
    // A failure in the middle of a recorded call is treated like its normal end: the recording is
    // finished and saved under the partner's name, not abandoned.
    RecordCall57();
    Skype("CALL 57 STATUS FAILED");
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_FALSE(skype->IsRecording());
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_FINISHED});
    EXPECT_FALSE(skype->GetDurationCheckTimer().IsRunning());
    EXPECT_FALSE(skype->GetLinkCheckTimer().IsRunning());
    EXPECT_EQ(uploads, Texts{"resume"});
}

// ---- The two watch timers ----

TEST_F(CallTrackerTest, AfterTwentyFiveUnansweredDurationChecksTheRecordingIsStopped)
{
    CapturedLog log;
    RecordCall57();
    const wxTimer& timer = skype->GetDurationCheckTimer();

    // Ten checks, then Skype reports a duration: the count starts again.
    for (int i = 0; i < 10; ++i)
        skype->OnDurationCheckTimer();
    EXPECT_EQ(Sent().size(), 10u);
    // Sets the count of unanswered checks back to zero. Without that the ten checks above would
    // still count, and the loop below would reach the threshold at its expiry 16 instead of
    // passing all 25.
    Skype("CALL 57 DURATION 42");
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(Sent().empty());

    for (int i = 1; i <= 25; ++i) {
        // The handler is called by hand, so no time has to pass. Each of these expiries asks for
        // the status once more and arms the one-shot timer again.
        skype->OnDurationCheckTimer();
        EXPECT_EQ(Sent(), Texts{"#QMX GET CALL 57 STATUS"}) << "expiry " << i;
        EXPECT_TRUE(timer.IsRunning()) << "expiry " << i;
    }
    EXPECT_TRUE(AppCommands().empty());

    skype->OnDurationCheckTimer();
    EXPECT_TRUE(Logged(log, wxLOG_Error, "duration check timer expiry threshold reached"));
    // The 26th expiry posts a stop command and does not end the recording itself. The receiver in
    // the test just collects commands, so StopRecording is called by hand below.
    EXPECT_EQ(AppCommands(), Commands{CMD_STOP_RECORDING});
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(timer.IsRunning());

    // The application's stop, then the next call: its check starts from zero.
    skype->StopRecording("");
    // The call is still in progress as far as the tracker knows, so its output has to go back to
    // the sound card. After a FINISHED no such command is sent.
    EXPECT_EQ(Sent(), Texts{"#QMX ALTER CALL 57 SET_OUTPUT SOUNDCARD=\"default\""});
    Skype("CALL 57 STATUS FINISHED");
    RecordCall57();
    skype->OnDurationCheckTimer();
    EXPECT_EQ(Sent(), Texts{"#QMX GET CALL 57 STATUS"});
    EXPECT_TRUE(AppCommands().empty());
}

// With no call there is no id to put into a status query, so the expiry ends in an error line and
// nothing goes to Skype.
TEST_F(CallTrackerTest, ADurationCheckWithoutAnyCallIdIsLogged)
{
    CapturedLog log;
    skype->OnDurationCheckTimer();
    EXPECT_TRUE(Logged(log, wxLOG_Error, "no last known call id found"));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CallTrackerTest, TheLinkCheckStopsARecordingThatReceivedNoAudio)
{
    struct Case {
        unsigned long bytes;
        bool stopped;
    };
    // Two outcomes of the same check: no byte received during the interval counts as a broken
    // link, while 3200 bytes leave the recording alone and post nothing.
    for (const Case c : {Case{0, true}, Case{3200, false}}) {
        RecordCall57();
        CapturedLog log;
        recorder.callBytes = c.bytes;
        skype->OnLinkCheckTimer();
        EXPECT_EQ(AppCommands(), c.stopped ? Commands{CMD_STOP_RECORDING} : Commands{}) << c.bytes;
        EXPECT_EQ(Logged(log, wxLOG_Error, "recording stopped, skype link error"), c.stopped) << c.bytes;
        // The check merely posts its stop, so the test ends the recording here. The FINISHED that
        // follows ends the call as well, which lets RecordCall57 use the same id in the next case.
        skype->StopRecording("");
        Skype("CALL 57 STATUS FINISHED");
    }
}

// ---- A call already running when the link attached ----

TEST_F(CallTrackerTest, TheFirstDurationOfARunningCallStartsOrOffersItsRecordingOnce)
{
    for (bool autoRecord : {true, false}) {
        SCOPED_TRACE(autoRecord ? "auto_record on" : "auto_record off");
        Restart();
        settings.autoRecord = autoRecord;

        // No STATUS comes before this. The duration of a call the tracker does not know yet is the
        // sign that it is already running, and it has to have the same effect as an INPROGRESS.
        Skype("CALL 57 DURATION 300");
        if (autoRecord) {
            EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
            EXPECT_EQ(Sent(), (Texts{kHook57[0], kHook57[1], "#QMX GET CALL 57 PARTNER_DISPNAME"}));
            EXPECT_TRUE(skype->IsRecording());
            EXPECT_EQ(notices.NewKinds(), Texts{"RecordingStarted"});
        } else {
            EXPECT_TRUE(recorder.NewCalls().empty());
            EXPECT_TRUE(Sent().empty());
            EXPECT_EQ(notices.NewKinds(), Texts{"RecordPrompt"});
        }

        // The call is known by now, so further durations must be harmless. A tracker that treated
        // each one as the first would hook or offer the call over and over.
        Skype("CALL 57 DURATION 301");
        Skype("CALL 57 DURATION 302");
        EXPECT_TRUE(recorder.NewCalls().empty());
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(notices.NewKinds().empty());

        if (!autoRecord) {
            // The offered call is the one the user's start asks about.
            ASSERT_EQ(skype->StartRecordingByUser(), 0);
            EXPECT_EQ(Sent(), (Texts{"#QMX GET CALL 57 STATUS", "#QMX PING"}));
        }
    }
}

// ---- Stopping ----

TEST_F(CallTrackerTest, AStopWithoutACallIdEndsWhateverIsRecorded)
{
    CapturedLog log;
    // Nothing recorded: the recorder is still told, and the toolbar.
    EXPECT_EQ(skype->StopRecording(""), 0);
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_FINISHED});
    EXPECT_TRUE(Sent().empty());

    // A recorded call: its ports are unhooked and the recording ends, though
    // the call goes on.
    RecordCall57();
    EXPECT_EQ(skype->StopRecording(""), 0);
    EXPECT_EQ(Sent(), Texts{"#QMX ALTER CALL 57 SET_OUTPUT SOUNDCARD=\"default\""});
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_FINISHED});
    EXPECT_TRUE(Logged(log, wxLOG_Message, "recording stopped for call id 57"));
    EXPECT_FALSE(skype->IsRecording());
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");

    // The call's later DURATION and FINISHED do not start or stop anything.
    Skype("CALL 57 DURATION 80");
    Skype("CALL 57 STATUS FINISHED");
    EXPECT_TRUE(recorder.NewCalls().empty());
    EXPECT_EQ(uploads, Texts{"resume"});
}

// A stop request that was still queued when its recording ended (an accept
// or a write that failed, a timer) names that recording: it must not end
// the next one. The user's stop (0) ends whatever runs.
TEST_F(CallTrackerTest, AStopRequestForARecordingThatHasEndedIsIgnored)
{
    RecordCall57();
    // Read while the recording runs. After the finish GetRecordingId gives 0, which OnStopRequest
    // would take for the user's stop.
    const unsigned first = recorder.GetRecordingId();
    Skype("CALL 57 STATUS FINISHED");
    Skype("CALL 58 STATUS INPROGRESS");
    ASSERT_TRUE(skype->IsRecording());
    ASSERT_NE(recorder.GetRecordingId(), first);
    Forget();

    // An ignored request returns 0 just as an obeyed one does, so it is the recorder's calls and
    // IsRecording that show the difference. Here the request names recording 1 while 2 is running.
    EXPECT_EQ(skype->OnStopRequest(first), 0);
    EXPECT_TRUE(recorder.NewCalls().empty());
    EXPECT_TRUE(skype->IsRecording());

    EXPECT_EQ(skype->OnStopRequest(recorder.GetRecordingId()), 0);
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    EXPECT_FALSE(skype->IsRecording());

    Skype("CALL 58 STATUS FINISHED");
    Skype("CALL 59 STATUS INPROGRESS");
    Forget();
    EXPECT_EQ(skype->OnStopRequest(0), 0);
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
}

// Skype quitting or dying mid-call takes its bus name with it: the
// recording ends at once (not after 25 duration checks) and is reported as a
// link error; the tray shows the lost connection; the next call after
// Skype is back is recorded.
TEST_F(CallTrackerTest, SkypeLeavingTheBusEndsTheRecordingAtOnceAsALinkError)
{
    skype->OnSkypeLeft();  // nothing recorded: nothing to end
    EXPECT_TRUE(recorder.NewCalls().empty());

    Attach();
    RecordCall57();
    skype->OnSkypeLeft();
    // The lost link is noted while the recording still runs. After the finish the recording is
    // closed, and the reason would come too late for it.
    EXPECT_EQ(recorder.NewCalls(), (Texts{"NoteLinkLost", "FinishRecording"}));
    EXPECT_EQ(ToolbarCommands(), Commands{CMD_RECORDING_FINISHED});
    EXPECT_FALSE(skype->IsRecording());
    EXPECT_FALSE(skype->IsConnected());
    EXPECT_FALSE(skype->GetDurationCheckTimer().IsRunning());
    EXPECT_FALSE(skype->GetLinkCheckTimer().IsRunning());
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");

    Attach();
    Skype("CALL 61 STATUS INPROGRESS");
    EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
    EXPECT_TRUE(skype->IsRecording());
}

// FinishRecording runs the hook before it returns, so the nested stop and start both meet a stop
// in progress. The nested stop returns 0 but must not reach the recorder again, and the nested
// start must not hook call 60; the single FinishRecording in the calls shows both.
TEST_F(CallTrackerTest, AStopAndAStartArrivingWhileAStopRunsAreRefused)
{
    CapturedLog log;
    RecordCall57();
    recorder.duringFinish = [this] {
        recorder.duringFinish = nullptr;
        EXPECT_EQ(skype->StopRecording(""), 0);
        Skype("CALL 60 STATUS INPROGRESS");
    };
    Skype("CALL 57 STATUS FINISHED");

    EXPECT_TRUE(Logged(log, wxLOG_Error, "stop recording already in progress"));
    EXPECT_TRUE(Logged(log, wxLOG_Error, "cannot start recording since stop recording is in progress"));
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
    ASSERT_EQ(recorder.saved.size(), 1u);
    EXPECT_EQ(recorder.saved[0].title, "Anna Berg");
    EXPECT_FALSE(skype->IsRecording());

    // The stop is over: call 60, still offered, is recorded on its next report.
    Skype("#QMX CALL 60 STATUS INPROGRESS");
    EXPECT_EQ(recorder.NewCalls(), kRecorderStart);
    EXPECT_TRUE(skype->IsRecording());
    EXPECT_EQ(skype->StopRecording(""), 0);
    EXPECT_EQ(recorder.NewCalls(), Texts{"FinishRecording"});
}

// ---- Starting fails ----

TEST_F(CallTrackerTest, EachFailingStepOfTheStartIsLoggedAndLeavesNothingRunning)
{
    // One failing step per case. recorderCalls and sent show how far the start came before the
    // failure and what was undone after it.
    struct Case {
        const char* what;
        // Run after Restart, which replaces the recorder and would wipe out a result set before
        // it.
        std::function<void()> arrange;
        Texts recorderCalls;
        Texts sent;
        std::vector<const char*> errors;
        Texts notices;
    };
    // An output command without a PORT, which gives the speaker back to the sound card. It is
    // expected from the moment the speaker command has been tried; when the microphone command
    // already fails, there is no output to give back.
    const std::string kDefault57 = "#QMX ALTER CALL 57 SET_OUTPUT SOUNDCARD=\"default\"";
    const Texts kStartAbandoned = {"InitializeSockets", "StartRecording(false)", "WaitForConnect",
                                   "AbandonRecording"};
    const Case cases[] = {
        {"sockets", [this] { recorder.initializeResult = -1; }, {"InitializeSockets", "AbandonRecording"}, {},
         {"InitializeSockets failed"}, {"EncoderFailure"}},
        {"microphone port", [this] { transport->sendResults = {-1}; }, {"InitializeSockets", "AbandonRecording"},
         {kHook57[0]}, {"sendSkypeMsg failed", "sendCaptureMicAlterCallCmd failed"}, {"EncoderFailure"}},
        {"speaker port", [this] { transport->sendResults = {0, -1}; }, {"InitializeSockets", "AbandonRecording"},
         {kHook57[0], kHook57[1], kDefault57}, {"sendOutputPortAlterCallCmd failed"}, {"EncoderFailure"}},
        {"recorder start", [this] { recorder.startResult = -1; },
         {"InitializeSockets", "StartRecording(false)", "AbandonRecording"}, {kHook57[0], kHook57[1], kDefault57},
         {"StartRecording failed"}, {"EncoderFailure"}},
        {"connection wait", [this] { recorder.waitResult = -1; }, kStartAbandoned,
         {kHook57[0], kHook57[1], kDefault57}, {"WaitForConnect failed"}, {"EncoderFailure"}},
        {"connection wait, and the unhook fails",
         [this] {
             recorder.waitResult = -1;
             // One result for each send, in order: both hook commands pass and the third send, the
             // unhook, fails. That failure is logged, but the recorder must still be abandoned.
             transport->sendResults = {0, 0, -1};
         },
         kStartAbandoned, {kHook57[0], kHook57[1], kDefault57}, {"sendDefaultAlterCallCmd failed", "WaitForConnect failed"},
         {"EncoderFailure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        c.arrange();
        CapturedLog log;
        Skype("CALL 57 STATUS INPROGRESS");

        EXPECT_EQ(recorder.NewCalls(), c.recorderCalls);
        // None of the lists holds a query for the partner's name, although it is unknown: that
        // query follows a start that succeeded.
        EXPECT_EQ(Sent(), c.sent);
        for (const char* error : c.errors)
            EXPECT_TRUE(Logged(log, wxLOG_Error, error)) << error;
        EXPECT_TRUE(Logged(log, wxLOG_Error, "startCallRecording failed"));
        EXPECT_EQ(notices.NewKinds(), c.notices);
        EXPECT_FALSE(skype->IsRecording());
        // IsRecording above asks the tracker, this asks the recorder. After a failed
        // WaitForConnect the recorder has already started, and only AbandonRecording brings this
        // back to false.
        EXPECT_FALSE(recorder.recording) << "the recorder was left recording";
        EXPECT_TRUE(ToolbarCommands().empty());
        EXPECT_FALSE(skype->GetDurationCheckTimer().IsRunning());
        EXPECT_FALSE(skype->GetLinkCheckTimer().IsRunning());
    }
}

// A missing recorder fails at the first step, with the same error line as sockets that cannot be
// opened, so no command has gone out and there is nothing to undo. The user's start reports -1.
TEST_F(CallTrackerTest, WithoutARecorderACallIsNotHooked)
{
    CapturedLog log;
    skype->SetRecorder(nullptr);
    Skype("CALL 57 STATUS INPROGRESS");
    EXPECT_TRUE(Logged(log, wxLOG_Error, "InitializeSockets failed"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(skype->IsRecording());
    EXPECT_EQ(skype->StartRecordingByUser(), -1);
}

// ---- Whatever Skype sends ----

TEST_F(CallTrackerTest, CountsThatAreNotSaneAskForNobody)
{
    RecordCall57();
    // Refused one by one: letters, a trailing letter, a negative number, zero, hexadecimal
    // notation, a value beyond the range of the integer types, a readable but absurd number, and a
    // blank. Without an upper limit the 2000000 would send two million queries.
    for (const char* count : {"abc", "3x", "-4", "0", "0x10", "99999999999999999999999", "2000000", " "}) {
        Skype(wxString("CALL 57 CONF_PARTICIPANTS_COUNT ") + count);
        EXPECT_TRUE(Sent().empty()) << count;
    }
    // The refused counts must not have moved the number of participants already asked for: the
    // first sensible count still begins with participant 0.
    Skype("CALL 57 CONF_PARTICIPANTS_COUNT 1");
    EXPECT_EQ(Sent(), Texts{"#QMX GET CALL 57 CONF_PARTICIPANT 0"});
}

// A long walk through notifications made of real and odd pieces, with the
// recorder failing now and then: nothing may crash (the sanitizer builds
// watch memory), every command stays one well-formed text, and the link
// check never runs without a recording.
TEST_F(CallTrackerTest, AnyNotificationSequenceKeepsTheTrackerConsistent)
{
    // Two ordinary ids let calls overlap during the walk. The others are zero, empty, very long
    // and not ASCII.
    const char* ids[] = {"57", "60", "0", "", "999999999999", "ä"};
    const char* properties[] = {"STATUS", "PARTNER_DISPNAME", "SUBJECT", "CONF_PARTICIPANTS_COUNT",
                                "CONF_PARTICIPANT", "DURATION", "TYPE", "VIDEO_STATUS", "PARTNER_HANDLE"};
    // Some of the contacts the walk meets have rules.
    settings.rules = {{"a", ContactRule::Never}, {"b", ContactRule::Ask}, {"Anna", ContactRule::Always}};
    // The two long values fit CONF_PARTICIPANT and carry the handles a and b, which meet the Never
    // and Ask rules above. Paired with the other properties the same texts are nonsense, which is
    // wanted here.
    const char* values[] = {"RINGING", "INPROGRESS", "FINISHED", "ONHOLD", "MISSED", "FAILED", "REFUSED",
                            "2", "7", "-1", "0 a b c Anna", "1 b c d Bob Stone", "x+y", "", "INCOMING_P2P",
                            "1001", "   "};
    CapturedLog quiet;  // the walk logs a lot; only the outcome counts here
    // A fixed seed, so the same build takes the same walk on each run and a failing step can be
    // repeated.
    unsigned seed = 12345;
    // A linear congruential generator whose unsigned arithmetic wraps by definition. The upper
    // bits are used because the lowest bits of such a generator repeat after a short cycle.
    auto next = [&seed](size_t n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 16) % n);
    };
    for (int step = 0; step < 4000; ++step) {
        recorder.initializeResult = next(10) == 0 ? -1 : 0;
        recorder.waitResult = next(10) == 0 ? -1 : 0;
        // 6, 9 and 17 are the lengths of ids, properties and values. They have to change together
        // with the arrays: a larger number would read past the end, a smaller one would leave the
        // last entries out.
        const wxString message = wxString::Format("CALL %s %s %s", wxString::FromUTF8(ids[next(6)]),
                                                  properties[next(9)], values[next(17)]);
        Skype(message);
        // Four of the twenty values do something, so about one step in five adds a stop, a user's
        // start or a timer expiry to the notification.
        switch (next(20)) {
        case 0: skype->StopRecording(""); break;
        case 1: skype->StartRecordingByUser(); break;
        case 2: skype->OnDurationCheckTimer(); break;
        case 3: skype->OnLinkCheckTimer(); break;
        default: break;
        }
        const Texts sent = Sent();
        // A single count can ask for many participants at once, so the bound per step is high. It
        // is there to catch a count that is obeyed without limit.
        ASSERT_LE(sent.size(), 1010u) << message;
        for (const std::string& text : sent) {
            // rfind at position 0 tests for the beginning of the text. Sent() has removed the
            // closing NUL, so one found by the next check lies inside the command and would cut it
            // short.
            ASSERT_EQ(text.rfind("#QMX ", 0), 0u) << message;
            ASSERT_EQ(text.find('\0'), std::string::npos) << message;
        }
        // Checked in one direction: without a recording the timer must not run. A recording whose
        // timer has stopped is allowed.
        if (!skype->IsRecording()) {
            ASSERT_FALSE(skype->GetLinkCheckTimer().IsRunning()) << message;
        }
    }
}

}  // namespace

// ---- Recording rules per contact ----

const char* const kAnnaAsParticipant = "#QMX CALL 70 CONF_PARTICIPANT 0 anna.berg INCOMING_P2P INPROGRESS Anna Berg";
// The handle, carl.lind, is what the rules go by; the name at the end is what the stop reason
// shows. Both texts name call 70, so a test that uses them has to give its call that id.
const char* const kCarlAsParticipant = "#QMX CALL 70 CONF_PARTICIPANT 1 carl.lind INCOMING_P2P INPROGRESS Carl Lind";

// A contact's rule decides over auto_record, a contact without one follows
// it, and a conference takes the most careful rule of its contacts (never
// over ask over always), also of a participant only known once the
// recording runs. What the user sees: a recording (named after its
// partner, who goes with the record), a prompt naming the partner, or
// nothing at all but one log line.
TEST_F(CallTrackerTest, TheContactsRulesDecideWhetherACallIsRecordedOfferedOrLeftAlone)
{
    enum Outcome { Recorded, Offered, LeftAlone, StoppedWhenCarlJoined };
    using Rules = std::map<wxString, ContactRule>;
    struct Case {
        const char* what;
        bool autoRecord;
        Rules rules;
        bool conference;        // Carl Lind joins Anna Berg's call once it is in progress
        bool handleComesLast;   // Skype names the partner after the participants
        Outcome outcome;
    };
    const auto always = ContactRule::Always, ask = ContactRule::Ask, never = ContactRule::Never;
    // A contact without a rule counts as always when auto_record is on and as ask when it is off.
    // So an always partner with such a participant is recorded in the first case, and offered in
    // the second when both are known before the decision, because ask outweighs always.
    const Case cases[] = {
        {"no rule at all, auto_record on", true, {}, false, false, Recorded},
        {"no rule at all, auto_record off", false, {}, false, false, Offered},
        {"a rule for someone else only, auto_record off", false, {{"carl.lind", always}}, false, false, Offered},
        {"always, with auto_record off", false, {{"anna.berg", always}}, false, false, Recorded},
        {"ask, with auto_record on", true, {{"anna.berg", ask}}, false, false, Offered},
        {"never, with auto_record on", true, {{"anna.berg", never}}, false, false, LeftAlone},
        {"conference: always and a participant without rule, auto_record on", true, {{"anna.berg", always}},
         true, false, Recorded},
        {"conference: always and never joining during the recording", false,
         {{"anna.berg", always}, {"carl.lind", never}}, true, false, StoppedWhenCarlJoined},
        {"conference: never joining during the recording, the rule's handle in another case", true,
         {{"Carl.Lind", never}}, true, false, StoppedWhenCarlJoined},
        {"conference: always and ask, known before the decision", true,
         {{"anna.berg", always}, {"carl.lind", ask}}, true, true, Offered},
        {"conference: always and a participant without rule, auto_record off, known before", false,
         {{"anna.berg", always}}, true, true, Offered},
        {"conference: ask and never, known before the decision", true, {{"anna.berg", ask}, {"carl.lind", never}},
         true, true, LeftAlone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        settings.autoRecord = c.autoRecord;
        settings.rules = c.rules;
        // Emptied for each case, because the checks below compare the whole list of partners and
        // look up a contact that an earlier case has already stored.
        settings.recordedPartners.clear();
        settings.contactsSeen.clear();
        CapturedLog log;
        Skype("CALL 70 STATUS RINGING");
        Skype("#QMX CALL 70 PARTNER_DISPNAME Anna Berg");
        // Decides when the rules are weighed. With the handle known, INPROGRESS settles the matter
        // on the partner alone and a participant can only stop the recording later. Held back
        // until after the participants, the handle lets all their rules count in one decision.
        if (!c.handleComesLast)
            Skype("#QMX CALL 70 PARTNER_HANDLE anna.berg");
        Skype("CALL 70 STATUS INPROGRESS");
        if (c.conference) {
            Skype("CALL 70 CONF_PARTICIPANTS_COUNT 2");
            Skype(kAnnaAsParticipant);
            Skype(kCarlAsParticipant);
        }
        if (c.handleComesLast)
            Skype("#QMX CALL 70 PARTNER_HANDLE anna.berg");
        Skype("CALL 70 STATUS FINISHED");

        // Notices() gives the text and title of each entry, which the Offered case needs;
        // NewKinds() would give the kinds alone.
        std::vector<RecordingNotifier::Notice> prompts;
        for (const auto& notice : notices.Notices())
            if (notice.kind == "RecordPrompt")
                prompts.push_back(notice);
        int leftAloneLines = 0;
        for (const auto& line : log.Lines())
            leftAloneLines += line.text.Contains("is not recorded: ");
        // Looks through all calls of the case, so a recording that was begun and dropped again
        // counts as hooked too.
        const bool hooked = std::count(recorder.calls.begin(), recorder.calls.end(), "InitializeSockets") > 0;
        switch (c.outcome) {
        case Recorded:
            ASSERT_EQ(recorder.saved.size(), 1u);
            EXPECT_EQ(recorder.saved[0].title, c.conference ? "Conference Call" : "Anna Berg");
            EXPECT_TRUE(prompts.empty());
            // The whole list is compared: exactly one pair of handle and name, also for the
            // conference, where the other participant is not stored with the record.
            EXPECT_EQ(settings.recordedPartners,
                      (std::vector<std::pair<wxString, wxString>>{{"anna.berg", "Anna Berg"}}));
            break;
        case Offered:
            EXPECT_FALSE(hooked);
            ASSERT_EQ(prompts.size(), 1u);
            // The prompt carries the handle as its text and the display name as its title.
            EXPECT_EQ(prompts[0].text, "anna.berg");
            EXPECT_EQ(prompts[0].title, "Anna Berg");
            EXPECT_EQ(leftAloneLines, 0);
            break;
        case LeftAlone:
            EXPECT_FALSE(hooked);
            EXPECT_TRUE(recorder.saved.empty());
            EXPECT_TRUE(prompts.empty());
            // Exactly one line, although the call goes on to send more notifications after the
            // decision.
            EXPECT_EQ(leftAloneLines, 1);
            EXPECT_FALSE(skype->IsRecording());
            break;
        case StoppedWhenCarlJoined:
            // The recording ends where Carl joined: what came before is
            // kept, its ports go back to the sound card, the notice says why.
            ASSERT_EQ(recorder.saved.size(), 1u);
            EXPECT_EQ(recorder.saved[0].stopReason, "Recording stopped: Carl Lind is never recorded");
            EXPECT_EQ(recorder.saved[0].title, "Anna Berg") << "Carl is not in what was recorded";
            EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "AbandonRecording"), 0);
            {
                // SentTexts keeps the closing NUL, hence WithNul around the expected command. The
                // count of one means that the port was given back at the stop and not again when
                // the call finished.
                const std::vector<std::string> sent = transport->SentTexts();
                EXPECT_EQ(std::count(sent.begin(), sent.end(),
                                     WithNul("#QMX ALTER CALL 70 SET_OUTPUT SOUNDCARD=\"default\"")),
                          1);
            }
            EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "InitializeSockets"), 1)
                << "the rest of the call is not recorded again";
            EXPECT_FALSE(skype->IsRecording());
            break;
        }
        // Skype's handle and name of the contacts go to their rules.
        EXPECT_EQ(settings.contactsSeen["anna.berg"], "Anna Berg");
    }
}

// A participant who is never recorded joins a recording that no rule may
// end: one the user started (it then took the call over), or one that
// began before the participant's rule was set. The recording goes on to
// the call's end, whole.
TEST_F(CallTrackerTest, ARecordingTheUserStartedOrBegunBeforeTheRuleGoesOnWhenANeverContactJoins)
{
    struct Case {
        const char* what;
        bool userStarts;
        bool ruleSetDuringTheCall;
    };
    const Case cases[] = {
        {"the user's own start", true, false},
        {"the rule set during the call", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        settings.autoRecord = true;
        settings.rules = {{"anna.berg", ContactRule::Always}};
        // In the first case the rule is there before the call and would stop an automatic
        // recording, as the table above shows; what keeps this one going is that the user started
        // it. In the second case the recording begins without the rule.
        if (!c.ruleSetDuringTheCall)
            settings.rules["carl.lind"] = ContactRule::Never;
        // Comes before any call is known, so this recording takes the sound card until INPROGRESS
        // hooks call 70 into it.
        if (c.userStarts)
            ASSERT_EQ(skype->StartRecordingByUser(), 0);
        Skype("CALL 70 STATUS RINGING");
        Skype("#QMX CALL 70 PARTNER_DISPNAME Anna Berg");
        Skype("#QMX CALL 70 PARTNER_HANDLE anna.berg");
        Skype("CALL 70 STATUS INPROGRESS");
        // Has to hold before the rule is set below. A rule present earlier would be part of the
        // decision about the call and not a change during it.
        ASSERT_TRUE(skype->IsRecording());
        if (c.ruleSetDuringTheCall)
            settings.rules["carl.lind"] = ContactRule::Never;
        Skype("CALL 70 CONF_PARTICIPANTS_COUNT 2");
        Skype(kAnnaAsParticipant);
        Skype(kCarlAsParticipant);
        EXPECT_TRUE(skype->IsRecording());
        Skype("CALL 70 STATUS FINISHED");

        ASSERT_EQ(recorder.saved.size(), 1u);
        // No reason and a single saved entry together show that the recording ran until FINISHED
        // and was not stopped and begun again.
        EXPECT_EQ(recorder.saved[0].stopReason, "");
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "AbandonRecording"), 0);
    }
}

// The rule is read when a call begins: changed during a call it changes
// nothing of that call, and the next call follows it.
TEST_F(CallTrackerTest, ARuleChangedDuringACallAppliesToTheNextCall)
{
    struct Case {
        const char* what;
        ContactRule before;
        ContactRule after;
        bool firstRecorded;
        bool secondRecorded;
    };
    const Case cases[] = {
        {"never, then always", ContactRule::Never, ContactRule::Always, false, true},
        {"always, then never", ContactRule::Always, ContactRule::Never, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // With auto_record off a call without a rule would be offered. That no prompt appears in
        // the end therefore shows that a rule decided both calls.
        settings.autoRecord = false;
        settings.rules = {{"anna.berg", c.before}};
        for (const char* id : {"71", "72"}) {
            const wxString call(id);
            Skype("CALL " + call + " STATUS RINGING");
            Skype("#QMX CALL " + call + " PARTNER_DISPNAME Anna Berg");
            Skype("#QMX CALL " + call + " PARTNER_HANDLE anna.berg");
            Skype("CALL " + call + " STATUS INPROGRESS");
            // Durations and repeated status reports are what could start a recording late or
            // restart it. They come on both sides of the rule change, so a tracker that read the
            // rule again would give itself away.
            Skype("CALL " + call + " DURATION 1");
            if (call == "71")
                settings.rules["anna.berg"] = c.after;
            Skype("CALL " + call + " DURATION 2");
            Skype("#QMX CALL " + call + " STATUS INPROGRESS");
            Skype("CALL " + call + " STATUS FINISHED");
            // saved adds up over both calls. Never, then always expects 0 after call 71 and 1
            // after call 72; always, then never expects 1 after both.
            const size_t expected = (c.firstRecorded ? 1 : 0) + (call == "72" && c.secondRecorded ? 1 : 0);
            EXPECT_EQ(recorder.saved.size(), expected) << "after call " << id;
        }
        const Texts kinds = notices.NewKinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "RecordPrompt"), 0);
    }
}
