// The recording toolbar: its tools and status strip through a recording's
// life, the level meters, the commands its tools post, and its close box.
#include <memory>

#include <gtest/gtest.h>
#include <wx/html/htmlwin.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "app/web_access.h"
#include "gui/gui_test_support.h"
#include "recording/audio_levels.h"
#include "support/test_support.h"
#include "ui/ctrl_win.h"
#include "ui/ctrl_win_status_bar.h"
#include "ui/led.h"
#include "ui/tray_icon.h"

namespace {

using Received = CommandReceiver::Received;

class CtrlWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxSetEnv("TARNEL_SERVICE_URL", "http://service.test");
        appcmd::SetApplicationTarget(m_app.Target());
        // Peaks an earlier test left are not this test's.
        AudioLevels::Shared().Take(AudioLevels::kSpeaker);
        AudioLevels::Shared().Take(AudioLevels::kMicrophone);
        // The toolbar drives the tray icon's blinking through the notifier.
        m_tray = std::make_unique<QMXTaskBarIcon>();
        notify::SetNotifier(m_tray.get());

        CtrlWinHost host;
        host.settings = m_settings.Access();
        host.openLink = [this](const wxString& url) { m_opened.push_back(url); };
        const ScreenLayout layout{wxRect(0, 0, 1024, 768), wxRect(0, 0, 1024, 738), kEdgeBottom};
        m_win = new QMXCtrlWin(host, &layout);
    }
    void TearDown() override
    {
        m_win->Destroy();
        guitest::Flush();
        notify::SetNotifier(nullptr);
        m_tray.reset();
        appcmd::SetApplicationTarget(nullptr);
        wxUnsetEnv("TARNEL_SERVICE_URL");
    }

    // Posted as any thread would, and handled by the toolbar.
    void Post(wxEventType type, int value = 0, const wxString& text = wxString())
    {
        appcmd::Post(type, text, value);
        guitest::Flush();
    }

    std::vector<bool> Tools() const
    {
        wxToolBar* tools = m_win->GetToolBar();
        return {tools->GetToolEnabled(6000), tools->GetToolEnabled(6001), tools->GetToolEnabled(6002)};
    }

    int Lit(bool speaker) const
    {
        int lit = 0;
        for (int i = 0; i < 4; ++i) {
            wxLed* led = speaker ? m_win->SpeakerLed(i) : m_win->MicLed(i);
            if (led->GetCurrentColour() == "00FF00")
                ++lit;
        }
        return lit;
    }

    bool AllWhite() const { return Lit(true) == 0 && Lit(false) == 0; }

    guitest::Commands m_app;
    guitest::FakeSettings m_settings;
    std::unique_ptr<QMXTaskBarIcon> m_tray;
    std::vector<wxString> m_opened;
    QMXCtrlWin* m_win = nullptr;
};

