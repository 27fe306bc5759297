// The tray icon: its menu in each state, what each choice and each popup link
// does, every notice with notifications on and off, the notices from other
// threads, and the status picture with its blinking.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/app_commands.h"
#include "app/web_access.h"
#include "gui/gui_test_support.h"
#include "support/test_support.h"
#include "ui/embedded_image.h"
#include "ui/html_win.h"
#include "ui/memory_files.h"
#include "ui/modal_windows.h"
#include "ui/tray_icon.h"

namespace {

using Received = CommandReceiver::Received;

// Exposes the blink step so a test can run it without waiting a second.
class TestTrayIcon : public QMXTaskBarIcon {
public:
    using QMXTaskBarIcon::QMXTaskBarIcon;
    // Hands a hand-made timer event straight to the handler, without the event loop. Each call is
    // therefore exactly one step, and it has taken effect when the call returns.
    void BlinkStep()
    {
        wxTimerEvent tick(BlinkTimer());
        OnBlinkTimer(tick);
    }
};

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The support link in the major error notice is expected to start with this address, so it
        // has to be set before an icon builds any text.
        wxSetEnv("TARNEL_SERVICE_URL", "http://service.test");
        appcmd::SetApplicationTarget(m_app.Target());
        appcmd::SetToolbarTarget(m_toolbar.Target());
    }
    void TearDown() override
    {
        // The icon goes first because its host's lambdas point into this fixture, and while it
        // lives it could still post to the two targets that are cleared next.
        m_icon.reset();
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
        wxUnsetEnv("TARNEL_SERVICE_URL");
        guitest::Flush();
    }

    // The lambdas capture the fixture, not the values, so they read the fields at the moment the
    // icon asks. A field changed after the icon was built is seen at its next question. It also
    // means that an icon built from this host must not outlive the fixture.
    TrayIconHost Host()
    {
        TrayIconHost host;
        host.settings = m_settings.Access();
        host.isConnected = [this] { return m_connected; };
        host.soundServerAnswers = [this] { return m_soundServer; };
        host.isRecording = [this] { return m_recording; };
        host.isUploading = [this] { return m_uploading; };
        host.isUploadPaused = [this] { return m_uploadPaused; };
        host.toggleUploadPause = [this] { ++m_toggles; };
        host.lastMessage = [this] { return m_lastMessage; };
        host.updateAvailable = [this] { return m_updateAvailable; };
        host.installerPath = [this] { return m_installer; };
        // Stands for a start that checks the installer first. Unless m_authentic is set it returns
        // -1 and records nothing, so m_started holds just the accepted starts.
        host.startInstaller = [this](const wxString& path) {
            if (!m_authentic)
                return -1;
            m_started.push_back(path);
            return 0;
        };
        // Counts the call and returns whatever the case put in m_checkResult: 0 for a current
        // program, 1 for a newer version, -1 for a failed check.
        host.checkForUpdates = [this] { ++m_checks; return m_checkResult; };
        host.showConfigDialog = [this] { ++m_configShown; };
        host.setContactRule = [this](const wxString& rule, const wxString& handle, const wxString& name) {
            m_rulesSet.push_back({rule, handle, name});
        };
        // Records the call so that cases can assert it did not happen; installers are expected to
        // go through startInstaller instead.
        host.runSystemCommand = [this](const wxString& command, const wxString& params) {
            m_systemCommands.push_back(command + "|" + params);
            return 0;
        };
        host.openLink = [this](const wxString& url) { m_opened.push_back(url); };
        return host;
    }

    // Builds the icon on the first call and returns the same one afterwards. Tests that create
    // their own icon avoid this method, so that there is no second icon beside theirs.
    TestTrayIcon& Icon()
    {
        if (!m_icon)
            m_icon = std::make_unique<TestTrayIcon>(Host());
        return *m_icon;
    }

    // Sends the event a menu choice would send and returns after the handlers have run. No menu is
    // opened and the item's enabled state is not consulted, so an item that is grey in the menu
    // can be chosen here too. The checked flag travels in the event's int, which is where
    // IsChecked() reads it.
    void Choose(int id, bool checked = false)
    {
        wxCommandEvent choice(wxEVT_MENU, id);
        choice.SetInt(checked ? 1 : 0);
        Icon().ProcessEvent(choice);
    }

    // Like Choose, this runs the handler before it returns. The type picks press, release or
    // double click, and nothing links one call to the next except what the icon itself remembers.
    void Click(wxEventType type)
    {
        wxTaskBarIconEvent click(type, &Icon());
        Icon().ProcessEvent(click);
    }

public:  // the state the stand-ins report; cases set it directly
    // The application and the toolbar have separate receivers, so a case can tell where a command
    // went. Take() hands over what has arrived since the last Take(), which lets loops check one
    // step at a time.
    guitest::Commands m_app;
    guitest::Commands m_toolbar;
    guitest::FakeSettings m_settings;
    bool m_connected = false;
    bool m_soundServer = false;
    bool m_recording = false;
    bool m_uploading = false;
    bool m_uploadPaused = false;
    int m_toggles = 0;
    wxString m_lastMessage;
    bool m_updateAvailable = false;
    wxString m_installer;
    // Off by default, so a case has to opt in before an installer can be started.
    bool m_authentic = false;
    int m_checks = 0;
    // The default is the failed check, which shows no notice.
    int m_checkResult = -1;
    int m_configShown = 0;
    std::vector<wxString> m_systemCommands;
    std::vector<wxString> m_started;  // installers started
    std::vector<wxString> m_opened;
    std::vector<std::vector<wxString>> m_rulesSet;  // rule, handle, name
    // Declared last, so that it would be destroyed before the fields its host reads even without
    // the reset in TearDown.
    std::unique_ptr<TestTrayIcon> m_icon;
};

// Compares type and text in order, so both a missing command and an extra one fail. The ASSERT on
// the size keeps the indexing below in range; it leaves this helper only, and the calling test
// goes on.
void ExpectCommands(const std::vector<Received>& got,
                    const std::vector<std::pair<wxEventType, wxString>>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].first) << "command " << i;
        EXPECT_EQ(got[i].text, expected[i].second) << "command " << i;
    }
}

// ------------------------------------------------------------------ menu

struct Item {
    // A plain copy of what a user sees of one menu item. Two menus can be compared as vectors of
    // these without keeping the wx objects.
    int id;
    wxString label;
    bool enabled;
    bool checked;
    // Needed for EXPECT_EQ on whole vectors of items; all four fields count.
    bool operator==(const Item& o) const
    {
        return id == o.id && label == o.label && enabled == o.enabled && checked == o.checked;
    }
};

