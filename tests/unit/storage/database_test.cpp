// The database file: what a new file holds, how files of older versions are
// brought up to date, and which files are refused.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <wx/utils.h>

#include "storage_fixture.h"

using storagetest::SqlFile;
using storagetest::StorageTest;
using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const char* const kSettingsTable =
    "CREATE TABLE settings(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, auto_record BOOL DEFAULT "
    "TRUE, record_dir text, disable_notifications BOOL DEFAULT FALSE, logging_status BOOL DEFAULT "
    "FALSE, auto_update BOOL DEFAULT FALSE, auto_download BOOL DEFAULT TRUE, auto_install BOOL "
    "DEFAULT TRUE, record_file_format INTEGER(1) DEFAULT 1, mp3_sampling_rate INTEGER DEFAULT "
    "16000, mp3_bitrate INTEGER DEFAULT 128, run_at_startup BOOL DEFAULT TRUE, associated_status "
    "BOOL DEFAULT FALSE, username char(50), password char(40), auto_upload BOOL DEFAULT FALSE, "
    "echo_cancellation BOOL DEFAULT FALSE, rec_threshold INTEGER DEFAULT 10, enc_bufsize INTEGER "
    "DEFAULT 10, mp3_mode INTEGER(1) DEFAULT 0, show_toolbar BOOL DEFAULT TRUE, browser_ui BOOL "
    "DEFAULT TRUE, http_port INT DEFAULT 0, audio_io INTEGER(2) DEFAULT 1, browser_width INTEGER "
    "DEFAULT 0, browser_height INTEGER DEFAULT 0, browser_screenX INTEGER DEFAULT 0, "
    "browser_screenY INTEGER DEFAULT 0, speaker_gain FLOAT DEFAULT 1.0, speaker_mute INTEGER "
    "DEFAULT 1, time_format INTEGER DEFAULT 0, record_apps BOOL DEFAULT FALSE, record_app_names text "
    "DEFAULT '', transcribe BOOL DEFAULT TRUE);";

const char* const kRecordsTable =
    "CREATE TABLE records(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name text NOT NULL, tags "
    "text NOT NULL, path text NOT NULL, file_id char(40) DEFAULT NULL, size INTEGER NOT NULL, "
    "userhandle text NOT NULL, timestamp text NOT NULL, duration INTEGER NOT NULL, uploaded BOOL "
    "DEFAULT FALSE, ext char(3) NOT NULL, type INTEGER(2) DEFAULT 0, notes BLOB);";

const std::vector<wxString> kSettingsColumns = {
    "id", "auto_record", "record_dir", "disable_notifications", "logging_status", "auto_update",
    "auto_download", "auto_install", "record_file_format", "mp3_sampling_rate", "mp3_bitrate",
    "run_at_startup", "associated_status", "username", "password", "auto_upload",
    "echo_cancellation", "rec_threshold", "enc_bufsize", "mp3_mode", "show_toolbar", "browser_ui",
    "http_port", "audio_io", "browser_width", "browser_height", "browser_screenX",
    "browser_screenY", "speaker_gain", "speaker_mute", "time_format", "record_apps", "record_app_names",
    "transcribe"};

const std::vector<wxString> kRecordsColumns = {
    "id", "name", "tags", "path", "file_id", "size", "userhandle", "timestamp", "duration",
    "uploaded", "ext", "type", "notes"};

mode_t ModeOf(const wxString& path)
{
    struct stat st {};
    stat(path.fn_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(StorageTest, NewFileHoldsItsTablesAndNoRows)
{
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    EXPECT_EQ(db->GetFileName(), DbFile());

    const auto tables = Sql().Tables();
    std::set<wxString> names;
    for (const auto& table : tables)
        names.insert(table.first);
    // The search's word index keeps its own tables beside the library's.
    const std::set<wxString> expectedNames = {"settings", "records", "contact_rules", "record_partners",
                                              "transcripts", "transcript_segments", "record_words",
                                              "record_words_config", "record_words_content", "record_words_data",
                                              "record_words_docsize", "record_words_idx"};
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(tables.at("settings") + ";", kSettingsTable);
    EXPECT_EQ(tables.at("records") + ";", kRecordsTable);
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM settings"), "0");
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), "0");
    // The file holds the account: private to the user, in a private folder.
    EXPECT_EQ(ModeOf(DbFile()), 0600u);
    EXPECT_EQ(ModeOf(DataFolder()), 0700u);
}