TEST_F(CtrlWinTest, StartsHiddenIdleAndWaitingForSkype)
{
    EXPECT_FALSE(m_win->IsShown());
    EXPECT_EQ(m_win->GetTitle(), "Tarnel Toolbar");
    EXPECT_EQ(m_win->GetPosition(), wxPoint(1024 - 236, 768 - 191 - 30));
    EXPECT_EQ(m_win->GetClientSize(), wxSize(196, 25));
    EXPECT_EQ(Tools(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(m_win->GetStatus(),
              "Waiting for Skype connection. <a href='http://service.test/blog/2008/07/"
              "waiting-for-skype-connection/'>More</a>.");
    EXPECT_TRUE(AllWhite());

    wxToolBar* tools = m_win->GetToolBar();
    ASSERT_EQ(tools->GetToolsCount(), 5u);
    const struct {
        int id;
        const char* label;
        const char* help;
    } expected[] = {{6000, "Start", "Start Recording"},
                    {6001, "Pause", "Pause Recording"},
                    {6002, "Stop", "Stop Recording"},
                    {6003, "Browser", "Tarnel Browser"},
                    {6004, "Folder", "Recordings Folder"}};
    for (size_t i = 0; i < 5; ++i) {
        const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
        EXPECT_EQ(tool->GetId(), expected[i].id);
        EXPECT_EQ(tool->GetLabel(), expected[i].label);
        EXPECT_EQ(tool->GetShortHelp(), expected[i].help);
        EXPECT_TRUE(tool->GetLongHelp().empty());
    }
}

TEST_F(CtrlWinTest, FollowsARecordingThroughItsStates)
{
    const wxString key = "#k=" + webaccess::AccessKey();
    const wxString notes = "<a href='http://127.0.0.1:8123/local/stats.php?v=1.3.0.0&p=8123&bui=1" + key + "'>";
    struct Step {
        wxEventType event;
        std::vector<bool> tools;   // start, pause, stop
        wxString status;
        bool recording;
        bool blinking;
    };
    const Step steps[] = {
        {CMD_RECORDING_STARTED, {false, true, true}, "Recording in progress. " + notes + "Add Notes</a>.", true, true},
        // Stop stays enabled while paused.
        {CMD_RECORDING_PAUSED, {true, false, true}, "Recording paused. " + notes + "Stats/Notes</a>.", false, false},
        {CMD_RECORDING_STARTED, {false, true, true}, "Recording in progress. " + notes + "Add Notes</a>.", true, true},
        // Finishing clears the recording flag: the meters stop being read.
        {CMD_RECORDING_FINISHED, {true, false, false},
         "Recording finished. <a href='http://127.0.0.1:8123/local/records.php?v=1.3.0.0&p=8123" + key + "'>Open</a>.",
         false, false},
    };
    for (const Step& step : steps) {
        Post(step.event);
        EXPECT_EQ(Tools(), step.tools);
        EXPECT_EQ(m_win->GetStatus(), step.status);
        EXPECT_EQ(m_win->IsRecording(), step.recording);
        EXPECT_EQ(m_tray->IsBlinking(), step.blinking);
    }
    // Paused right after a stop: the stop tool keeps its state.
    Post(CMD_RECORDING_PAUSED);
    EXPECT_EQ(Tools(), (std::vector<bool>{true, false, false}));
}

// Where calls come from, unless a recording's state is in the strip.
TEST_F(CtrlWinTest, StatusStripNamesTheCallSourceWhileNothingIsRecorded)
{
    const wxString waiting =
        "Waiting for Skype connection. <a href='http://service.test/blog/2008/07/waiting-for-skype-connection/'>More</a>.";
    m_win->ShowCallSource(CallSource::SoundServer);
    EXPECT_EQ(m_win->GetStatus(), "Ready to record calls.");
    m_win->ShowCallSource(CallSource::None);
    EXPECT_EQ(m_win->GetStatus(), waiting);

    // Skype's ready line comes from the Skype link and stays.
    Post(CMD_TOOLBAR_STATUS, 0, "Ready to record. <a href='http://service.test/local/demo.php'>Test</a>.");
    m_win->ShowCallSource(CallSource::Skype);
    EXPECT_EQ(m_win->GetStatus(), "Ready to record. <a href='http://service.test/local/demo.php'>Test</a>.");

    for (wxEventType state : {CMD_RECORDING_STARTED, CMD_RECORDING_PAUSED}) {
        Post(state);
        const wxString shown = m_win->GetStatus();
        m_win->ShowCallSource(CallSource::SoundServer);
        EXPECT_EQ(m_win->GetStatus(), shown);
    }
    Post(CMD_RECORDING_FINISHED);
    m_win->ShowCallSource(CallSource::SoundServer);
    EXPECT_EQ(m_win->GetStatus(), "Ready to record calls.");
}

TEST_F(CtrlWinTest, StatusStripShowsTheTextAsHtml)
{
    Post(CMD_TOOLBAR_STATUS, 0, "Ready to record. <a href='http://service.test/local/demo.php'>Test</a>.");
    EXPECT_EQ(m_win->GetStatus(), "Ready to record. <a href='http://service.test/local/demo.php'>Test</a>.");
    const wxString shown = m_win->GetStrip()->HtmlView()->ToText();
    EXPECT_TRUE(shown.Contains("Ready to record. Test."));
    EXPECT_FALSE(shown.Contains("<a"));

    // Plain status texts (tool help) never replace the strip.
    m_win->SetStatusText("Start Recording");
    m_win->GetStrip()->SetStatusText("Start Recording");
    EXPECT_TRUE(m_win->GetStrip()->HtmlView()->ToText().Contains("Ready to record. Test."));

    m_win->GetStrip()->HtmlView()->OnHTMLLinkClicked(wxHtmlLinkInfo("http://service.test/local/demo.php"));
    EXPECT_EQ(m_opened, std::vector<wxString>{"http://service.test/local/demo.php"});
}

TEST_F(CtrlWinTest, LevelsLightSegmentsAboveTheirThresholds)
{
    Post(CMD_RECORDING_STARTED);
    struct Case {
        int level;
        int lit;
    } const cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {13, 3}, {32, 3}, {33, 4}, {128, 4}};
    auto now = QMXCtrlWin::MeterClock::now();
    for (const Case& c : cases) {
        for (bool speaker : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "level " << c.level << (speaker ? " speaker" : " mic"));
            now += std::chrono::milliseconds(100);  // the last case's segments have had their time
            m_win->ReadMeters(now);
            ASSERT_TRUE(AllWhite());
            AudioLevels::Shared().Note(speaker ? AudioLevels::kSpeaker : AudioLevels::kMicrophone, c.level);
            m_win->ReadMeters(now);
            EXPECT_EQ(Lit(speaker), c.lit);
            EXPECT_EQ(Lit(!speaker), 0);
            // The lit ones are the first ones.
            for (int i = 0; i < c.lit; ++i)
                EXPECT_EQ((speaker ? m_win->SpeakerLed(i) : m_win->MicLed(i))->GetCurrentColour(), "00FF00");
        }
    }
    // Each goes white again at the first read 50 ms after it was lit.
    m_win->ReadMeters(now + std::chrono::milliseconds(49));
    EXPECT_FALSE(AllWhite());
    m_win->ReadMeters(now + std::chrono::milliseconds(50));
    EXPECT_TRUE(AllWhite());
}

