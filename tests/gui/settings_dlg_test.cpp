// The configuration dialog on a real settings database in a temporary home:
// each page shows the stored row, each control changes the settings object
// at once, Apply/OK store the row and Cancel restores it, the association
// and the update check against the online-service stand-in, the recording
// rules per contact changed in the database at once, and one dialog at a
// time.
#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "app/product.h"
#include "gui/gui_test_support.h"
#include "service/http_transfer.h"
#include "service/sha1.h"
#include "service/update_check.h"
#include "service/uploader.h"
#include "support/recording_notifier.h"
#include "ui/settings_dlg.h"
#include "unit/service/service_standin.h"
#include "unit/storage/storage_fixture.h"

namespace {

using Dlg = QMXSettingsDlg;

// Compared in full, markup included, because the dialog sends its notices as HTML.
const wxString kInvalidEmail =
    "<font color='#ff0000'><b>Error:</b> Invalid email address. Please try again.</font>";

class SettingsDlgTest : public storagetest::StorageTest {
protected:
    // The storage part comes first because the rest uses its database. A failed Start ends the
    // setup before *db is dereferenced for the uploader.
    void SetUp() override
    {
        StorageTest::SetUp();
        wxSetEnv("TARNEL_SERVICE_URL", service.BaseUrl());
        HttpTransfer::SetLimits({3, 3, 3});
        appcmd::SetApplicationTarget(commands.Target());
        ASSERT_EQ(Start(), 0);
        uploader = std::make_unique<QMXUploader>(*db, nullptr);
    }
    // Undoes the setup in reverse. Events still waiting run first, while the uploader and the
    // command target exist; the uploader goes before the base class, because it refers to the
    // database. The target, the limits and the environment variable are process-wide and would
    // otherwise reach later tests.
    void TearDown() override
    {
        guitest::Flush();
        uploader.reset();
        appcmd::SetApplicationTarget(nullptr);
        HttpTransfer::SetLimits({});
        wxUnsetEnv("TARNEL_SERVICE_URL");
        StorageTest::TearDown();
    }

    // Stores values as the row the dialog starts from.
    void StoreRow(const std::function<void(SettingsValues&)>& change)
    {
        // Changes the current object and then saves it, so object and row start out equal. Fields
        // that the change does not name keep the values they had, including those from an earlier
        // pass of a loop.
        QMXSettings::Get()->Update(change);
        ASSERT_EQ(QMXSettings::Get()->Save(), 0);
    }
    // The column is pasted into the SQL as it is, so pass only a literal name. The value comes
    // back as text, hence the comparisons with "0" and "1".
    wxString Stored(const char* column) { return Sql().Value(wxString("SELECT ") + column + " FROM settings"); }

    // The callbacks capture the fixture, so no dialog may outlive it. They read members such as
    // connected when called, so a test can change these while a dialog is open.
    SettingsDlgHost Host()
    {
        SettingsDlgHost host;
        host.logFilePath = home.Path() + "/log.txt";
        host.isConnected = [this] { return connected; };
        host.openLog = [this](bool on) { logOpened.push_back(on); };
        host.associate = [this](const wxString& user, const wxString& digest, wxString& message) {
            // A request on the main thread would freeze the window, so such calls are counted; the
            // tests that use the network expect 0.
            if (wxThread::IsMain())
                ++networkOnGuiThread;
            return uploader->Associate(user, digest, message);
        };
        host.checkForUpdates = [this] {
            if (wxThread::IsMain())
                ++networkOnGuiThread;
            // Holds the check until the test fulfils the promise. A promise gives out its future
            // only once, so each held check needs a new one.
            if (holdCheck)
                holdCheck->get_future().wait();
            update::UpdateInfo info;
            const int fetched = update::FetchUpdateInfo(info);
            // A negative result is an error and passes through unchanged; otherwise 1 means a
            // later version and 0 means none.
            if (fetched < 0)
                return fetched;
            return update::IsLaterVersion(info.version, product::kVersion) ? 1 : 0;
        };
        host.chooseFolder = [this](wxWindow*, const wxString&, const wxString& start) {
            // With no answer set, the chooser returns the folder it was opened on, as if the user
            // had accepted it.
            return chooserAnswer.empty() ? start : chooserAnswer;
        };
        host.listContactRules = [this](std::vector<ContactRuleRow>& rules) { return db->ListContactRules(rules); };
        host.setContactRule = [this](const wxString& handle, ContactRule rule) {
            // The empty name does not wipe the stored one: the contacts test changes a rule this
            // way and still finds "Bob" in the row.
            return db->SetContactRule(handle, rule, wxString());
        };
        host.deleteContactRule = [this](const wxString& handle) { return db->DeleteContactRule(handle); };
        return host;
    }
    std::unique_ptr<Dlg> Open(int page = Dlg::kGeneralPage)
    {
        return std::make_unique<Dlg>(Host(), page);
    }

    // Shows the dialog modally, acts in it, and returns how it ended.
    int RunModal(std::function<void(Dlg&)> act, int page = Dlg::kGeneralPage)
    {
        // The action has to be registered first, because ShowOrRaise does not return until the
        // dialog has ended. The action must also end the dialog, or the modal loop would go on.
        guitest::ActOnModal([act](wxDialog* dialog) { act(*static_cast<Dlg*>(dialog)); });
        return Dlg::ShowOrRaise(Host(), page);
    }

