// The settings row: the first start, the grouped setters, the object texts
// for the browser front end and the choice of the recordings folder.
#include <clocale>
#include <ctime>
#include <functional>
#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/utils.h>

#include "storage_fixture.h"

using storagetest::ScriptedPrompts;
using storagetest::StorageTest;
using testsupport::CapturedLog;
using testsupport::WriteFile;
using Choice = storage::UserPrompts::Choice;
using Rows = std::vector<std::vector<wxString>>;

namespace {

// Every member of the row, for comparing an object with another.
std::vector<wxString> Describe(const SettingsValues& v)
{
    // Flags come first (indexes 0 to 12), then whole numbers (13 to 25), the gain (26) and the
    // texts (27 to 29), so the index in a failed comparison names the member. A member left out
    // here can change without a test that compares two lists noticing.
    std::vector<wxString> d;
    for (bool b : {v.autoRecord, v.disableNotifications, v.loggingStatus, v.autoUpdate,
                   v.autoDownload, v.autoInstall, v.runAtStartup, v.associatedStatus, v.autoUpload,
                   v.echoCancellation, v.mp3Mode, v.showToolbar, v.browserUi})
        d.push_back(b ? "1" : "0");
    for (int n : {v.recordFileFormat, v.mp3SamplingRate, v.mp3Bitrate, v.recThreshold, v.encBufsize,
                  v.httpPort, v.audioIo, v.browserWidth, v.browserHeight, v.browserScreenX,
                  v.browserScreenY, v.speakerMute, v.timeFormat})
        d.push_back(wxString::Format("%d", n));
    // %g keeps six significant digits, so 1.0 becomes "1" and smaller differences in the gain go
    // unseen.
    d.push_back(wxString::Format("%g", v.speakerGain));
    for (const wxString& s : {v.recordDir, v.username, v.password})
        d.push_back(s);
    return d;
}

std::vector<wxString> MessagesLogged(CapturedLog& log)
{
    // Keeps only lines at message level, in the order logged, so that errors or debug output do
    // not upset a comparison with the exact list a setter should log.
    std::vector<wxString> lines;
    for (const auto& line : log.Lines())
        if (line.level == wxLOG_Message)
            lines.push_back(line.text);
    return lines;
}

mode_t ModeOf(const wxString& path)
{
    // Zeroed first: if stat fails, the mode reads as 0 and a comparison with 0700 fails plainly
    // instead of using whatever was on the stack.
    struct stat st {};
    stat(path.fn_str(), &st);
    // The mask drops the file type and the set-id and sticky bits: a folder's 040700 becomes 0700.
    return st.st_mode & 0777;
}

TEST_F(StorageTest, FirstStartEndsWithTheDefaultRowAndNoLoginEntry)
{
    // An entry someone else left under the program's name goes as well.
    wxFileName::Mkdir(home.Path() + "/.config/autostart", 0700, wxPATH_MKDIR_FULL);
    // The entry must exist before the start, otherwise its absence at the end would not show that
    // the start removed it.
    WriteFile(AutostartEntry(), "[Desktop Entry]\nType=Application\nName=Tarnel\nExec=/bin/false\n");
    ScriptedPrompts& asked = InstallPrompts();

    ASSERT_EQ(Start(), 0);

    const wxString recordings = Documents() + "/My Tarnels";
    // SELECT * returns the columns in table order, so each value is matched by position: id 0,
    // auto_record 1, record_dir and so on. Adding, moving or re-defaulting a column means changing
    // this list. The twelfth value, run_at_startup, is 0, which is why the login entry must be
    // gone.
    const Rows expected = {{"0", "1", recordings, "0", "0", "0", "1", "1", "2", "16000", "128", "0",
                            "0", "", "", "0", "0", "5", "10", "0", "0", "1", "0", "1", "0", "0",
                            "0", "0", "1.0", "0", "0", "0", "", "1"}};
    EXPECT_EQ(Sql().Rows("SELECT * FROM settings"), expected);
    EXPECT_TRUE(wxDirExists(recordings));
    EXPECT_EQ(ModeOf(recordings), 0700u);
    EXPECT_FALSE(wxFileExists(AutostartEntry()));
    // The fixture made the Documents folder, so a default place was available and nobody had to be
    // asked.
    EXPECT_TRUE(asked.Choosers().empty());
    EXPECT_EQ(QMXSettings::Get()->GetRecordDir(), recordings);
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), 0);
}