TEST_F(StorageTest, OldFileGainsTheLaterColumnsOnceInCreateOrder)
{
    MakeOldDatabase(false);
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    db.reset();

    EXPECT_EQ(Sql().Columns("settings"), kSettingsColumns);
    EXPECT_EQ(Sql().Columns("records"), kRecordsColumns);
    // The existing row keeps its values and receives each new column's default.
    const std::vector<std::vector<wxString>> expectedRow = {
        {"0", "0", "7", "old@example.com", "1", "0", "1", "0", "0", "0", "0", "0", "1.0", "1", "0", "0", ""}};
    EXPECT_EQ(Sql().Rows("SELECT id, auto_record, rec_threshold, username, browser_ui, http_port, "
                         "audio_io, browser_width, browser_height, browser_screenX, browser_screenY, "
                         "time_format, speaker_gain, speaker_mute, time_format, record_apps, record_app_names "
                         "FROM settings"),
              expectedRow);
    EXPECT_EQ(Sql().Rows("SELECT name, type, notes FROM records"),
              (std::vector<std::vector<wxString>>{{"Bob", "0", "<null>"}}));

    // A second start finds every column there: nothing changes.
    const auto tablesBefore = Sql().Tables();
    const auto rowsBefore = Sql().Rows("SELECT * FROM settings");
    const std::string bytesBefore = ReadFile(DbFile());
    CapturedLog log;
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    db.reset();
    EXPECT_EQ(Sql().Tables(), tablesBefore);
    EXPECT_EQ(Sql().Rows("SELECT * FROM settings"), rowsBefore);
    EXPECT_EQ(ReadFile(DbFile()), bytesBefore);
    for (const auto& line : log.Lines())  // failing upgrades leave no trace in the log
        EXPECT_GE(line.level, wxLOG_Debug) << line.text;
}

TEST_F(StorageTest, UpgradeGroupStopsAtItsFirstFailingStatement)
{
    // A file that has browser_ui but not http_port: the first group stops at
    // browser_ui, so http_port is never added; the later groups still run.
    MakeOldDatabase(true);
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    db.reset();

    std::vector<wxString> expected = kSettingsColumns;
    expected.erase(std::find(expected.begin(), expected.end(), "http_port"));
    EXPECT_EQ(Sql().Columns("settings"), expected);
    EXPECT_EQ(Sql().Columns("records"), kRecordsColumns);
}

TEST_F(StorageTest, WithoutDataFolderOpenFailsWithItsLogLine)
{
    wxUnsetEnv("XDG_DATA_HOME");
    wxUnsetEnv("HOME");
    CapturedLog log;
    QMXDB database;
    EXPECT_EQ(database.Open(), -1);
    EXPECT_TRUE(log.Contains("Could not get APPDATA value"));
}