// The meters are read 12.5 times a second, not once per 10 ms block: a loud
// block between two reads must still light its meter, though quieter blocks
// came after it, and stay lit across the next read; reads with nothing new
// let it go white after 50 ms.
TEST_F(CtrlWinTest, AMeterShowsTheLoudestBlockSinceTheLastRead)
{
    Post(CMD_RECORDING_STARTED);
    AudioLevels& levels = AudioLevels::Shared();
    for (int peak : {20, 128, 126, 3})
        levels.Note(AudioLevels::kSpeaker, peak);
    levels.Note(AudioLevels::kMicrophone, 10);
    levels.Note(AudioLevels::kMicrophone, 0);
    const auto read = QMXCtrlWin::MeterClock::now();
    m_win->ReadMeters(read);
    EXPECT_EQ(Lit(true), 4);
    EXPECT_EQ(Lit(false), 2);

    m_win->ReadMeters(read + std::chrono::milliseconds(40));
    EXPECT_EQ(Lit(true), 4);
    m_win->ReadMeters(read + std::chrono::milliseconds(80));
    EXPECT_TRUE(AllWhite());
}

TEST_F(CtrlWinTest, LevelsAreIgnoredUnlessRecording)
{
    auto noteLoud = [] {
        AudioLevels::Shared().Note(AudioLevels::kSpeaker, 128);
        AudioLevels::Shared().Note(AudioLevels::kMicrophone, 128);
    };
    noteLoud();
    m_win->ReadMeters();
    EXPECT_TRUE(AllWhite());

    Post(CMD_RECORDING_STARTED);
    Post(CMD_RECORDING_PAUSED);
    noteLoud();
    m_win->ReadMeters();
    EXPECT_TRUE(AllWhite());

    // Nor is what was noted while paused shown when the recording resumes.
    noteLoud();
    m_win->Show();
    Post(CMD_RECORDING_STARTED);
    m_win->ReadMeters();
    EXPECT_TRUE(AllWhite());
}