TEST_F(StorageTest, WithoutDocumentsFolderTheUserIsAskedUntilTheFolderIsUsable)
{
    // Takes away the folder SetUp made, so the start has no default place and must turn to the
    // prompts. wxRmdir removes empty folders only, so this has to come before Start.
    wxRmdir(Documents());
    // Both kinds of quote are in the name to show that the chosen path reaches the row unaltered.
    const wxString chosen = home.Path() + "/It's \"mine\"";
    wxMkdir(chosen, 0700);
    ScriptedPrompts& asked = InstallPrompts();
    // Chosen with an empty path is not the same as Cancelled: it goes through the folder check and
    // is refused with a message, while Cancelled leads to the question about quitting.
    asked.Add(Choice::Chosen, "");  // a chooser that names no folder
    asked.Add(Choice::Chosen, home.Path() + "/gone");
    asked.Add(Choice::Chosen, chosen);

    ASSERT_EQ(Start(), 0);

    ASSERT_EQ(asked.Choosers().size(), 3u);
    for (const auto& chooser : asked.Choosers()) {
        EXPECT_EQ(chooser.prompt, "Please select a folder where the records will be stored");
        EXPECT_EQ(chooser.start, "");
    }
    const auto messages = asked.Messages();
    // Three choosers but two messages: each refused answer gives one, the accepted one none.
    ASSERT_EQ(messages.size(), 2u);
    // The two spaces after "Folder" are where the empty path was put in.
    EXPECT_EQ(messages[0].prompt, "Folder  is not writeable. Please select another folder.");
    EXPECT_EQ(messages[1].prompt,
              "Folder " + home.Path() + "/gone is not writeable. Please select another folder.");
    // ScriptedPrompts keeps a message's caption in the member that holds the start folder for a
    // chooser.
    EXPECT_EQ(messages[1].start, "Message");
    EXPECT_EQ(Sql().Value("SELECT record_dir FROM settings"), chosen);
}