// Makes a file unwritable even for root (whose permission bits are ignored)
// by setting the immutable flag; cleared again when the test ends.
class Unwritable {
public:
    explicit Unwritable(const wxString& path) : m_path(path)
    {
        chmod(path.fn_str(), 0400);
        if (geteuid() == 0)
            SetImmutable(true);
    }
    ~Unwritable()
    {
        SetImmutable(false);
        chmod(m_path.fn_str(), 0600);
    }
    bool Holds() const
    {
        const int fd = open(m_path.fn_str(), O_WRONLY);
        if (fd >= 0)
            close(fd);
        return fd < 0;
    }

private:
    void SetImmutable(bool on)
    {
        const int fd = open(m_path.fn_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            close(fd);
    }
    wxString m_path;
};

TEST_F(StorageTest, FileThatIsNotADatabaseIsRefusedWithALogLineAndLeftAlone)
{
    wxFileName::Mkdir(DataFolder(), 0700, wxPATH_MKDIR_FULL);
    const std::string garbage(4096, 'x');
    WriteFile(DbFile(), garbage);
    CapturedLog log;
    db = std::make_unique<QMXDB>();
    EXPECT_EQ(db->Open(), -1);
    EXPECT_TRUE(log.Contains("SQL exception"));
    EXPECT_TRUE(log.Contains("file is not a database"));
    db.reset();
    EXPECT_EQ(ReadFile(DbFile()), garbage);
}

TEST_F(StorageTest, ReadOnlyFileIsRefusedAndNotUpgraded)
{
    MakeOldDatabase(false);
    Unwritable guard(DbFile());
    if (!guard.Holds())
        GTEST_SKIP() << "cannot make a file unwritable here";
    CapturedLog log;
    db = std::make_unique<QMXDB>();
    EXPECT_EQ(db->Open(), -1);
    EXPECT_TRUE(log.Contains("SQL exception"));
    EXPECT_TRUE(log.Contains("readonly"));
    db.reset();
    EXPECT_EQ(Sql().Columns("settings").size(), 21u);
}

// Damaged pages: a file whose settings, records or their indexes cannot be
// read is refused with SQLite's reason (the application then offers to move
// it aside); damage elsewhere leaves the file in use, with a warning from
// SQLite's quick check.
TEST_F(StorageTest, DamagedPagesRefuseTheFileWhereTheLibraryIsRead)
{
    const struct {
        const char* table;
        int opened;
    } cases[] = {
        {"settings", -1},
        {"records", -1},
        {"records_by_duration", -1},
        {"scratch", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        wxFileName::Rmdir(DataFolder(), wxPATH_RMDIR_RECURSIVE);
        ASSERT_EQ(Start(), 0);
        db.reset();
        Sql().Exec("CREATE TABLE scratch(x text);");
        Sql().Exec("INSERT INTO scratch VALUES ('kept');");
        long root = 0;
        ASSERT_TRUE(Sql().Value(wxString::Format("SELECT rootpage FROM sqlite_master WHERE name='%s'", c.table))
                        .ToLong(&root));
        long pageSize = 0;
        ASSERT_TRUE(Sql().Value("PRAGMA page_size").ToLong(&pageSize));
        std::string bytes = ReadFile(DbFile());
        ASSERT_GE(bytes.size(), size_t(root * pageSize));
        std::fill(bytes.begin() + (root - 1) * pageSize, bytes.begin() + root * pageSize, '\xff');
        WriteFile(DbFile(), bytes);

        CapturedLog log;
        db = std::make_unique<QMXDB>();
        EXPECT_EQ(db->Open(), c.opened);
        if (c.opened < 0) {
            EXPECT_TRUE(db->GetOpenError().Contains("malformed")) << db->GetOpenError();
            db.reset();
            EXPECT_EQ(ReadFile(DbFile()), bytes) << "the file is left as it is";
        } else {
            EXPECT_TRUE(log.Contains("failed its quick check")) << "a warning for the damage";
            EXPECT_EQ(db->LoadSettings(), 0);
            db.reset();
        }
    }
}

// Overwrites page number `page` of the file.
void DamagePage(const wxString& file, long page, long pageSize)
{
    std::string bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), size_t(page * pageSize));
    std::fill(bytes.begin() + (page - 1) * pageSize, bytes.begin() + page * pageSize, '\xff');
    WriteFile(file, bytes);
}

using Rows = std::vector<std::vector<wxString>>;