// GoogleTest uses this to print items when a comparison fails, for example: 6003 '&Disable all
// notifications' on checked.
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << item.id << " '" << item.label << "' " << (item.enabled ? "on" : "off")
               << (item.checked ? " checked" : "");
}

// Flattens a menu into comparable items, in menu order. Labels keep their & marks, so the expected
// lists also pin the keyboard mnemonics.
std::vector<Item> ItemsOf(wxMenu& menu)
{
    std::vector<Item> items;
    for (wxMenuItem* item : menu.GetMenuItems()) {
        // Separators are given fixed values, equal to kSeparator, so that whatever wx reports for
        // them cannot upset the comparison. For other items IsChecked() is asked only when the
        // item is checkable; a plain item counts as unchecked.
        if (item->IsSeparator())
            items.push_back({wxID_SEPARATOR, "-", true, false});
        else
            items.push_back({item->GetId(), item->GetItemLabel(), item->IsEnabled(),
                             item->IsCheckable() && item->IsChecked()});
    }
    return items;
}

const Item kSeparator{wxID_SEPARATOR, "-", true, false};

// The menu for a fixture with default fields, from which each case derives its own. The order
// matters: index 0 is the status line, 2 to 4 are the recording items, 5 is the separator after
// them and 6 is Browser. The upload cases insert at index 6, which puts their item between that
// separator and Browser.
std::vector<Item> IdleMenu()
{
    return {
        {6014, "Waiting for Skype connection...", false, false},
        kSeparator,
        {6000, "&Start Recording", true, false},
        {6001, "&Pause Recording", false, false},
        {6002, "S&top Recording", false, false},
        kSeparator,
        {6004, "&Browser", true, false},
        {6006, "&Configuration", true, false},
        {6012, "&Show Last Message", true, false},
        {6003, "&Disable all notifications", true, false},
        kSeparator,
        {6007, "&Check for updates", true, false},
        {6011, "&Toolbar", true, false},
        {6008, "&About", true, false},
        kSeparator,
        {6013, "E&xit", true, false},
    };
}

// Returns a reference into the vector, so that a case can change the expected item in place. The
// reference is good until the vector grows. An unknown id throws, which fails the test instead of
// quietly changing nothing.
Item& Find(std::vector<Item>& items, int id)
{
    for (Item& item : items)
        if (item.id == id)
            return item;
    throw std::runtime_error("no such item");
}