    // The user's actions, as the controls report them.
    template <typename T>
    static T* Control(Dlg& dialog, int id)
    {
        // The lookup goes through all child windows, so controls on pages that are not in front
        // are found too. A missing control and one of another type both give null and are reported
        // with the id.
        T* control = dynamic_cast<T*>(dialog.FindWindow(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    static void Check(Dlg& dialog, int id, bool on)
    {
        auto* box = Control<wxCheckBox>(dialog, id);
        // SetValue sends no event by itself, so the event is built by hand. ProcessWindowEvent
        // runs the handlers before it returns, so a test can check the effect right away.
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetInt(on);
        event.SetEventObject(box);
        box->ProcessWindowEvent(event);
    }
    static void Click(Dlg& dialog, int id)
    {
        auto* button = Control<wxButton>(dialog, id);
        // An event sent by hand would reach the handler of a greyed button too, so this check
        // keeps tests from doing what a user could not.
        ASSERT_TRUE(button->IsEnabled()) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    static void Choose(Dlg& dialog, int id, int index)
    {
        auto* combo = Control<wxComboBox>(dialog, id);
        // Selecting in code is silent as well; the event carries both the index and the text, as
        // one from a real choice does.
        combo->SetSelection(index);
        wxCommandEvent event(wxEVT_COMBOBOX, id);
        event.SetInt(index);
        event.SetString(combo->GetString(index));
        event.SetEventObject(combo);
        combo->ProcessWindowEvent(event);
    }
    static void Pick(Dlg& dialog, int id)
    {
        auto* radio = Control<wxRadioButton>(dialog, id);
        // Setting one radio button clears the others of its group, so only the picked one needs an
        // event.
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, id);
        event.SetInt(1);
        event.SetEventObject(radio);
        radio->ProcessWindowEvent(event);
    }
    static void Spin(Dlg& dialog, int id, int value)
    {
        auto* spin = Control<wxSpinCtrl>(dialog, id);
        spin->SetValue(value);
        wxSpinEvent event(wxEVT_SPINCTRL, id);
        event.SetPosition(value);
        event.SetEventObject(spin);
        spin->ProcessWindowEvent(event);
    }
    static void Type(Dlg& dialog, int id, const wxString& text)
    {
        // Unlike the other setters, SetValue of a text control sends its own change event, so none
        // is built here.
        Control<wxTextCtrl>(dialog, id)->SetValue(text);
        guitest::Flush();
    }
    static void TurnTo(Dlg& dialog, int page)
    {
        // SetSelection sends the page change events, which ChangeSelection would not, so the
        // dialog reacts as it does to a click on the tab.
        dialog.GetNotebook()->SetSelection(size_t(page));
        guitest::Flush();
    }
    // The rules list as shown: a row of column texts each.
    static std::vector<std::vector<wxString>> RuleRows(Dlg& dialog)
    {
        auto* list = Control<wxListView>(dialog, Dlg::ID_CONTACT_RULES);
        std::vector<std::vector<wxString>> rows;
        for (long item = 0; item < list->GetItemCount(); ++item) {
            rows.emplace_back();
            for (int column = 0; column < list->GetColumnCount(); ++column)
                rows.back().push_back(list->GetItemText(item, column));
        }
        return rows;
    }
    // Selects the row of handle (none: the empty handle), as a click does.
    static void SelectRule(Dlg& dialog, const wxString& handle)
    {
        auto* list = Control<wxListView>(dialog, Dlg::ID_CONTACT_RULES);
        // A handle is looked up from the start of the list by its exact text. The empty handle
        // takes the row now selected, which is then deselected. Either lookup gives -1 when
        // nothing fits, and the assertion stops there.
        const long item = handle.empty() ? list->GetFirstSelected() : list->FindItem(-1, handle);
        ASSERT_GE(item, 0) << handle;
        list->Select(item, !handle.empty());
        guitest::Flush();
    }
    static bool RuleButtonsEnabled(Dlg& dialog)
    {
        const bool change = Control<wxButton>(dialog, Dlg::ID_CHANGE_RULE)->IsEnabled();
        // The two buttons must agree, so one return value can speak for both.
        EXPECT_EQ(Control<wxButton>(dialog, Dlg::ID_DELETE_RULE)->IsEnabled(), change);
        return change;
    }
    std::optional<ContactRule> StoredRule(const wxString& handle)
    {
        // A contact without a rule is no error: the call still returns 0 and the optional stays
        // empty, which is how a deleted rule is recognised.
        std::optional<ContactRule> rule;
        EXPECT_EQ(db->GetContactRule(handle, rule), 0);
        return rule;
    }
    wxString RuleSetAt(const wxString& handle)
    {
        // The time is read from the database, since a test cannot predict when a rule was set.
        return Sql().Value("SELECT set_at FROM contact_rules WHERE handle='" + handle + "'");
    }

    std::vector<wxString> Messages()
    {
        std::vector<wxString> texts;
        // Commands of other types are dropped here, so a test that needs them has to call Take
        // itself.
        for (const auto& received : commands.Take())
            if (received.type == CMD_SHOW_MESSAGE)
                texts.push_back(received.text);
        return texts;
    }

    servicetest::ServiceStandIn service;
    guitest::Commands commands;
    RecordingNotifier tray;
    std::unique_ptr<QMXUploader> uploader;
    // What the isConnected callback answers; the dialog turns it into its status text.
    bool connected = false;
    std::vector<bool> logOpened;
    wxString chooserAnswer;
    std::atomic<int> networkOnGuiThread{0};
    // Left empty, update checks run straight through.
    std::unique_ptr<std::promise<void>> holdCheck;
};

}  // namespace

// Two different stored rows: every control shows its row's value, and the
// options that depend on another are enabled by it.
TEST_F(SettingsDlgTest, EachPageShowsTheStoredRow)
{
    const struct {
        // The second case turns every flag round, so a box that always showed the same state would
        // fail in one of the two.
        bool flags;           // every boolean of the row
        int format;           // record_file_format
        int samplingRate;
        int bitRate;
        // 44100 is entry 3. 22050 is not offered, so that box shows no selection instead of a near
        // value.
        int expectedRate;     // the sampling-rate entry shown, -1 none
        // The entries rise with the rate: 32 is entry 0 and 256 is entry 13.
        int expectedBitRate;  // the bit-rate entry shown
        int timeFormat;
        int threshold;
    } cases[] = {
        {true, 1, 44100, 256, 3, 13, 9, 300},
        {false, 2, 22050, 32, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const wxString folder = home.Path() + (c.flags ? "/calls" : "/other calls");
        StoreRow([&](SettingsValues& v) {
            v.recordDir = folder;
            v.autoRecord = v.disableNotifications = v.showToolbar = v.loggingStatus = c.flags;
            v.autoUpdate = v.autoDownload = c.flags;
            // Inverted, because the box asks the opposite question: "ask before install" is
            // checked when autoInstall is false.
            v.autoInstall = !c.flags;
            v.associatedStatus = v.autoUpload = c.flags;
            v.username = c.flags ? "tester@example.com" : "";
            v.mp3Mode = c.flags;
            v.recordFileFormat = c.format;
            v.mp3SamplingRate = c.samplingRate;
            v.mp3Bitrate = c.bitRate;
            v.timeFormat = c.timeFormat;
            v.recThreshold = c.threshold;
            v.recordApplications = c.flags;
            v.recordApplicationNames = c.flags ? "zoom\nJitsi Meet" : "teams";
        });
        QMXSettings::Get()->SetRunAtStartup(c.flags);
        // Set before the dialog opens, since the status text is checked without turning a page.
        connected = c.flags;
        auto dialog = Open();

        EXPECT_EQ(dialog->GetTitle(), "Tarnel Configuration");
        EXPECT_EQ(dialog->GetName(), "Tarnel");
        EXPECT_EQ(dialog->GetStatusText(), c.flags ? "Connected to Skype!" : "Waiting for Skype connection...");
        EXPECT_EQ(dialog->GetFolderText(), folder);
        for (int id : {Dlg::ID_AUTO_RECORD, Dlg::ID_DISABLE_NOTIFICATIONS, Dlg::ID_RUN_AT_STARTUP,
                       Dlg::ID_SHOW_TOOLBAR, Dlg::ID_LOGGING, Dlg::ID_AUTO_UPDATE, Dlg::ID_AUTO_DOWNLOAD,
                       Dlg::ID_ASK_BEFORE_INSTALL, Dlg::ID_AUTO_UPLOAD, Dlg::ID_RECORD_APPS})
            EXPECT_EQ(Control<wxCheckBox>(*dialog, id)->GetValue(), c.flags) << id;
        // These three depend on another setting: the two update options on autoUpdate, the upload
        // box on the association. Both follow c.flags, so one expectation fits all.
        for (int id : {Dlg::ID_AUTO_DOWNLOAD, Dlg::ID_ASK_BEFORE_INSTALL, Dlg::ID_AUTO_UPLOAD})
            EXPECT_EQ(Control<wxCheckBox>(*dialog, id)->IsEnabled(), c.flags) << id;
        auto* names = Control<wxTextCtrl>(*dialog, Dlg::ID_RECORD_APP_NAMES);
        EXPECT_EQ(names->GetValue(), c.flags ? "zoom\nJitsi Meet" : "teams");
        EXPECT_EQ(names->IsEnabled(), c.flags);

        const bool wav = c.format == 1;
        EXPECT_EQ(Control<wxRadioButton>(*dialog, Dlg::ID_RECORD_WAV)->GetValue(), wav);
        EXPECT_EQ(Control<wxRadioButton>(*dialog, Dlg::ID_RECORD_MP3)->GetValue(), !wav);
        const struct {
            int id;
            // Entry 0 stands for mp3Mode true and entry 1, the stereo one, for false.
            int selection;
        } combos[] = {{Dlg::ID_CHANNELS, c.flags ? 0 : 1},
                      {Dlg::ID_SAMPLING_RATE, c.expectedRate},
                      {Dlg::ID_BIT_RATE, c.expectedBitRate}};
        for (const auto& combo : combos) {
            EXPECT_EQ(Control<wxComboBox>(*dialog, combo.id)->GetSelection(), combo.selection) << combo.id;
            // The values are shown for WAV too, but only MP3 lets the user change them.
            EXPECT_EQ(Control<wxComboBox>(*dialog, combo.id)->IsEnabled(), !wav) << combo.id;
        }
        EXPECT_EQ(Control<wxComboBox>(*dialog, Dlg::ID_TIME_FORMAT)->GetSelection(), c.timeFormat);
        EXPECT_EQ(Control<wxComboBox>(*dialog, Dlg::ID_TIME_FORMAT)->GetCount(), 10u);
        EXPECT_EQ(Control<wxSpinCtrl>(*dialog, Dlg::ID_THRESHOLD)->GetValue(), c.threshold);
        EXPECT_EQ(Control<wxTextCtrl>(*dialog, Dlg::ID_EMAIL)->GetValue(), c.flags ? "tester@example.com" : "");
        // The password field stays empty even with a stored account, and Associate stays off
        // because it needs both fields.
        EXPECT_EQ(Control<wxTextCtrl>(*dialog, Dlg::ID_PASSWORD)->GetValue(), "");
        EXPECT_FALSE(Control<wxButton>(*dialog, Dlg::ID_ASSOCIATE)->IsEnabled());
    }
}

// Each kind of control writes its setting into the object the moment it
// changes; nothing reaches the row before Apply or OK.
TEST_F(SettingsDlgTest, EachControlChangesTheSettingsObjectAtOnce)
{
    // Each starting value differs from what its action will set, for example threshold 5 against
    // 42, so no check can pass without its action. autoUpdate is on because the download and ask
    // boxes are greyed without it.
    StoreRow([](SettingsValues& v) {
        v.autoRecord = v.disableNotifications = v.showToolbar = v.loggingStatus = false;
        v.autoUpdate = true;
        v.autoDownload = false;
        v.autoInstall = true;
        v.recordFileFormat = 1;
        v.mp3Mode = false;
        v.mp3SamplingRate = 16000;
        v.mp3Bitrate = 32;
        v.recThreshold = 5;
        v.timeFormat = 0;
    });
    // Read from the row instead of assumed, since the folder comes from the fixture's temporary
    // home.
    const wxString rowBefore = Stored("record_dir");
    const wxString chosen = home.Path() + "/chosen";
    const struct {
        const char* what;
        std::function<void(Dlg&)> act;
        // Looks at a snapshot taken right after the action, with no event loop run in between by
        // this loop.
        std::function<bool(const SettingsValues&)> holds;
    } cases[] = {
        {"auto record", [](Dlg& d) { Check(d, Dlg::ID_AUTO_RECORD, true); },
         [](const SettingsValues& v) { return v.autoRecord; }},
        {"notifications", [](Dlg& d) { Check(d, Dlg::ID_DISABLE_NOTIFICATIONS, true); },
         [](const SettingsValues& v) { return v.disableNotifications; }},
        {"toolbar", [](Dlg& d) { Check(d, Dlg::ID_SHOW_TOOLBAR, true); },
         [](const SettingsValues& v) { return v.showToolbar; }},
        {"logging", [](Dlg& d) { Check(d, Dlg::ID_LOGGING, true); },
         [this](const SettingsValues& v) { return v.loggingStatus && logOpened == std::vector<bool>{true}; }},
        {"run at startup", [](Dlg& d) { Check(d, Dlg::ID_RUN_AT_STARTUP, true); },
         [this](const SettingsValues& v) { return v.runAtStartup && wxFileExists(AutostartEntry()); }},
        {"auto download", [](Dlg& d) { Check(d, Dlg::ID_AUTO_DOWNLOAD, true); },
         [](const SettingsValues& v) { return v.autoDownload; }},
        {"ask before installing", [](Dlg& d) { Check(d, Dlg::ID_ASK_BEFORE_INSTALL, true); },
         [](const SettingsValues& v) { return !v.autoInstall; }},
        {"mp3", [](Dlg& d) { Pick(d, Dlg::ID_RECORD_MP3); },
         [](const SettingsValues& v) { return v.recordFileFormat == 2; }},
        {"channels", [](Dlg& d) { Choose(d, Dlg::ID_CHANNELS, 0); },
         [](const SettingsValues& v) { return v.mp3Mode; }},
        {"sampling rate", [](Dlg& d) { Choose(d, Dlg::ID_SAMPLING_RATE, 4); },
         [](const SettingsValues& v) { return v.mp3SamplingRate == 48000; }},
        {"bit rate", [](Dlg& d) { Choose(d, Dlg::ID_BIT_RATE, 8); },
         [](const SettingsValues& v) { return v.mp3Bitrate == 128; }},
        {"threshold", [](Dlg& d) { Spin(d, Dlg::ID_THRESHOLD, 42); },
         [](const SettingsValues& v) { return v.recThreshold == 42; }},
        {"time format", [](Dlg& d) { Choose(d, Dlg::ID_TIME_FORMAT, 7); },
         [](const SettingsValues& v) { return v.timeFormat == 7; }},
        {"folder", [&](Dlg& d) { chooserAnswer = chosen; Click(d, Dlg::ID_CHOOSE_FOLDER); },
         [&](const SettingsValues& v) { return v.recordDir == chosen; }},
        {"wav", [](Dlg& d) { Pick(d, Dlg::ID_RECORD_WAV); },
         [](const SettingsValues& v) { return v.recordFileFormat == 1; }},
    };
    // One dialog serves all rows, so their order counts: MP3 is picked before its three choices,
    // and WAV comes last, where it really changes the format from 2 back to 1.
    auto dialog = Open();
    for (const auto& c : cases) {
        c.act(*dialog);
        EXPECT_TRUE(c.holds(QMXSettings::Get()->Snapshot())) << c.what;
    }
    EXPECT_EQ(dialog->GetFolderText(), chosen);
    EXPECT_FALSE(Control<wxComboBox>(*dialog, Dlg::ID_BIT_RATE)->IsEnabled()) << "WAV greys the MP3 choices";
    // The starting values again: 15 changes to the object have left the checked columns of the row
    // alone.
    const std::vector<std::vector<wxString>> expectedUnstored = {{"0", "0", "0", "5", "1", rowBefore}};
    EXPECT_EQ(Sql().Rows("SELECT auto_record, logging_status, auto_download, rec_threshold, record_file_format, "
                         "record_dir FROM settings"),
              expectedUnstored);
}

// Unchecking "Check for updates" greys its two options; checking it again
// brings them back with the values the object holds.
TEST_F(SettingsDlgTest, UpdateOptionsFollowTheUpdateCheck)
{
    StoreRow([](SettingsValues& v) {
        v.autoUpdate = true;
        v.autoDownload = true;
        v.autoInstall = true;
    });
    auto dialog = Open(Dlg::kUpdatePage);
    auto* download = Control<wxCheckBox>(*dialog, Dlg::ID_AUTO_DOWNLOAD);
    auto* ask = Control<wxCheckBox>(*dialog, Dlg::ID_ASK_BEFORE_INSTALL);
    Check(*dialog, Dlg::ID_AUTO_UPDATE, false);
    EXPECT_FALSE(QMXSettings::Get()->GetAutoUpdate());
    EXPECT_FALSE(download->IsEnabled());
    EXPECT_FALSE(ask->IsEnabled());
    // Setting the boxes in code sends no event, so the object keeps both options on. Checking the
    // update box then shows download checked and ask unchecked, because autoInstall is true.
    download->SetValue(false);  // what the user sees is replaced by the object's values
    ask->SetValue(true);
    Check(*dialog, Dlg::ID_AUTO_UPDATE, true);
    EXPECT_TRUE(download->IsEnabled() && download->GetValue());
    EXPECT_TRUE(ask->IsEnabled() && !ask->GetValue());
}

// One click sets MP3, stereo, 16000 Hz, 128 kbps and the encoder's buffer.
TEST_F(SettingsDlgTest, TranscriptionSettingsInOneClick)
{
    // Every value differs from the one the click must set: 1 to 2, true to false, 8000 to 16000,
    // 32 to 128 and 10 to 100.
    StoreRow([](SettingsValues& v) {
        v.recordFileFormat = 1;
        v.mp3Mode = true;
        v.mp3SamplingRate = 8000;
        v.mp3Bitrate = 32;
        v.encBufsize = 10;
    });
    auto dialog = Open(Dlg::kRecordingPage);
    Click(*dialog, Dlg::ID_TRANSCRIPTION);
    const SettingsValues v = QMXSettings::Get()->Snapshot();
    EXPECT_EQ(v.recordFileFormat, 2);
    EXPECT_FALSE(v.mp3Mode);
    EXPECT_EQ(v.mp3SamplingRate, 16000);
    EXPECT_EQ(v.mp3Bitrate, 128);
    EXPECT_EQ(v.encBufsize, 100);
    EXPECT_TRUE(Control<wxRadioButton>(*dialog, Dlg::ID_RECORD_MP3)->GetValue());
    EXPECT_FALSE(Control<wxRadioButton>(*dialog, Dlg::ID_RECORD_WAV)->GetValue());
    // The controls must follow the object at once, and picking MP3 must also wake the three boxes
    // that WAV had greyed.
    for (const auto& [id, text] : {std::pair<int, const char*>{Dlg::ID_CHANNELS, "2 - Stereo"},
                                   {Dlg::ID_SAMPLING_RATE, "16000"},
                                   {Dlg::ID_BIT_RATE, "128"}}) {
        EXPECT_EQ(Control<wxComboBox>(*dialog, id)->GetStringSelection(), text);
        EXPECT_TRUE(Control<wxComboBox>(*dialog, id)->IsEnabled());
    }
}

// Recording other applications' calls: the check enables the names, both
// change the object at once; OK stores both columns, Cancel brings both back.
TEST_F(SettingsDlgTest, ApplicationRecordingOptions)
{
    // The final line break must survive as typed; it is compared in the object and, after OK, in
    // the row.
    const wxString typed = "zoom\nJitsi Meet\n";
    for (int button : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(button);
        // Runs for each button, because the OK pass leaves the new values in both the object and
        // the row.
        StoreRow([](SettingsValues& v) {
            v.recordApplications = false;
            v.recordApplicationNames = "teams";
        });
        RunModal(
            [&](Dlg& dialog) {
                auto* names = Control<wxTextCtrl>(dialog, Dlg::ID_RECORD_APP_NAMES);
                EXPECT_FALSE(names->IsEnabled());
                Check(dialog, Dlg::ID_RECORD_APPS, true);
                EXPECT_TRUE(QMXSettings::Get()->GetRecordApplications());
                EXPECT_TRUE(names->IsEnabled());
                Type(dialog, Dlg::ID_RECORD_APP_NAMES, typed);
                EXPECT_EQ(QMXSettings::Get()->GetRecordApplicationNames(), typed);
                // Switched off and on again, so the names field is seen to follow in both
                // directions and the typed names to outlast being greyed.
                Check(dialog, Dlg::ID_RECORD_APPS, false);
                EXPECT_FALSE(QMXSettings::Get()->GetRecordApplications());
                EXPECT_FALSE(names->IsEnabled());
                Check(dialog, Dlg::ID_RECORD_APPS, true);
                EXPECT_EQ(Stored("record_apps"), "0") << "stored only by OK or Apply";
                guitest::AnswerDialog(&dialog, button);
            },
            Dlg::kRecordingPage);
        const bool stored = button == wxID_OK;
        EXPECT_EQ(Stored("record_apps"), stored ? "1" : "0");
        EXPECT_EQ(Stored("record_app_names"), stored ? typed : "teams");
        // After either button the object and the row agree: OK brings the row up to the object,
        // Cancel the object back to the row.
        EXPECT_EQ(QMXSettings::Get()->GetRecordApplications(), stored);
        EXPECT_EQ(QMXSettings::Get()->GetRecordApplicationNames(), stored ? typed : "teams");
    }
}

// OK and Apply store the object; Cancel and the close box load the row back
// into it; an Apply before a Cancel stays stored.
TEST_F(SettingsDlgTest, ApplyAndOkStoreCancelRestores)
{
    const struct {
        const char* what;
        std::vector<int> buttons;  // pressed in order; 0 is the close box
        int ended;
        const char* stored;        // disable_notifications in the row after
        // Cancel loads the row, not the state the dialog opened with. After Apply the row already
        // holds true, so the last case keeps true in the object.
        bool inObject;
    } cases[] = {
        {"OK", {wxID_OK}, wxID_OK, "1", true},
        {"Cancel", {wxID_CANCEL}, wxID_CANCEL, "0", false},
        {"close box", {0}, wxID_CANCEL, "0", false},
        {"Apply, then Cancel", {wxID_APPLY, wxID_CANCEL}, wxID_CANCEL, "1", true},
    };
    for (const auto& c : cases) {
        StoreRow([](SettingsValues& v) { v.disableNotifications = false; });
        const int ended = RunModal([&](Dlg& dialog) {
            Check(dialog, Dlg::ID_DISABLE_NOTIFICATIONS, true);
            for (int button : c.buttons) {
                // Apply is an ordinary click, since the dialog goes on; the other buttons end the
                // modal loop and so go through AnswerDialog.
                if (button == wxID_APPLY) {
                    Click(dialog, button);
                    EXPECT_TRUE(dialog.IsModal()) << "Apply keeps the dialog open";
                } else {
                    guitest::AnswerDialog(&dialog, button);
                }
            }
        });
        EXPECT_EQ(ended, c.ended) << c.what;
        EXPECT_EQ(Stored("disable_notifications"), c.stored) << c.what;
        EXPECT_EQ(QMXSettings::Get()->GetDisableNotifications(), c.inObject) << c.what;
    }
}

// "Disassociate" forgets the account in the object only; OK stores the empty
// account, Cancel leaves the stored one.
TEST_F(SettingsDlgTest, DisassociateIsStoredOnlyByOk)
{
    for (int button : {wxID_CANCEL, wxID_OK}) {
        // Stores the account afresh on every pass, so neither button's result depends on the
        // other. The password is kept as the hex SHA-1 digest, never as the typed text.
        StoreRow([](SettingsValues& v) {
            v.associatedStatus = v.autoUpload = true;
            v.username = "tester@example.com";
            v.password = Sha1Hex("secret");
        });
        RunModal(
            [&](Dlg& dialog) {
                Click(dialog, Dlg::ID_DISASSOCIATE);
                EXPECT_EQ(Control<wxTextCtrl>(dialog, Dlg::ID_EMAIL)->GetValue(), "");
                EXPECT_FALSE(Control<wxCheckBox>(dialog, Dlg::ID_AUTO_UPLOAD)->GetValue());
                // The object has forgotten the account while the dialog is still open, so a Cancel
                // really has something to restore.
                EXPECT_FALSE(QMXSettings::Get()->GetAssociatedStatus());
                guitest::AnswerDialog(&dialog, button);
            },
            Dlg::kAssociationPage);
        const bool kept = button == wxID_CANCEL;
        EXPECT_EQ(Stored("associated_status"), kept ? "1" : "0");
        EXPECT_EQ(Stored("username"), kept ? "tester@example.com" : "");
        EXPECT_EQ(Stored("password"), kept ? Sha1Hex("secret") : "");
    }
}

// The Association page: Associate waits for both fields, Apply is off there,
// the status bar names the account there and the connection elsewhere.
TEST_F(SettingsDlgTest, AssociationPageButtonsAndStatus)
{
    StoreRow([](SettingsValues& v) {
        v.associatedStatus = true;
        v.username = "tester@example.com";
    });
    connected = true;
    auto dialog = Open();
    auto* apply = Control<wxButton>(*dialog, wxID_APPLY);
    TurnTo(*dialog, Dlg::kAssociationPage);
    EXPECT_EQ(dialog->GetStatusText(), "Associated with tester@example.com");
    EXPECT_FALSE(apply->IsEnabled());
    Type(*dialog, Dlg::ID_EMAIL, "someone@example.com");
    // The e-mail address alone is not enough; the button wakes only after the password is typed.
    EXPECT_FALSE(Control<wxButton>(*dialog, Dlg::ID_ASSOCIATE)->IsEnabled());
    Type(*dialog, Dlg::ID_PASSWORD, "secret");
    EXPECT_TRUE(Control<wxButton>(*dialog, Dlg::ID_ASSOCIATE)->IsEnabled());
    EXPECT_TRUE(Control<wxCheckBox>(*dialog, Dlg::ID_AUTO_UPLOAD)->IsEnabled());
    TurnTo(*dialog, Dlg::kAdvancedPage);
    EXPECT_EQ(dialog->GetStatusText(), "Connected to Skype!");
    EXPECT_TRUE(apply->IsEnabled());
    // Changed while the dialog is open: turning to a page asks isConnected again, so the text
    // cannot be one remembered from the start.
    connected = false;
    TurnTo(*dialog, Dlg::kGeneralPage);
    EXPECT_EQ(dialog->GetStatusText(), "Waiting for Skype connection...");
}

// Association with the service stand-in, off the GUI thread: a name that is
// no e-mail address is refused before any request; the service's refusal is
// shown with its message; success puts the account into the object (the row
// waits for OK).
TEST_F(SettingsDlgTest, AssociationWithTheService)
{
    const wxString base = service.BaseUrl();
    const struct {
        const char* user;
        const char* password;
        wxString notice;  // the dialog's error notice; empty on success
        bool requested;
    } cases[] = {
        {"no-at-sign.example.com", "secret", kInvalidEmail, false},
        {"tester@example.com", "wrong",
         "<font color='#ff0000'><b>Error:</b> The password is not correct. <a href='" + base
             + "/account/password' target='_blank'>Click here</a> for more.</font>",
         true},
        {"tester@example.com", "secret", wxString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // The log is taken as text before the click and compared after it; any new request makes
        // the two differ.
        const std::string before = service.Control("GET", "requests?since=0");
        auto dialog = Open(Dlg::kAssociationPage);
        Type(*dialog, Dlg::ID_EMAIL, c.user);
        Type(*dialog, Dlg::ID_PASSWORD, c.password);
        Check(*dialog, Dlg::ID_AUTO_UPLOAD, true);
        // Takes and discards whatever opening and typing have produced, so that shown holds only
        // the outcome of the click.
        Messages();
        Click(*dialog, Dlg::ID_ASSOCIATE);
        // The request runs on another thread and its result reaches the dialog through events, so
        // the event loop must keep running until the dialog is no longer busy.
        ASSERT_TRUE(guitest::RunUntil([&] { return !dialog->IsBusy(); }, 20000));
        guitest::Flush();
        const std::vector<wxString> shown = Messages();
        if (c.notice.empty()) {
            // The message is built only when the check fails, and then the list has a first entry
            // to show.
            EXPECT_TRUE(shown.empty()) << shown.front();
        } else {
            ASSERT_FALSE(shown.empty());
            // Only the last message has to match, so a progress notice before it would be
            // accepted.
            EXPECT_EQ(shown.back(), c.notice);
        }
        EXPECT_EQ(service.Control("GET", "requests?since=0") != before, c.requested);
        const SettingsValues v = QMXSettings::Get()->Snapshot();
        const bool success = c.notice.empty();
        // A refusal by the dialog or the service leaves the object without an account; only
        // success fills in the name and the password digest.
        EXPECT_EQ(v.associatedStatus, success);
        EXPECT_EQ(v.username, success ? c.user : "");
        EXPECT_EQ(v.password, success ? Sha1Hex("secret") : "");
        EXPECT_TRUE(v.autoUpload) << "the box wrote it when it was checked";
        EXPECT_EQ(Stored("associated_status"), "0") << "stored only by OK or Apply";
        if (success)
            EXPECT_EQ(dialog->GetStatusText(), "Associated with tester@example.com");
        // Loads the unsaved row back, so the next case starts without the account and the checked
        // upload box of this one.
        QMXSettings::Get()->Load();
    }
    EXPECT_EQ(networkOnGuiThread, 0);
}

// "Check Now" asks the stand-in off the GUI thread with the button showing
// that it works; a newer version on the service is no "latest version"
// notice, the same version is.
TEST_F(SettingsDlgTest, CheckNowAsksTheService)
{
    const struct {
        const char* version;
        bool latestNotice;
    } cases[] = {{"1.4.0.0", false}, {product::kVersion, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        service.Control("POST", "settings", std::string(R"({"version": ")") + c.version + "\"}");
        tray.Clear();
        // Must be in place before the click, or the check could finish before the busy state is
        // looked at.
        holdCheck = std::make_unique<std::promise<void>>();
        auto dialog = Open(Dlg::kUpdatePage);
        auto* button = Control<wxButton>(*dialog, Dlg::ID_CHECK_NOW);
        Click(*dialog, Dlg::ID_CHECK_NOW);
        guitest::Flush();  // the GUI thread goes on while the check waits
        EXPECT_EQ(button->GetLabel(), "Checking...");
        EXPECT_FALSE(button->IsEnabled());
        // OK is off as well, so the dialog cannot be ended that way while the check is running.
        EXPECT_FALSE(Control<wxButton>(*dialog, wxID_OK)->IsEnabled());
        // Lets the waiting check go on; without it the dialog would stay busy.
        holdCheck->set_value();
        ASSERT_TRUE(guitest::RunUntil([&] { return !dialog->IsBusy(); }, 20000));
        EXPECT_EQ(button->GetLabel(), "Check Now");
        EXPECT_TRUE(button->IsEnabled());
        EXPECT_TRUE(Control<wxButton>(*dialog, wxID_OK)->IsEnabled());
        const std::vector<std::string> kinds = tray.NewKinds();
        // Counts just this one kind, exactly once for the same version; for the newer version
        // other notices may appear, but not this one.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "LatestVersion"), c.latestNotice ? 1 : 0);
    }
    EXPECT_EQ(networkOnGuiThread, 0);
}

// A second request while the dialog is open raises it: one window.
TEST_F(SettingsDlgTest, OpeningTwiceGivesOneWindow)
{
    int second = 0;
    size_t windows = 0;
    const int ended = RunModal([&](Dlg& dialog) {
        // Called from inside the first dialog's modal loop. It must return at once with wxID_NONE;
        // a second modal loop would block here, as no action is registered to end it.
        second = Dlg::ShowOrRaise(Host());
        // Counts the real windows, since the return value alone would not show that no second
        // dialog was created.
        for (wxWindow* window : wxTopLevelWindows)
            windows += dynamic_cast<Dlg*>(window) ? 1 : 0;
        EXPECT_EQ(Dlg::Current(), &dialog);
        guitest::AnswerDialog(&dialog, wxID_OK);
    });
    EXPECT_EQ(ended, wxID_OK);
    EXPECT_EQ(second, wxID_NONE);
    EXPECT_EQ(windows, 1u);
    // Current must be cleared at the end, or the next request would try to raise a dialog that is
    // gone.
    EXPECT_EQ(Dlg::Current(), nullptr);
}

// The Contacts page lists the database's rules; a rule changed or deleted
// there is in the database at once, and the dialog's Cancel leaves it so.
TEST_F(SettingsDlgTest, ContactsPageChangesTheRulesAtOnce)
{
    // Stored in another order than the list shows: the rows come back sorted by handle, with
    // "+15551234" first and "bob-22" last.
    ASSERT_EQ(db->SetContactRule("bob-22", ContactRule::Never, "Bob"), 0);
    ASSERT_EQ(db->SetContactRule("alice.w", ContactRule::Always, "Alice Walker"), 0);
    ASSERT_EQ(db->SetContactRule("+15551234", ContactRule::Ask, ""), 0);
    auto dialog = Open(Dlg::kContactsPage);
    const std::vector<std::vector<wxString>> listed = {
        {"+15551234", "", "ask", RuleSetAt("+15551234")},
        {"alice.w", "Alice Walker", "always record", RuleSetAt("alice.w")},
        {"bob-22", "Bob", "never record", RuleSetAt("bob-22")},
    };
    EXPECT_EQ(RuleRows(*dialog), listed);
    EXPECT_FALSE(Control<wxStaticText>(*dialog, Dlg::ID_NO_CONTACT_RULES)->IsShown());
    EXPECT_FALSE(RuleButtonsEnabled(*dialog));
    SelectRule(*dialog, "bob-22");
    EXPECT_TRUE(RuleButtonsEnabled(*dialog));
    SelectRule(*dialog, wxString());
    EXPECT_FALSE(RuleButtonsEnabled(*dialog));

    // The chooser opens on the contact's rule; only its OK changes it.
    const struct {
        // The position in the chooser: 0 is always, 1 never and 2 ask.
        int entry;      // chosen in the chooser: always, never, ask
        int button;
        ContactRule stored;
        const char* shown;
    } changes[] = {
        {2, wxID_CANCEL, ContactRule::Never, "never record"},
        {0, wxID_OK, ContactRule::Always, "always record"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.button);
        SelectRule(*dialog, "bob-22");
        int offered = -1;
        // Registered before the click, because the click does not return until the chooser has
        // closed.
        guitest::ActOnModal([&](wxDialog* modal) {
            auto* chooser = dynamic_cast<wxSingleChoiceDialog*>(modal);
            ASSERT_NE(chooser, nullptr);
            offered = chooser->GetSelection();
            chooser->SetSelection(c.entry);
            guitest::AnswerDialog(chooser, c.button);
        });
        Click(*dialog, Dlg::ID_CHANGE_RULE);
        // 1 in both passes: the cancelled choice of "ask" in the first pass left the rule at
        // never.
        EXPECT_EQ(offered, 1) << "never";
        EXPECT_EQ(StoredRule("bob-22"), c.stored);
        // The time is read again after the change, so the row has to show what the database holds
        // now.
        const std::vector<wxString> bob = {"bob-22", "Bob", c.shown, RuleSetAt("bob-22")};
        EXPECT_EQ(RuleRows(*dialog).at(2), bob);
        EXPECT_TRUE(RuleButtonsEnabled(*dialog)) << "the changed contact stays selected";
    }

    SelectRule(*dialog, "alice.w");
    Click(*dialog, Dlg::ID_DELETE_RULE);
    EXPECT_EQ(StoredRule("alice.w"), std::nullopt);
    EXPECT_EQ(RuleRows(*dialog).size(), 2u);
    // The deleted contact was the selected one, and the selection does not move on to a neighbour,
    // so both buttons go off.
    EXPECT_FALSE(RuleButtonsEnabled(*dialog));
    dialog.reset();

    RunModal(
        [&](Dlg& modal) {
            SelectRule(modal, "bob-22");
            Click(modal, Dlg::ID_DELETE_RULE);
            // Cancel restores the settings row only; the rule deleted just before is not part of
            // it and stays deleted.
            guitest::AnswerDialog(&modal, wxID_CANCEL);
        },
        Dlg::kContactsPage);
    EXPECT_EQ(StoredRule("bob-22"), std::nullopt);
    EXPECT_EQ(Sql().Rows("SELECT handle FROM contact_rules"), std::vector<std::vector<wxString>>{{"+15551234"}});
}

// No rule in the database, or a host without the rules: an empty list that
// says how to set one, and no action.
TEST_F(SettingsDlgTest, ContactsPageWithoutRules)
{
    // The order matters: the pass with the database needs it empty, and the second pass adds a
    // rule.
    for (bool withDatabase : {true, false}) {
        SCOPED_TRACE(withDatabase);
        SettingsDlgHost host = Host();
        if (!withDatabase) {
            ASSERT_EQ(db->SetContactRule("alice.w", ContactRule::Always, "Alice Walker"), 0);
            // The stored rule must not appear without this callback, so the empty list comes from
            // the host and not from an empty database.
            host.listContactRules = nullptr;
            host.setContactRule = nullptr;
            host.deleteContactRule = nullptr;
        }
        Dlg dialog(host, Dlg::kContactsPage);
        EXPECT_TRUE(RuleRows(dialog).empty());
        auto* text = Control<wxStaticText>(dialog, Dlg::ID_NO_CONTACT_RULES);
        EXPECT_TRUE(text->IsShown());
        // Only the opening sentence is fixed; the advice that follows may be reworded.
        EXPECT_TRUE(text->GetLabelText().StartsWith("No contact has a recording rule yet.")) << text->GetLabelText();
        EXPECT_FALSE(RuleButtonsEnabled(dialog));
    }
}