// A library of 295 records (ids 1 to 300 given, the last five deleted),
// a settings row of its own, a contact rule and three records' partners,
// with one leaf page of its records overwritten: refused; moved aside, the
// new file gets every row that can still be read, each as it was, and
// gives no id twice.
TEST_F(StorageTest, DamagedRecordsAreCarriedOverWhereTheyCanBeRead)
{
    const struct {
        const char* which;  // the damaged leaf among the records' leaves, in key order
        int leaf;
    } cases[] = {{"first", 0}, {"middle", 2}, {"last", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        wxFileName::Rmdir(DataFolder(), wxPATH_RMDIR_RECURSIVE);
        ASSERT_EQ(Start(), 0);
        db.reset();
        Sql().Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                   "INSERT INTO records (name, tags, path, size, userhandle, timestamp, duration, ext, notes) "
                   "SELECT 'Call '||i, 'work', '/rec', 1000+i, 'bob', 't'||i, i, 'mp3', 'a note on call '||i FROM n;");
        Sql().Exec("DELETE FROM records WHERE id>295;");
        Sql().Exec("UPDATE settings SET rec_threshold=7, username='me@example.com' WHERE id=0;");
        Sql().Exec("INSERT INTO contact_rules VALUES ('bob', 'always', 'Bob', '2024-01-01');");
        Sql().Exec("INSERT INTO record_partners VALUES (1, 'bob', 'Bob'), (150, 'bob', 'Bob'), (295, 'bob', 'Bob');");
        const Rows records = Sql().Rows("SELECT * FROM records ORDER BY id");
        const Rows settings = Sql().Rows("SELECT * FROM settings");
        const Rows leaves =
            Sql().Rows("SELECT pageno FROM dbstat WHERE name='records' AND pagetype='leaf' ORDER BY path");
        ASSERT_GE(leaves.size(), 4u);
        long page = 0;
        long pageSize = 0;
        ASSERT_TRUE(leaves[c.leaf < 0 ? leaves.size() - 1 : size_t(c.leaf)][0].ToLong(&page));
        ASSERT_TRUE(Sql().Value("PRAGMA page_size").ToLong(&pageSize));
        DamagePage(DbFile(), page, pageSize);

        db = std::make_unique<QMXDB>();
        ASSERT_EQ(db->Open(), -1);
        EXPECT_TRUE(db->GetOpenError().Contains("malformed in the table records")) << db->GetOpenError();
        wxString movedTo;
        ASSERT_EQ(QMXDB::MoveAside(DbFile(), time(nullptr), movedTo), 0);
        db = std::make_unique<QMXDB>();
        ASSERT_EQ(db->Open(), 0);
        CapturedLog log;
        const QMXDB::CarriedOver carried = db->CarryOver(movedTo);

        EXPECT_EQ(carried.settingsRows, 1);
        EXPECT_EQ(Sql().Rows("SELECT * FROM settings"), settings);
        EXPECT_TRUE(log.Contains("the rows of records on damaged pages of " + movedTo + " were left behind"));
        // What is missing is the damaged page's run of ids, nothing else;
        // every row carried is the row as it was.
        const Rows kept = Sql().Rows("SELECT * FROM records ORDER BY id");
        EXPECT_EQ(carried.records, int(kept.size()));
        size_t next = 0;
        size_t gaps = 0;
        bool missing = false;
        for (const auto& row : records) {
            const bool found = next < kept.size() && kept[next] == row;
            next += found ? 1 : 0;
            gaps += !found && !missing ? 1 : 0;  // a run of missing rows begins
            missing = !found;
        }
        EXPECT_EQ(next, kept.size()) << "every row carried is an original one, in order";
        EXPECT_EQ(gaps, 1u);
        EXPECT_GT(kept.size(), records.size() - 100);
        EXPECT_LT(kept.size(), records.size());
        EXPECT_EQ(Sql().Rows("SELECT * FROM contact_rules"), Rows({{"bob", "always", "Bob", "2024-01-01"}}));
        // A partner comes only with its record.
        const Rows partners = Sql().Rows("SELECT record_id FROM record_partners ORDER BY record_id");
        EXPECT_EQ(Sql().Value("SELECT count(*) FROM record_partners WHERE record_id NOT IN (SELECT id FROM records)"),
                  "0");
        EXPECT_EQ(partners.size(), Sql().Rows("SELECT id FROM records WHERE id IN (1, 150, 295)").size());

        // The settings load from the carried row; a new record takes an id
        // never given before.
        ASSERT_EQ(QMXSettings::Get()->Init(db.get()), 0);
        EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), int(kept.size()));
        wxString notes;
        ASSERT_EQ(db->AddCallRecord(wxFileName("/rec", "New", "wav"), "", "cleo", "now", 3, 0, notes, false), 0);
        EXPECT_EQ(Sql().Value("SELECT max(id) FROM records"), "301");
        db.reset();
    }
}

// A moved-aside file from which nothing can be read carries nothing over
// and leaves the new library as a new one.
TEST_F(StorageTest, AFileThatIsNoDatabaseCarriesNothingOver)
{
    ASSERT_EQ(Start(), 0);
    const wxString garbage = DataFolder() + "/Tarnel.db.unreadable-20240101-000000";
    WriteFile(garbage, std::string(4096, 'x'));
    CapturedLog log;
    const QMXDB::CarriedOver carried = db->CarryOver(garbage);
    EXPECT_EQ(carried.settingsRows, 0);
    EXPECT_EQ(carried.records, 0);
    EXPECT_TRUE(log.Contains("carried over from " + garbage)) << "the log says why";
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), "0");
    EXPECT_EQ(db->LoadSettings(), 0) << "the new library still works";
}

}  // namespace