// The GUI thread is woken for the meters only while a recording runs and
// the toolbar is on screen.
TEST_F(CtrlWinTest, TheMetersAreReadOnlyWhileRecordingAndShown)
{
    EXPECT_FALSE(m_win->MetersRunning());
    Post(CMD_RECORDING_STARTED);
    EXPECT_FALSE(m_win->MetersRunning()) << "hidden";
    m_win->Show();
    guitest::Flush();
    EXPECT_TRUE(m_win->MetersRunning());
    m_win->Hide();
    guitest::Flush();
    EXPECT_FALSE(m_win->MetersRunning());
    m_win->Show();
    guitest::Flush();
    Post(CMD_RECORDING_PAUSED);
    EXPECT_FALSE(m_win->MetersRunning());
    Post(CMD_RECORDING_STARTED);
    EXPECT_TRUE(m_win->MetersRunning());
    Post(CMD_RECORDING_FINISHED);
    EXPECT_FALSE(m_win->MetersRunning());
}

TEST_F(CtrlWinTest, ToolsPostTheirCommands)
{
    struct Case {
        int id;
        wxEventType command;
        const char* logged;
    } const cases[] = {
        {6000, CMD_START_RECORDING, "sent start recording cmd"},
        {6001, CMD_PAUSE_RECORDING, "sent pause recording cmd"},
        {6002, CMD_STOP_RECORDING, "sent stop recording cmd"},
        {6003, CMD_OPEN_BROWSER, "sent open browser cmd"},
        {6004, CMD_OPEN_FOLDER, "sent open folder cmd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        testsupport::CapturedLog log;
        wxCommandEvent click(wxEVT_TOOL, c.id);
        m_win->GetToolBar()->ProcessWindowEvent(click);
        const auto commands = m_app.Take();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].type, c.command);
        EXPECT_TRUE(commands[0].text.empty());
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, wxLOG_Message);
        EXPECT_EQ(lines[0].text, c.logged);
    }
}

TEST_F(CtrlWinTest, CloseBoxOnlyHides)
{
    m_win->Show();
    guitest::Flush();  // on screen before the user can reach its close box
    EXPECT_FALSE(m_win->Close());
    guitest::Flush();
    EXPECT_FALSE(m_win->IsShown());
    EXPECT_FALSE(m_win->IsBeingDeleted());
    // Still the toolbar target: it keeps following the recording, and stays
    // out of sight until the user asks for it.
    Post(CMD_RECORDING_STARTED);
    EXPECT_TRUE(m_win->IsRecording());
    guitest::Flush();
    EXPECT_FALSE(m_win->IsShown());
}

TEST_F(CtrlWinTest, MetersSitBelowTheToolsInOneRow)
{
    m_win->Show();
    guitest::Flush();
    const wxRect client(wxPoint(0, 0), m_win->GetClientSize());
    for (int i = 0; i < 4; ++i) {
        for (wxLed* led : {m_win->SpeakerLed(i), m_win->MicLed(i)}) {
            EXPECT_EQ(led->GetSize(), wxSize(17, 17));
            EXPECT_TRUE(client.Contains(led->GetRect())) << i;
        }
        if (i > 0) {
            // Segments join without gaps, on one line.
            EXPECT_EQ(m_win->SpeakerLed(i)->GetPosition().x, m_win->SpeakerLed(i - 1)->GetRect().GetRight() + 1);
            EXPECT_EQ(m_win->SpeakerLed(i)->GetPosition().y, m_win->SpeakerLed(0)->GetPosition().y);
        }
    }
    EXPECT_GT(m_win->MicLed(0)->GetPosition().x, m_win->SpeakerLed(3)->GetRect().GetRight());
}

}  // namespace