// Closing the chooser (its folder is empty then) asks whether to quit: Yes
// ends the start without a folder, No shows the chooser again.
TEST_F(StorageTest, ClosingTheFirstFolderChooserAsksWhetherToQuit)
{
    wxRmdir(Documents());
    const wxString chosen = home.Path() + "/records";
    wxMkdir(chosen, 0700);
    // The scripts differ only in the answer to the quit question; result and choosers are what
    // Start should return and how often the chooser should have been shown.
    const struct {
        const char* what;
        std::vector<bool> quitAnswers;
        int result;
        size_t choosers;
    } cases[] = {
        {"quit", {true}, -1, 1},
        {"go on, then choose", {false}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must be a first start, so the database object goes first, then the settings
        // object, then the file. A row left from the case before could already hold a folder, and
        // the chooser would not be needed.
        db.reset();
        QMXSettings::Delete();
        wxRemoveFile(DbFile());
        ScriptedPrompts& asked = InstallPrompts();
        asked.Add(Choice::Cancelled, "");
        // Queued in both cases. When the user quits, this answer must stay unused, which the count
        // of one chooser proves.
        asked.Add(Choice::Chosen, chosen);
        for (bool quit : c.quitAnswers)
            asked.AddQuitAnswer(quit);
        CapturedLog log;

        EXPECT_EQ(Start(), c.result);

        EXPECT_EQ(asked.Choosers().size(), c.choosers);
        ASSERT_EQ(asked.QuitQuestions().size(), 1u);
        EXPECT_TRUE(asked.QuitQuestions()[0].Contains("Quit Tarnel?"));
        EXPECT_TRUE(asked.Messages().empty());  // no "Folder  is not writeable"
        // Checked both ways: the line must be there when the start fails and must be missing when
        // the user goes on and chooses.
        EXPECT_EQ(log.Contains("no recordings folder was chosen; quitting"), c.result < 0);
        if (c.result == 0)
            EXPECT_EQ(Sql().Value("SELECT record_dir FROM settings"), chosen);
    }
}

// SetUp removed any installed prompts and this test installs none. With Documents gone as well,
// Start has neither a default folder nor anyone to ask, and must return -1 rather than carry on
// without a folder.
TEST_F(StorageTest, WithoutAnyWayToAskTheStartFails)
{
    wxRmdir(Documents());
    CapturedLog log;
    EXPECT_EQ(Start(), -1);
    EXPECT_TRUE(log.Contains("no folder chooser"));
}

TEST_F(StorageTest, ARemovedRecordingsFolderIsMadeAgainWithoutAsking)
{
    ASSERT_EQ(Start(), 0);
    const wxString recordings = QMXSettings::Get()->GetRecordDir();
    // Asserted because the test proves nothing if the folder is still there, for instance because
    // it was not empty.
    ASSERT_TRUE(wxRmdir(recordings));
    // Unlike the quit test, the database file is kept, so the second start finds the row and the
    // folder path stored in it.
    db.reset();
    QMXSettings::Delete();
    // No answers are queued: a chooser shown by mistake would still be recorded, and the check on
    // Choosers() would catch it.
    ScriptedPrompts& asked = InstallPrompts();

    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(wxDirExists(recordings));
    EXPECT_TRUE(asked.Choosers().empty());
}

TEST_F(StorageTest, GroupedSettersWriteTheRowThenTheObjectAndLog)
{
    struct Case {
        const char* name;
        std::function<int(QMXDB&)> act;
        const char* logged;  // empty: nothing logged
        const char* query;
        Rows row;
    };
    // The cases run in this order on one row, and later ones build on earlier ones. The general
    // case turns run_at_startup on, which the check after the loop relies on. The last case
    // expects auto_update to be still 1, since dropping the account clears the user name,
    // password, association and upload flag but not the update settings. The value 301 shows that
    // the setter itself limits nothing.
    const Case cases[] = {
        {"general", [](QMXDB& d) { return d.SetGeneralSettings(true, false, true, false, true); },
         "updated general settings ar 1, dn 0, ls 1, rs 1, st 0",
         "SELECT auto_record, disable_notifications, logging_status, run_at_startup, show_toolbar",
         {{"1", "0", "1", "1", "0"}}},
        {"update", [](QMXDB& d) { return d.SetUpdateSettings(true, false, true); },
         "updated update settings au 1, ad 0, ai 1",
         "SELECT auto_update, auto_download, auto_install", {{"1", "0", "1"}}},
        {"recording", [](QMXDB& d) { return d.SetRecordingSettings(1, true, 44100, 320); },
         "updated recording settings rf 1, mm 1, sr 44100, br 320",
         "SELECT record_file_format, mp3_mode, mp3_sampling_rate, mp3_bitrate",
         {{"1", "1", "44100", "320"}}},
        {"advanced, no range check", [](QMXDB& d) { return d.SetAdvancedSettings(301, 12); },
         "updated advanced settings rt 301, tf 12", "SELECT rec_threshold, time_format",
         {{"301", "12"}}},
        {"browser geometry", [](QMXDB& d) { return d.SetBrowserGeometry(800, 600, -5, 20); }, "",
         "SELECT browser_width, browser_height, browser_screenX, browser_screenY",
         {{"800", "600", "-5", "20"}}},
        {"disassociate", [](QMXDB& d) { return d.DisassociateMachine(); }, "disassociated client",
         "SELECT username, password, associated_status, auto_upload, auto_update",
         {{"", "", "0", "0", "1"}}},
    };
    ASSERT_EQ(Start(), 0);
    QMXSettings* settings = QMXSettings::Get();
    // Gives the row an account to lose: with the default empty name and cleared flags, the
    // disassociate case would pass even if it did nothing.
    settings->SetUsername("bob@example.com");
    settings->SetPassword("5bc321d213e91c51bdc9f308e3206873acf1293f");
    settings->SetAssociatedStatus(true);
    settings->SetAutoUpload(true);
    settings->SetAutoUpdate(true);
    ASSERT_EQ(settings->Save(), 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        ASSERT_EQ(c.act(*db), 0);
        // Read through a separate connection, so this sees what reached the database file and not
        // what the program holds in memory.
        EXPECT_EQ(Sql().Rows(wxString(c.query) + " FROM settings"), c.row);
        // An empty expected text becomes an empty list, so the geometry case fails if any message
        // at all is logged.
        const std::vector<wxString> expectedLog =
            *c.logged ? std::vector<wxString>{c.logged} : std::vector<wxString>{};
        EXPECT_EQ(MessagesLogged(log), expectedLog);
        // The object holds what the row holds: loading the row changes nothing.
        const auto before = Describe(settings->Snapshot());
        ASSERT_EQ(settings->Load(), 0);
        EXPECT_EQ(Describe(settings->Snapshot()), before);
    }
    // The general case switched run_at_startup on, and the entry has to outlast the cases and
    // loads that followed.
    EXPECT_TRUE(wxFileExists(AutostartEntry()));
}

TEST_F(StorageTest, AFailingStatementLeavesTheObjectAsItWas)
{
    ASSERT_EQ(Start(), 0);
    // Only the record folder operation asks for a folder, so one answer is enough. It names a
    // usable folder, so that operation gets past the chooser and fails at its SQL statement, not
    // earlier.
    ScriptedPrompts& asked = InstallPrompts();
    const wxString other = home.Path() + "/other";
    wxMkdir(other, 0700);
    asked.Add(Choice::Chosen, other);
    // Renaming the table after the start makes statements that name it fail, while the settings
    // object still holds the values loaded before.
    Sql().Exec("ALTER TABLE settings RENAME TO settings_gone");
    // Taken once and compared after each operation, so a change that slips through also shows in
    // the cases that follow it.
    const auto before = Describe(QMXSettings::Get()->Snapshot());

    // Several calls pass values that differ from the defaults, such as a threshold of 1 where the
    // row has 5. Had the object been set before the statement ran, the comparison below would show
    // it.
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"general", [&] { return db->SetGeneralSettings(false, true, true, true, true); }},
        {"update", [&] { return db->SetUpdateSettings(true, false, false); }},
        {"recording", [&] { return db->SetRecordingSettings(1, true, 8000, 32); }},
        {"advanced", [&] { return db->SetAdvancedSettings(1, 9); }},
        {"geometry", [&] { return db->SetBrowserGeometry(1, 2, 3, 4); }},
        {"disassociate", [&] { return db->DisassociateMachine(); }},
        {"record folder", [&] { return db->ChangeRecDir(); }},
        {"load", [&] { return db->LoadSettings(); }},
        {"save", [&] { return db->SaveSettings(); }},
        {"row", [&] { return db->EnsureSettingsRow(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        CapturedLog log;
        EXPECT_EQ(operation(), -1);
        EXPECT_TRUE(log.Contains("SQL exception"));
        // The setters log their "updated ..." line on success; a failed one must not claim a
        // change.
        EXPECT_FALSE(log.Contains("updated"));
        EXPECT_EQ(Describe(QMXSettings::Get()->Snapshot()), before);
    }
    // The general call asked for start at login, but its statement failed, so the entry must not
    // have been written either.
    EXPECT_FALSE(wxFileExists(AutostartEntry()));
}

TEST_F(StorageTest, ObjectTextsAreExactAndNeverCarryThePassword)
{
    ASSERT_EQ(Start(), 0);
    QMXSettings* settings = QMXSettings::Get();
    // Holds the three characters that would break a single-quoted script text: an apostrophe, a
    // backslash and a line break.
    settings->SetRecordDir("/srv/o'brien\\calls\nnew");
    settings->SetUsername("o'neil@example.com");
    settings->SetPassword("5bc321d213e91c51bdc9f308e3206873acf1293f");
    settings->SetAssociatedStatus(true);
    settings->SetRecThreshold(7);
    settings->SetTimeFormat(3);
    settings->SetMp3Mode(true);
    ASSERT_EQ(settings->Save(), 0);

    // On success the object is appended, so text already in the string must survive in front of
    // it.
    wxString full = "prefix:";
    ASSERT_EQ(db->GetSettingsObject(full), 0);
    EXPECT_EQ(full,
              R"(prefix:{'ar':'1', 'rd':'/srv/o\'brien\\calls\nnew', 'dn':'0', 'ls':'0', 'au':'0', )"
              R"('ad':'1', 'ai':'1', 'rf':'2', 'sr':'16000', 'br':'128', 'rs':'0', )"
              R"('un':'o\'neil@example.com', 'pw':'', 'as':'1', 'uc':'0', 'ec':'0', 'rt':'7', )"
              R"('eb':'10', 'mm':'1', 'st':'0', 'tf':'3', 'ra':'0', 'an':'', 'tr':'1' })");

    ASSERT_EQ(db->SetGeneralSettings(true, false, true, false, true), 0);
    wxString general;
    ASSERT_EQ(db->GetGeneralSettingsObject(general), 0);
    // The shorter object has its own key order, with st before rs, and the ls and rs values show
    // the change made just before.
    EXPECT_EQ(general,
              R"({'ar':'1', 'rd':'/srv/o\'brien\\calls\nnew', 'dn':'0', 'ls':'1', 'st':'0', 'rs':'1'})");
}

TEST_F(StorageTest, ObjectTextsOfAMissingRowOrAFailedReadStayValidScript)
{
    ASSERT_EQ(Start(), 0);
    // Removes the row but keeps the table: the read succeeds and finds nothing, so the result is 0
    // with an empty object, not an error.
    Sql().Exec("DELETE FROM settings");
    wxString full, general;
    EXPECT_EQ(db->GetSettingsObject(full), 0);
    EXPECT_EQ(db->GetGeneralSettingsObject(general), 0);
    EXPECT_EQ(full, "{}");
    EXPECT_EQ(general, "{}");

    Sql().Exec("DROP TABLE settings");
    CapturedLog log;
    // Starts with half an object to show that a failed read replaces the string, whereas success
    // appends to it. Appending here would leave text that no script could parse.
    full = "{'ar':";
    general.clear();
    EXPECT_EQ(db->GetSettingsObject(full), -1);
    EXPECT_EQ(db->GetGeneralSettingsObject(general), -1);
    // The inner single quotes are part of the result: they make the error a script string, so the
    // front end can evaluate it as it would an object.
    EXPECT_EQ(full, "'An error occurred. Please contact support with the log file'");
    EXPECT_EQ(general, "'An error occurred. Please contact support with the log file'");
    EXPECT_TRUE(log.Contains("SQL exception"));
}

TEST_F(StorageTest, AwkwardTextsGoInAndComeOutUnchanged)
{
    // Each text would be damaged by a different shortcut: quotes and the DROP TABLE text by
    // pasting values into SQL, the final backslash by escaping the closing quote, the emoji by
    // assuming characters of at most three UTF-8 bytes, and the percent signs by using the text as
    // a format.
    const wxString texts[] = {
        "O'Brien's \"calls\"",
        "C:\\Documents and Settings\\x\\My Tarnels\\",
        "line one\nline two\r\n\ttabbed",
        wxString::FromUTF8("Grüße/録音/\xF0\x9F\x98\x80"),
        "'); DROP TABLE settings; --",
        "%s %d %n \\' \\\\",
    };
    ASSERT_EQ(Start(), 0);
    for (const wxString& text : texts) {
        SCOPED_TRACE(text.utf8_string());
        QMXSettings::Get()->SetRecordDir(text);
        QMXSettings::Get()->SetUsername(text);
        ASSERT_EQ(db->SaveSettings(), 0);
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ(Sql().Rows("SELECT record_dir, username FROM settings"), (Rows{{text, text}}));

        // Drops the object that still holds the text, so what is read next can only have come from
        // the row.
        QMXSettings::Delete();
        QMXSettings* reloaded = QMXSettings::Get();
        ASSERT_EQ(db->LoadSettings(), 0);
        EXPECT_EQ(reloaded->GetRecordDir(), text);
        EXPECT_EQ(reloaded->GetUsername(), text);
    }
}

TEST_F(StorageTest, ChangeRecDirAsksUntilTheFolderIsWritable)
{
    ASSERT_EQ(Start(), 0);
    const wxString original = QMXSettings::Get()->GetRecordDir();
    const wxString usable = home.Path() + "/Bob's calls";
    wxMkdir(usable, 0700);
    // A path that exists but is a plain file: existence alone must not be enough to accept it.
    WriteFile(home.Path() + "/a file", "x");

    struct Case {
        const char* name;
        std::vector<std::pair<Choice, wxString>> answers;
        int result;
        wxString recordDir;
        std::vector<wxString> messages;
    };
    // The accepting case must stay last, because the others expect the original folder in the row,
    // the object and the chooser's start. The cancelled answer carries a usable path on purpose:
    // it has to be ignored. Cancelling is a normal outcome with result 0, while having no chooser
    // is a failure with -1.
    const Case cases[] = {
        {"cancelled at once", {{Choice::Cancelled, usable}}, 0, original, {}},
        {"no chooser", {}, -1, original, {}},
        {"unusable, then usable",
         {{Choice::Chosen, home.Path() + "/missing"}, {Choice::Chosen, home.Path() + "/a file"},
          {Choice::Chosen, usable}},
         0, usable,
         {"Directory " + home.Path() + "/missing is not writeable. Please select another directory.",
          "Directory " + home.Path() + "/a file is not writeable. Please select another directory."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts& asked = InstallPrompts();
        for (const auto& [choice, path] : c.answers)
            asked.Add(choice, path);
        CapturedLog log;

        EXPECT_EQ(db->ChangeRecDir(), c.result);

        EXPECT_EQ(Sql().Value("SELECT record_dir FROM settings"), c.recordDir);
        EXPECT_EQ(QMXSettings::Get()->GetRecordDir(), c.recordDir);
        std::vector<wxString> messages;
        for (const auto& shown : asked.Messages()) {
            messages.push_back(shown.prompt);
            EXPECT_EQ(shown.start, "Message");
        }
        EXPECT_EQ(messages, c.messages);
        for (const auto& chooser : asked.Choosers()) {
            EXPECT_EQ(chooser.prompt, "Choose the directory where call records will be stored");
            // The chooser opens at the folder still in force each time, not at the one just
            // refused.
            EXPECT_EQ(chooser.start, original);
        }
        // A message is due only when the folder really changed; cancelling or failing logs none.
        const std::vector<wxString> expectedLog =
            c.recordDir == original ? std::vector<wxString>{}
                                    : std::vector<wxString>{"changed recording dir to " + usable};
        EXPECT_EQ(MessagesLogged(log), expectedLog);
    }
}

TEST_F(StorageTest, LoadCountsTheRecords)
{
    ASSERT_EQ(Start(), 0);
    // Inserted behind the program's back through another connection, so the count follows only
    // when Load reads it again.
    for (int i = 0; i < 3; ++i)
        Sql().Exec("INSERT INTO records (name, tags, path, file_id, size, userhandle, timestamp, "
                   "duration, ext) VALUES ('n', '', '/p', '0', 1, 'u', 't', 1, 'wav')");
    ASSERT_EQ(QMXSettings::Get()->Load(), 0);
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), 3);
}

TEST(TimeFormats, PatternsGiveTheDocumentedNames)
{
    // The position is the stored time_format number, so reordering the patterns would change the
    // meaning of saved settings: 3, for example, is "15.45, 14-12-09".
    const char* const expected[] = {
        "03 45 PM, Monday, 14 December 2009", "03 45 PM, Mon, 14 Dec 09", "03.45 PM, 14-12-09",
        "15.45, 14-12-09", "14-12-09", "03.45 PM, 12-14-09", "15.45, 12-14-09", "12-14-09",
        "03.45 PM", "15.45"};
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string savedLocale = std::setlocale(LC_TIME, nullptr);
    // Month and weekday names and AM/PM depend on the locale; "C" fixes them to English.
    std::setlocale(LC_TIME, "C");
    // strftime does not work out missing fields, so the weekday is set by hand to 1, a Monday.
    // Years count from 1900 and months from 0, so 109 and 11 stand for December 2009.
    std::tm when{};
    when.tm_year = 2009 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 14;
    when.tm_hour = 15;
    when.tm_min = 45;
    when.tm_wday = 1;
    QMXSettings settings;
    for (int i = 0; i < QMXSettings::kTimeFormatCount; ++i) {
        char text[100];
        std::strftime(text, sizeof text, settings.GetTimeFormatPattern(i).utf8_string().c_str(), &when);
        EXPECT_STREQ(text, expected[i]) << "index " << i;
    }
    // The count is the first index past the end and must give an empty pattern.
    EXPECT_EQ(settings.GetTimeFormatPattern(QMXSettings::kTimeFormatCount), "");
    // The locale belongs to the whole process, so later tests would otherwise run with the changed
    // one.
    std::setlocale(LC_TIME, savedLocale.c_str());
}

}  // namespace