TEST_F(TrayIconTest, MenuFollowsTheProgramsState)
{
    // A real file is needed, because the label of the update item depends on whether the installer
    // exists on disk: with a path that leads nowhere it offers the download, with this one the
    // installation.
    testsupport::TempDir dir;
    const wxString downloaded = dir / "installer.run";
    testsupport::WriteFile(downloaded, "#!/bin/sh\n");

    // Each case gives the state as a change to the idle fixture and the result as a change to the
    // idle menu, so a case shows just the difference it is about. All other items are still
    // compared.
    struct Case {
        const char* what;
        std::function<void(TrayIconTest&)> arrange;
        std::function<void(std::vector<Item>&)> expect;
    };
    const Case cases[] = {
        {"idle", [](TrayIconTest&) {}, [](std::vector<Item>&) {}},
        {"recording enables pause and stop, not another start",
         [](TrayIconTest& t) { t.m_recording = true; },
         [](std::vector<Item>& m) {
             // Pause and stop are enabled together and start is disabled, so that one recording
             // cannot be started on top of another from the menu.
             Find(m, 6001).enabled = Find(m, 6002).enabled = true;
             Find(m, 6000).enabled = false;
         }},
        {"an upload adds its pause item after the first separator",
         [](TrayIconTest& t) { t.m_uploading = true; },
         [](std::vector<Item>& m) { m.insert(m.begin() + 6, Item{6010, "&Pause Upload", true, false}); }},
        {"a paused upload offers to resume",
         [](TrayIconTest& t) { t.m_uploading = t.m_uploadPaused = true; },
         [](std::vector<Item>& m) { m.insert(m.begin() + 6, Item{6010, "&Resume Upload", true, false}); }},
        {"the first line names the sound server when Skype is not attached",
         [](TrayIconTest& t) { t.m_soundServer = true; },
         [](std::vector<Item>& m) { Find(m, 6014).label = "Ready to record calls from the sound server"; }},
        {"and Skype once it is attached",
         [](TrayIconTest& t) { t.m_soundServer = t.m_connected = true; },
         [](std::vector<Item>& m) { Find(m, 6014).label = "Ready to record Skype calls"; }},
        {"disabled notifications are checked",
         [](TrayIconTest& t) { t.m_settings.notificationsDisabled = true; },
         [](std::vector<Item>& m) { Find(m, 6003).checked = true; }},
        {"a known update not yet downloaded",
         [](TrayIconTest& t) { t.m_updateAvailable = true; t.m_installer = "/nonexistent/installer"; },
         [](std::vector<Item>& m) { Find(m, 6007).label = "Download &update"; }},
        {"a downloaded update",
         [downloaded](TrayIconTest& t) { t.m_updateAvailable = true; t.m_installer = downloaded; },
         [](std::vector<Item>& m) { Find(m, 6007).label = "Install &update"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same icon serves all the cases, so the fields its host reads are put back to idle
        // here. Without this a case would inherit the recording or the upload of the one before
        // it.
        m_settings = {};
        m_recording = m_uploading = m_uploadPaused = m_updateAvailable = m_soundServer = m_connected = false;
        m_installer.clear();
        c.arrange(*this);
        std::vector<Item> expected = IdleMenu();
        c.expect(expected);
        // The caller owns the menu that CreatePopupMenu returns. Normally wxWidgets deletes it
        // after showing it; here the unique_ptr does.
        std::unique_ptr<wxMenu> menu(Icon().CreatePopupMenu());
        EXPECT_EQ(ItemsOf(*menu), expected);
        for (wxMenuItem* item : menu->GetMenuItems())
            EXPECT_TRUE(item->GetHelp().empty());
    }
}

// Both menus exist side by side. The first keeps the state of the moment it was built: its stop
// item stays disabled after the recording has begun, and only a newly built menu shows it enabled.
TEST_F(TrayIconTest, MenuBuiltAgainOnEveryClickSeesTheNewState)
{
    std::unique_ptr<wxMenu> before(Icon().CreatePopupMenu());
    m_recording = true;
    std::unique_ptr<wxMenu> after(Icon().CreatePopupMenu());
    EXPECT_FALSE(before->IsEnabled(6002));
    EXPECT_TRUE(after->IsEnabled(6002));
}

TEST_F(TrayIconTest, MenuChoicesPostTheirCommands)
{
    // A null logged text means that the choice must leave the log empty, as for the toolbar item.
    struct Case {
        int id;
        wxEventType command;
        const char* logged;
    };
    const Case cases[] = {
        {6000, CMD_START_RECORDING, "sent start recording cmd"},
        {6001, CMD_PAUSE_RECORDING, "sent pause recording cmd"},
        {6002, CMD_STOP_RECORDING, "sent stop recording cmd"},
        {6004, CMD_OPEN_BROWSER, "sent open browser cmd"},
        {6006, CMD_SHOW_CONFIG, "sent show config cmd"},
        {6011, CMD_FOCUS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Created inside the loop, so that it holds the lines of this one choice and the count of
        // one below is exact.
        testsupport::CapturedLog log;
        // The fixture is idle, so pause and stop are posted without a recording. The handler posts
        // the command regardless; the menu's grey state is what keeps a user from choosing it.
        Choose(c.id);
        ExpectCommands(m_app.Take(), {{c.command, ""}});
        const auto lines = log.Lines();
        if (c.logged) {
            // Has to be an ASSERT, since the next lines read the first element.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, wxLOG_Message);
            EXPECT_EQ(lines[0].text, c.logged);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// The upload pause goes directly through the host's callback, unlike the recording items, which
// post a command to the application.
TEST_F(TrayIconTest, UploadItemTogglesThePause)
{
    m_uploading = true;
    Choose(6010);
    EXPECT_EQ(m_toggles, 1);
    EXPECT_TRUE(m_app.Take().empty());
}

TEST_F(TrayIconTest, NotificationsItemSetsTheSettingAndShowsItsState)
{
    Choose(6003, true);
    EXPECT_TRUE(m_settings.notificationsDisabled);
    // A fresh update event starts out unchecked, so a tick after ProcessEvent can only have come
    // from the icon's handler.
    wxUpdateUIEvent update(6003);
    Icon().ProcessEvent(update);
    EXPECT_TRUE(update.GetChecked());

    Choose(6003, false);
    EXPECT_FALSE(m_settings.notificationsDisabled);
    // A second event is used because the first still carries the tick the handler gave it.
    wxUpdateUIEvent again(6003);
    Icon().ProcessEvent(again);
    EXPECT_FALSE(again.GetChecked());
}

// The user asked for the message, so the setting that silences notices does not apply. With no
// message stored the choice does nothing, and a stored one is shown again with its links
// unchanged.
TEST_F(TrayIconTest, ShowLastMessageIgnoresTheNotificationSetting)
{
    Choose(6012);
    EXPECT_TRUE(m_app.Take().empty());  // nothing shown yet

    m_lastMessage = "Recording finished. <a href='x'>Bob</a>.";
    m_settings.notificationsDisabled = true;
    Choose(6012);
    ExpectCommands(m_app.Take(), {{CMD_SHOW_MESSAGE, m_lastMessage}});
}

TEST_F(TrayIconTest, CheckForUpdatesRunsADownloadedInstallerOrChecks)
{
    testsupport::TempDir dir;
    const wxString downloaded = dir / "installer.run";
    testsupport::WriteFile(downloaded, "#!/bin/sh\n");

    // The two inputs that decide are whether the installer file exists and whether startInstaller
    // accepts it. If either fails, the choice falls back to a check. For example, the unverified
    // file exists, startInstaller returns -1, one check is made, and its result 0 brings up the
    // latest version notice.
    struct Case {
        const char* what;
        wxString installer;
        bool authentic;
        int checkResult;
        bool runsInstaller;
        bool latestShown;
    };
    const Case cases[] = {
        {"authentic installer runs", downloaded, true, 0, true, false},
        {"unverified installer is not run", downloaded, false, 0, false, true},
        {"missing installer: program is current", "/nonexistent/x.run", true, 0, false, true},
        {"newer version found: its own notice", "", false, 1, false, false},
        {"check failed: nothing shown", "", false, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The started list and the check counter add up over calls, so they are cleared for each
        // case along with setting its inputs. The command receiver needs no reset, since Take()
        // below empties it.
        m_installer = c.installer;
        m_authentic = c.authentic;
        m_checkResult = c.checkResult;
        m_started.clear();
        m_checks = 0;
        Choose(6007);
        EXPECT_TRUE(m_systemCommands.empty());  // never through the desktop's opener
        if (c.runsInstaller) {
            EXPECT_EQ(m_started, std::vector<wxString>{downloaded});
            // Once the installer has started no check may follow, although this case's check
            // result of 0 would have produced a notice.
            EXPECT_EQ(m_checks, 0);
        } else {
            EXPECT_TRUE(m_started.empty());
            EXPECT_EQ(m_checks, 1);
        }
        const auto commands = m_app.Take();
        if (c.latestShown)
            ExpectCommands(commands, {{CMD_SHOW_MESSAGE, "Tarnel is at latest version, 1.3.0.0 Beta"}});
        else
            EXPECT_TRUE(commands.empty());
    }
}

TEST_F(TrayIconTest, ExitWithoutUploadRemovesTheIconAndExits)
{
    Icon().UpdateStatusIcon();
    // Without an installed icon to begin with, the check after the choice would pass without
    // proving anything.
    ASSERT_TRUE(Icon().IsIconInstalled());
    Choose(6013);
    EXPECT_FALSE(Icon().IsIconInstalled());
    ExpectCommands(m_app.Take(), {{CMD_EXIT, ""}});
}

TEST_F(TrayIconTest, ExitDuringUploadAsksFirst)
{
    m_uploading = true;
    Icon().UpdateStatusIcon();

    struct Case {
        const char* what;
        int button;        // 0: the close box
        bool exits;
    };
    // The order matters: the two refusals have to leave the icon installed for the case after
    // them, and the accepted exit, which removes it, comes last.
    const Case cases[] = {
        {"cancel keeps everything", wxID_CANCEL, false},
        {"close box keeps everything", 0, false},
        {"OK exits", wxID_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxString title;
        bool pageShown = false;
        // Has to be set up before the choice. Choose does not return while the modal dialog is
        // open, so the answer must come from inside the dialog's own event loop.
        guitest::ActOnModal([&](wxDialog* dialog) {
            title = dialog->GetTitle();
            // Read while the dialog is open, because the page is only promised to be in the memory
            // files for as long as its window needs it.
            pageShown = memfiles::Exists("upload.htm");
            EXPECT_TRUE(guitest::AnswerDialog(dialog, c.button));
        });
        Choose(6013);
        // The title is filled in by the callback, so it stays empty, and this fails, if no dialog
        // was opened at all.
        EXPECT_EQ(title, "Tarnel Upload In Progress Warning");
        EXPECT_TRUE(pageShown);
        EXPECT_EQ(Icon().IsIconInstalled(), !c.exits);
        const auto commands = m_app.Take();
        if (c.exits)
            ExpectCommands(commands, {{CMD_EXIT, ""}});
        else
            EXPECT_TRUE(commands.empty());
        guitest::Flush();
    }
}

TEST_F(TrayIconTest, AboutShowsTheAboutPage)
{
    wxString title;
    wxString text;
    guitest::ActOnModal([&](wxDialog* dialog) {
        title = dialog->GetTitle();
        // If the dialog is some other kind of window the text stays empty and the Contains check
        // below fails, with no bad cast on the way.
        if (auto* window = dynamic_cast<QMXHtmlWin*>(dialog))
            text = window->HtmlView()->ToText();
        // Without this the modal loop would go on and Choose would not return.
        dialog->EndModal(wxID_OK);
    });
    Choose(6008);
    EXPECT_EQ(title, "About");
    EXPECT_TRUE(text.Contains("Visit our Blog"));
    // The page lives in the memory files only while the window is up; once the window has closed
    // it must be gone, so that the same name can be used again next time.
    EXPECT_FALSE(memfiles::Exists("about.htm"));
}

// The program ends while a modal window of the icon is open: the exit
// disposes of the icon and ends the window. The icon leaves the tray at once
// but lives until the handler that opened the window has returned (it goes
// on in the icon's code), and the warning's handler does not exit again.
TEST_F(TrayIconTest, DisposedWhileItsModalWindowIsOpenGoesAfterTheWindow)
{
    // Makes the exit item open the warning. Without an upload it would exit at once and there
    // would be no modal window to test.
    m_uploading = true;
    const std::pair<const char*, int> cases[] = {{"about box", 6008}, {"upload warning", 6013}};
    for (const auto& [what, id] : cases) {
        SCOPED_TRACE(what);
        // A plain new, because Dispose() takes care of the deletion. An icon held in m_icon would
        // be deleted a second time by its unique_ptr.
        auto* icon = new TestTrayIcon(Host());
        icon->UpdateStatusIcon();
        // Becomes null when the icon is destroyed, so the test can ask whether it still exists
        // without touching it.
        wxWeakRef<QMXTaskBarIcon> alive(icon);
        bool aliveOutOfTheTray = false;
        // Runs inside the icon's own handler, which is still on the stack below the modal loop.
        // Deleting the icon at this point would leave that handler running in a destroyed object.
        guitest::ActOnModal([&](wxDialog*) {
            icon->Dispose();
            // The result is stored and checked after the handler has returned. The weak reference
            // is tested first, so the icon is asked only if it is still there.
            aliveOutOfTheTray = alive && !icon->IsIconInstalled();
            EndModalWindows();
        });
        // Sent by hand because Choose would send it to the fixture's icon, not to this one.
        wxCommandEvent choice(wxEVT_MENU, id);
        icon->ProcessEvent(choice);
        EXPECT_TRUE(aliveOutOfTheTray);
        // For the upload warning this shows that a window ended from outside does not count as an
        // OK, which would have posted CMD_EXIT.
        EXPECT_TRUE(m_app.Take().empty());
        // The deletion is left to the event loop, so the loop has to run before the reference
        // turns null.
        EXPECT_TRUE(guitest::RunUntil([&] { return !alive; }));
    }
}

TEST_F(TrayIconTest, DisposedOutsideAModalWindowLeavesTheTrayAndGoes)
{
    auto* icon = new TestTrayIcon(Host());
    icon->UpdateStatusIcon();
    // Starts the timer as well, since a disposed icon with a running timer could put itself back
    // into the tray at the next tick.
    icon->StartBlinking();
    wxWeakRef<QMXTaskBarIcon> alive(icon);
    icon->Dispose();
    // Leaving the tray and stopping the timer happen within Dispose(), but the object is still
    // there to be asked. It goes later, when the event loop runs.
    EXPECT_FALSE(icon->IsIconInstalled());
    EXPECT_FALSE(icon->IsBlinking());
    EXPECT_TRUE(guitest::RunUntil([&] { return !alive; }));
}

// ------------------------------------------------------------------ links

TEST_F(TrayIconTest, PopupLinksAreDispatchedInOrder)
{
    // Lists everything a link can cause: commands, an opened address, the configuration dialog and
    // a new tooltip. Each case checks all four, so a link that does its own job and something more
    // fails.
    struct Case {
        wxString href;
        std::vector<std::pair<wxEventType, wxString>> commands;
        bool opened;
        int configShown;
        const char* tooltip;   // null: unchanged
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/local/records.php?v=1.3.0.0&p=8123&id=4", {}, true, 0, nullptr},
        {"https://service.test/contactus", {}, true, 0, nullptr},
        {"file:///home/user/My%20Tarnels", {}, true, 0, nullptr},
        {"stop", {{CMD_STOP_RECORDING, ""}}, false, 0, nullptr},
        {"start", {{CMD_START_RECORDING, ""}}, false, 0, nullptr},
        {"search", {{CMD_OPEN_BROWSER, ""}}, false, 0, nullptr},
        {"update", {{CMD_DOWNLOAD_UPDATE, ""}}, false, 0, "Tarnel: Downloading update..."},
        {"#config", {}, false, 1, nullptr},
        // Case matters, and nothing else is acted on.
        {"Stop", {}, false, 0, nullptr},
        {"mailto:someone@example.com", {}, false, 0, nullptr},
        {"", {}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href.ToStdString());
        m_opened.clear();
        m_configShown = 0;
        // The tooltip carries over from one case to the next: after the update link it stays at
        // the download text. Unchanged therefore means equal to the value just before this link,
        // not to a fixed text.
        const wxString before = Icon().GetTooltip();
        testsupport::CapturedLog log;
        Icon().HandleLink(c.href);
        ExpectCommands(m_app.Take(), c.commands);
        EXPECT_EQ(log.Contains("sent open browser cmd"), c.href == "search");
        // An opened address must arrive exactly as it was in the link, with its %20 and its query
        // untouched.
        EXPECT_EQ(m_opened, c.opened ? std::vector<wxString>{c.href} : std::vector<wxString>{});
        EXPECT_EQ(m_configShown, c.configShown);
        EXPECT_EQ(Icon().GetTooltip(), c.tooltip ? wxString(c.tooltip) : before);
    }
}

// The record prompt names its partner as text and carries the partner in
// its two rule links, whatever the handle and the name hold: each link sets
// that rule for exactly that contact, and nothing else.
TEST_F(TrayIconTest, RecordPromptLinksSetTheRuleOfItsPartner)
{
    // The handle holds both kinds of quotes, a tag and colons. Colons also separate the parts of a
    // rule link, so the handle survives only if it is encoded when the link is built and decoded
    // once when it is followed.
    const wxString handle = "o'neil\"><a href='x'>:live:1";
    // The %20 is part of the name itself. Decoding once too often would turn it into a space, and
    // the comparison with the original name below would fail.
    const wxString name = wxString::FromUTF8("Zo\xc3\xab <b>\"&'</b>: one%20two");
    Icon().NotifyRecordPrompt(handle, name);
    const auto commands = m_app.Take();
    ASSERT_FALSE(commands.empty());
    const wxString text = commands[0].text;
    EXPECT_TRUE(text.StartsWith("<a href=\"start\">Click here to record the Skype call with Tarnel</a>.<br />"))
        << text;
    const wxString shownName = wxString::FromUTF8("Zo\xc3\xab &lt;b&gt;&quot;&amp;&#39;&lt;/b&gt;: one%20two");
    EXPECT_TRUE(text.Contains("\">always record " + shownName + "</a>")) << text;
    EXPECT_TRUE(text.Contains("\">never record " + shownName + "</a>")) << text;
    EXPECT_FALSE(text.Contains("<b>")) << text;

    // The hrefs as the popup reports them: between the double quotes.
    std::vector<wxString> hrefs;
    // Walks the text quote by quote: the first cut drops everything up to the opening quote, the
    // text before the next quote is the address, and the second cut drops that quote. This works
    // only while quotes in the shown name are escaped; a raw one would shift every later address.
    for (wxString rest = text; rest.Contains("href=\"");) {
        rest = rest.AfterFirst('"');
        hrefs.push_back(rest.BeforeFirst('"'));
        rest = rest.AfterFirst('"');
    }
    // The links are, in order, start, always and never, so the two rule links are at 1 and 2.
    ASSERT_EQ(hrefs.size(), 3u);
    Icon().HandleLink(hrefs[1]);
    Icon().HandleLink(hrefs[2]);
    // Links that look alike but do not decode set nothing.
    Icon().HandleLink("contact-rule:always:%zz:name");
    // Here the handle is empty, and in the next link handle and name are missing altogether. A
    // rule has to have a contact, so neither may reach setContactRule.
    Icon().HandleLink("contact-rule:always::name");
    Icon().HandleLink("contact-rule:never");
    // Handle and name must come back exactly as they were passed to NotifyRecordPrompt. Two
    // entries also mean that none of the malformed links got through.
    EXPECT_EQ(m_rulesSet, (std::vector<std::vector<wxString>>{{"always", handle, name}, {"never", handle, name}}));
    EXPECT_TRUE(m_opened.empty());

    // Before Skype has named the partner the prompt offers only the recording.
    Icon().NotifyRecordPrompt("", "");
    EXPECT_EQ(m_app.Take()[0].text, "<a href=\"start\">Click here to record the Skype call with Tarnel</a>.");

    // Another application's call names the application, as text, and its
    // links set the application's rule.
    Icon().NotifyRecordPrompt("app:Meet <i>", "Meet <i>");
    const wxString application = m_app.Take()[0].text;
    EXPECT_TRUE(application.StartsWith("<a href=\"start\">Click here to record the call of Meet &lt;i&gt; with "
                                       "Tarnel</a>.<br />"))
        << application;
    m_rulesSet.clear();
    // The first two cuts pass the quotes around start, the third passes the opening quote of the
    // second link, and what is left before the next quote is the address of the always link.
    Icon().HandleLink(application.AfterFirst('"').AfterFirst('"').AfterFirst('"').BeforeFirst('"'));
    EXPECT_EQ(m_rulesSet, (std::vector<std::vector<wxString>>{{"always", "app:Meet <i>", "Meet <i>"}}));
}

// ------------------------------------------------------------------ notices

struct NoticeCase {
    // One notice and what it must produce on the GUI thread: a popup text and a tooltip title.
    const char* what;
    std::function<void(Notifier&)> notify;
    wxString message;
    // An empty title is not the same as null: it replaces the tooltip with the bare prefix
    // "Tarnel: ".
    const char* title;     // null: the tooltip stays as it was
    // True for notices that must pop up even when the user has turned notifications off.
    bool always;
};

std::vector<NoticeCase> Notices()
{
    // Popup texts are HTML, so names and service texts appear escaped there, while the tooltip is
    // plain text and keeps them as they are. That is why one version reads 1.4&lt;a in the message
    // and 1.4<a in the title. For a finished recording the id decides the link: 42 adds &id=42, 0
    // leaves the id out, and an empty name means cancelled whatever the id.
    return {
        {"recording started", [](Notifier& n) { n.NotifyRecordingStarted(); },
         "Recording started. <br /><a href=\"stop\">Cancel Recording</a> or <a href='http://127.0.0.1:8123"
         "/local/stats.php?v=1.3.0.0&p=8123&bui=1#k=" + webaccess::AccessKey() + "'>Add Notes</a>.",
         "Recording in progress...", false},
        {"recording finished", [](Notifier& n) { n.NotifyRecordingFinished("Bob, 03 45 PM", 42, ""); },
         "Recording finished. <a href='http://127.0.0.1:8123/local/records.php?v=1.3.0.0&p=8123&id=42#k="
             + webaccess::AccessKey() + "'>"
         "Bob, 03 45 PM</a>.",
         "Recording finished...", false},
        {"recording finished with a note",
         [](Notifier& n) { n.NotifyRecordingFinished("Bob", 42, "One side is <b>silent</b>."); },
         "Recording finished. <a href='http://127.0.0.1:8123/local/records.php?v=1.3.0.0&p=8123&id=42#k="
             + webaccess::AccessKey() + "'>Bob</a>.<br />One side is <b>silent</b>.",
         "Recording finished...", false},
        {"recording finished before its row is in the library",
         [](Notifier& n) { n.NotifyRecordingFinished("Bob", 0, "Listed soon."); },
         "Recording finished. <a href='http://127.0.0.1:8123/local/records.php?v=1.3.0.0&p=8123#k="
             + webaccess::AccessKey() + "'>Bob</a>.<br />Listed soon.",
         "Recording finished...", false},
        {"recording cancelled, even with a record id", [](Notifier& n) { n.NotifyRecordingFinished("", 42, ""); },
         "Recording has been cancelled succesfully.", "Recording cancelled...", false},
        {"record prompt", [](Notifier& n) { n.NotifyRecordPrompt("", ""); },
         "<a href=\"start\">Click here to record the Skype call with Tarnel</a>.", "", false},
        {"record folder error", [](Notifier& n) { n.NotifyRecordDirError(); },
         "<font color='#ff0000'><b>Error:</b> folder '/home/user/My Tarnels' is not accessible. "
         "Please check and try again.</font>",
         "check your recording dir...", false},
        {"encoder failure", [](Notifier& n) { n.NotifyEncoderFailure(); },
         "<font color='#ff0000'><b>Error:</b> start recording failed because of a Encoder failure. "
         "Please change your recording parameters and try again.</font>",
         "Check your recording parameters...", false},
        {"message", [](Notifier& n) { n.NotifyMessage("Upload failed: quota"); },
         "Upload failed: quota", "Upload failed: quota", false},
        {"queued for upload", [](Notifier& n) { n.NotifyQueuedForUpload("Bob, 03 45 PM"); },
         "The call record Bob, 03 45 PM has been queued for upload", "Upload in progress...", false},
        {"update downloading", [](Notifier& n) { n.NotifyUpdateDownloading("1.4.0.0"); },
         "A new version of Tarnel, version 1.4.0.0, is being downloaded.", "Downloading update...", false},
        {"update available", [](Notifier& n) { n.NotifyUpdateAvailable("1.4.0.0", "http://service.test/n"); },
         "Version 1.4.0.0 is avialable. Please click <a href=\"update\">here</a> to download it. "
         "<a href=\"http://service.test/n\">Read more.</a>",
         "Update 1.4.0.0 available.", false},
        {"update available without notes", [](Notifier& n) { n.NotifyUpdateAvailable("1.4.0.0", ""); },
         "Version 1.4.0.0 is avialable. Please click <a href=\"update\">here</a> to download it.",
         "Update 1.4.0.0 available.", false},
        {"update texts from the service are shown as text",
         [](Notifier& n) { n.NotifyUpdateAvailable("1.4<a href=\"stop\">", "http://s.test/?a=1&b=\"x"); },
         "Version 1.4&lt;a href=&quot;stop&quot;&gt; is avialable. Please click <a href=\"update\">here</a> to "
         "download it. <a href=\"http://s.test/?a=1&amp;b=&quot;x\">Read more.</a>",
         "Update 1.4<a href=\"stop\"> available.", false},
        {"downloading version shown as text", [](Notifier& n) { n.NotifyUpdateDownloading("<b>2</b>"); },
         "A new version of Tarnel, version &lt;b&gt;2&lt;/b&gt;, is being downloaded.", "Downloading update...",
         false},
        {"always", [](Notifier& n) { n.NotifyAlways("Association failed."); },
         "Association failed.", "Association failed.", true},
        {"associated", [](Notifier& n) { n.NotifyAssociated("Associated.", "bob"); },
         "Associated.", "Associated with bob's account..", true},
        {"major error", [](Notifier& n) { n.NotifyMajorError(); },
         "Recording stopped prematurely. Please <a href=\"http://service.test/contactus\">contact "
         "support</a> to resolve this issue.",
         "Major error encountered. Please contact support immediately...", true},
        {"latest version", [](Notifier& n) { n.NotifyLatestVersion(); },
         "Tarnel is at latest version, 1.3.0.0 Beta", nullptr, true},
        {"plain message", [](Notifier& n) { n.ShowMessage("<b>Upload complete</b>", "Upload complete..."); },
         "<b>Upload complete</b>", "Upload complete...", false},
    };
}

TEST_F(TrayIconTest, EachNoticeWithNotificationsOnAndOff)
{
    // Every notice runs under both settings, so a new entry in Notices() is covered for each
    // without further code.
    for (bool disabled : {false, true}) {
        for (const NoticeCase& c : Notices()) {
            SCOPED_TRACE(std::string(c.what) + (disabled ? ", notifications off" : ", notifications on"));
            m_settings.notificationsDisabled = disabled;
            // Gives every notice the same known starting tooltip. The notice without a title must
            // leave it standing, which is why "Tarnel: before" is its expected result.
            Icon().SetStatusTooltip("before");
            c.notify(Icon());
            const auto commands = m_app.Take();
            if (disabled && !c.always)
                EXPECT_TRUE(commands.empty());
            else
                ExpectCommands(commands, {{CMD_SHOW_MESSAGE, c.message}});
            // Checked under both settings: turning notifications off silences the popup, but the
            // tooltip still changes.
            EXPECT_EQ(Icon().GetTooltip(), c.title ? "Tarnel: " + wxString(c.title) : "Tarnel: before");
            // The update notices also post to the toolbar, which has a test of its own. Its
            // commands are dropped here so that they do not pile up.
            m_toolbar.Take();
        }
    }
}

// With an address for the notes the toolbar text gets a More link; with an empty one the link is
// left out altogether, so it cannot lead nowhere.
TEST_F(TrayIconTest, UpdateNoticePutsTheVersionOnTheToolbar)
{
    Icon().NotifyUpdateAvailable("1.4.0.0", "http://service.test/n");
    Icon().NotifyUpdateAvailable("1.4.0.0", "");
    ExpectCommands(m_toolbar.Take(),
                   {{CMD_TOOLBAR_STATUS, "Update 1.4.0.0 available.. <a href='http://service.test/n'>More</a>."},
                    {CMD_TOOLBAR_STATUS, "Update 1.4.0.0 available."}});
}

TEST_F(TrayIconTest, FinishedNoticeLinksToTheFolderWithoutTheBrowser)
{
    // With the browser switched off, the finished notice leads to the recording folder as a file
    // address instead of the local records page. The record id 42 then has no place in the link,
    // and the space in the folder name becomes %20.
    m_settings.browserUi = false;
    m_settings.recordDir = "/home/user/My Tarnels";
    Icon().NotifyRecordingFinished("Bob", 42, "");
    ExpectCommands(m_app.Take(), {{CMD_SHOW_MESSAGE,
                                   "Recording finished. <a href='file:///home/user/My%20Tarnels'>Bob</a>."}});
    // Follows the link the notice has just produced, to show that both ends agree: the address is
    // opened as it was written, without decoding.
    Icon().HandleLink("file:///home/user/My%20Tarnels");
    EXPECT_EQ(m_opened, std::vector<wxString>{"file:///home/user/My%20Tarnels"});

    // Started notice tells the notes page that the browser is not in use.
    Icon().NotifyRecordingStarted();
    const auto started = m_app.Take();
    ASSERT_EQ(started.size(), 1u);
    // The value is 0 here, where the started notice in Notices() has bui=1.
    EXPECT_TRUE(started[0].text.Contains("&bui=0#k=" + webaccess::AccessKey() + "'>Add Notes</a>."));
}

TEST_F(TrayIconTest, CallPartnerNamesAreShownAsText)
{
    // A name may come from the other side of a call. Left as markup, this one would put a working
    // stop link into the popup.
    Icon().NotifyRecordingFinished("<a href=\"stop\">Eve</a> & co", 7, "");
    Icon().NotifyQueuedForUpload("<img src=x>");
    const auto commands = m_app.Take();
    ASSERT_EQ(commands.size(), 2u);
    // Compares the end only, since the address in front of the name is covered by Notices(). The
    // leading > closes the real link's tag, and the final </a> is the real link's own.
    EXPECT_TRUE(commands[0].text.EndsWith(">&lt;a href=&quot;stop&quot;&gt;Eve&lt;/a&gt; &amp; co</a>."));
    EXPECT_EQ(commands[1].text, "The call record &lt;img src=x&gt; has been queued for upload");
}

// ------------------------------------------------------------------ threads

TEST_F(TrayIconTest, NoticesFromAnotherThreadOnlyPostCommands)
{
    // The worker has no reference to the icon and reaches it through this accessor, so the icon
    // has to be set before the thread starts.
    notify::SetNotifier(&Icon());
    Icon().SetStatusTooltip("gui");
    std::thread worker([] {
        notify::Get()->NotifyAlways("Association failed.");
        notify::Get()->NotifyRecordPrompt("", "");
        notify::Get()->NotifyLatestVersion();
    });
    // After the join the list of posted commands is complete, and its order is the order of the
    // worker's calls.
    worker.join();
    // Three notices give five commands: each sends its text and then its title as a tooltip
    // command, except the latest version notice, which has no title. The record prompt's empty
    // title is sent all the same, because it clears the tooltip.
    ExpectCommands(m_app.Take(), {{CMD_SHOW_MESSAGE, "Association failed."},
                                  {CMD_SET_TRAY_TOOLTIP, "Association failed."},
                                  {CMD_SHOW_MESSAGE, "<a href=\"start\">Click here to record the Skype call with Tarnel</a>."},
                                  {CMD_SET_TRAY_TOOLTIP, ""},
                                  {CMD_SHOW_MESSAGE, "Tarnel is at latest version, 1.3.0.0 Beta"}});
    // The icon itself was not touched.
    EXPECT_EQ(Icon().GetTooltip(), "Tarnel: gui");
    // The accessor is shared by the whole program, so it is emptied here and does not carry this
    // test's icon into the next one.
    notify::SetNotifier(nullptr);
}

TEST_F(TrayIconTest, IconOperationsFromAnotherThreadRunOnTheGuiThread)
{
    notify::SetNotifier(&Icon());
    Icon().UpdateStatusIcon();
    // A copy of the picture before the change, to compare with later.
    const wxImage disconnected = Icon().GetStatusImage();
    // Set before the thread is created, so that no thread writes it while another reads. The
    // picture does not follow the field by itself; it changes when UpdateStatusIcon has run.
    m_connected = true;
    std::thread worker([] { notify::Get()->UpdateStatusIcon(); });
    worker.join();
    // Not yet: the work waits for the GUI thread.
    EXPECT_TRUE(Icon().GetStatusImage().IsSameAs(disconnected));
    // Running the event loop lets the handed-over update happen, and the picture then changes to
    // the connected one.
    EXPECT_TRUE(guitest::RunUntil([&] { return !Icon().GetStatusImage().IsSameAs(disconnected); }));
    notify::SetNotifier(nullptr);
}

TEST_F(TrayIconTest, WithoutANotifierNoticesAreDropped)
{
    // The accessor returns an object that can be tested and called in either state. Callers need
    // no check of their own: without a notifier the call goes nowhere.
    EXPECT_FALSE(notify::Get());
    notify::Get()->NotifyAlways("nobody hears this");
    {
        // A local icon, so that its deletion falls inside the test, at the closing brace, while
        // the application target is still set and would receive anything posted.
        auto icon = std::make_unique<QMXTaskBarIcon>(Host());
        notify::SetNotifier(icon.get());
        EXPECT_TRUE(notify::Get());
    }
    // Deleting the icon took it out of the accessor.
    EXPECT_FALSE(notify::Get());
    notify::Get()->NotifyAlways("nor this");
    EXPECT_TRUE(m_app.Take().empty());
}

TEST_F(TrayIconTest, DeletingTheIconWaitsForNoticesInProgress)
{
    // Kept outside the fixture so that the test decides the exact moment of the deletion, in the
    // middle of the worker's loop.
    auto icon = std::make_unique<QMXTaskBarIcon>(Host());
    notify::SetNotifier(icon.get());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // The counter goes up after each call has returned, so at any moment there can be one notice
    // that has posted its commands but is not yet counted. The bounds at the end allow for it.
    std::thread worker([&] {
        while (!stop) {
            notify::Get()->NotifyMessage("tick");
            ++sent;
        }
    });
    // Makes sure the worker is in full swing, so that the deletion meets notices under way and not
    // an idle thread.
    while (sent < 50)
        std::this_thread::yield();
    // The counts taken on either side of the deletion bracket the moment the icon went: at least
    // beforeDelete notices had gone through by then, and at most afterDelete plus the one not yet
    // counted.
    const int beforeDelete = sent;
    // Has to wait for a call that is inside the icon. Otherwise the worker would go on in a
    // destroyed object.
    icon.reset();
    const int afterDelete = sent;
    // Waits for fifty more rounds, so that the worker really does call the accessor after the icon
    // has gone.
    while (sent < afterDelete + 50)
        std::this_thread::yield();
    stop = true;
    worker.join();
    // Each notice before the icon went posted its text and its title; every
    // one after it was dropped.
    const auto commands = m_app.Take();
    // Two commands per notice. With 50 counted before the deletion and 53 after it, for example,
    // between 100 and 108 commands must have arrived.
    EXPECT_GE(commands.size(), 2u * beforeDelete);
    EXPECT_LE(commands.size(), 2u * (afterDelete + 1));
}

// ------------------------------------------------------------------ picture

// Where a badge is opaque the status picture shows the badge, where it is
// transparent the tray image.
void ExpectComposed(const wxImage& composed, const wxImage& badge, const wxImage& base)
{
    // An ASSERT, because the loops below read pixels by fixed coordinates up to 15 and must not
    // run on a smaller picture.
    ASSERT_EQ(composed.GetSize(), wxSize(16, 16));
    int badgePixels = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Only the two extremes are compared. Where the badge is partly transparent the two
            // pictures mix, and the result depends on rounding, so those pixels are left out.
            const unsigned char a = badge.GetAlpha(x, y);
            if (a == 0) {
                EXPECT_EQ(composed.GetRed(x, y), base.GetRed(x, y)) << x << "," << y;
                EXPECT_EQ(composed.GetGreen(x, y), base.GetGreen(x, y)) << x << "," << y;
            } else if (a == 255) {
                ++badgePixels;
                EXPECT_EQ(composed.GetRed(x, y), badge.GetRed(x, y)) << x << "," << y;
                EXPECT_EQ(composed.GetGreen(x, y), badge.GetGreen(x, y)) << x << "," << y;
            }
        }
    }
    // Without an opaque pixel the badge would not have been tested at all, and the composed
    // picture could be the bare tray image.
    EXPECT_GT(badgePixels, 0);
}

TEST_F(TrayIconTest, StatusPictureAndTooltipShowWhereCallsAreRecordedFrom)
{
    const wxImage tray = EmbeddedImage("tray.png");
    // The connected badge appears as soon as either source is there. When both are, the tooltip
    // names Skype, so the last two rows expect the same text.
    const struct {
        bool skype, soundServer;
        const char* badge;
        const char* tooltip;
    } cases[] = {
        {false, false, "badge_disconnected.png", "Tarnel: Waiting for Skype connection..."},
        {false, true, "badge_connected.png", "Tarnel: Ready to record calls from the sound server"},
        {true, false, "badge_connected.png", "Tarnel: Ready to record Skype calls"},
        {true, true, "badge_connected.png", "Tarnel: Ready to record Skype calls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tooltip);
        m_connected = c.skype;
        m_soundServer = c.soundServer;
        // No notice has set a title yet in this test, so each update is free to put the state into
        // the tooltip.
        Icon().UpdateStatusIcon();
        EXPECT_TRUE(Icon().IsIconInstalled());
        EXPECT_EQ(Icon().GetTooltip(), c.tooltip);
        ExpectComposed(Icon().GetStatusImage(), EmbeddedImage(c.badge), tray);
        EXPECT_TRUE(Icon().GetStatusImage().HasAlpha());
    }
    // A notice's title stays until the next notice.
    Icon().SetStatusTooltip("Recording finished...");
    m_connected = m_soundServer = false;
    // The state now is disconnected, so an update that wrote its own text would replace the
    // notice's title with the waiting text.
    Icon().UpdateStatusIcon();
    EXPECT_EQ(Icon().GetTooltip(), "Tarnel: Recording finished...");
}

TEST_F(TrayIconTest, RecordingBlinksBetweenTheTwoPictures)
{
    m_connected = true;
    // The recording picture is the recording badge laid over the status picture, so the status
    // picture has to be made first, here with the connected badge.
    Icon().UpdateStatusIcon();
    Icon().StartBlinking();
    EXPECT_TRUE(Icon().IsBlinking());
    // The recording picture is shown at once, without waiting for the first tick.
    EXPECT_TRUE(Icon().ShowsRecordingImage());
    ExpectComposed(Icon().GetRecordingImage(), EmbeddedImage("badge_recording.png"), Icon().GetStatusImage());

    // Each step shows the other picture.
    Icon().BlinkStep();
    // Taken after one step and compared with the next two, so the test asks for alternation
    // without fixing which picture comes first. The event loop does not run between the steps, so
    // the real timer cannot slip in a tick.
    const bool first = Icon().ShowsRecordingImage();
    Icon().BlinkStep();
    EXPECT_NE(Icon().ShowsRecordingImage(), first);
    Icon().BlinkStep();
    EXPECT_EQ(Icon().ShowsRecordingImage(), first);

    // And the real timer does the same, once a second.
    const bool now = Icon().ShowsRecordingImage();
    EXPECT_TRUE(guitest::RunUntil([&] { return Icon().ShowsRecordingImage() != now; }, 3000));

    // Must bring back the status picture whichever of the two is showing, or the icon could stay
    // on the recording badge after the recording has ended.
    Icon().StopBlinking();
    EXPECT_FALSE(Icon().IsBlinking());
    EXPECT_FALSE(Icon().ShowsRecordingImage());
}

TEST_F(TrayIconTest, AClickOpensTheLibraryADoubleClickShowsTheToolbarOrRunsTheInstaller)
{
    // A click: a press alone (GTK), a press and its release, a release alone.
    const std::vector<std::vector<wxEventType>> clicks = {
        {wxEVT_TASKBAR_LEFT_DOWN},
        {wxEVT_TASKBAR_LEFT_DOWN, wxEVT_TASKBAR_LEFT_UP},
        {wxEVT_TASKBAR_LEFT_UP},
    };
    // Platforms differ in which events they send for one click, so each sequence must open the
    // library exactly once. For the press with its release, the second event must not post the
    // command again.
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.size());
        testsupport::CapturedLog log;
        for (wxEventType type : click)
            Click(type);
        ExpectCommands(m_app.Take(), {{CMD_OPEN_BROWSER, ""}});
        EXPECT_TRUE(log.Contains("sent open browser cmd"));
    }
    // With no installer set, a double click shows the toolbar, with the same command as the menu's
    // toolbar item.
    Click(wxEVT_TASKBAR_LEFT_DCLICK);
    ExpectCommands(m_app.Take(), {{CMD_FOCUS, ""}});

    // Gives the icon a path of its own for the double click. The host's installerPath, which the
    // menu uses, is still empty in this test.
    Icon().SetUpdateInstaller("/tmp/installer.run");
    EXPECT_EQ(Icon().GetTooltip(), "Tarnel: Update donwloaded. Double click to install...");
    EXPECT_TRUE(m_app.Take().empty());  // no popup for it

    // When the installer is refused the double click falls back to showing the toolbar, so the
    // user still gets a response.
    m_authentic = false;
    Click(wxEVT_TASKBAR_LEFT_DCLICK);
    ExpectCommands(m_app.Take(), {{CMD_FOCUS, ""}});
    EXPECT_TRUE(m_started.empty());

    m_authentic = true;
    Click(wxEVT_TASKBAR_LEFT_DCLICK);
    // A started installer replaces the usual action, so the toolbar command must not be posted as
    // well.
    EXPECT_TRUE(m_app.Take().empty());
    EXPECT_EQ(m_started, std::vector<wxString>{"/tmp/installer.run"});
    // The installer goes through startInstaller alone; opening it as a link or a system command
    // would bypass the check made there.
    EXPECT_TRUE(m_opened.empty() && m_systemCommands.empty());
}

}  // namespace
