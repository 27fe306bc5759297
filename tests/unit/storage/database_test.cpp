// The database file: what a new file holds, how files of older versions are
// brought up to date, and which files are refused.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    "DEFAULT '');";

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
    "browser_screenY", "speaker_gain", "speaker_mute", "time_format", "record_apps", "record_app_names"};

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
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(tables.count("contact_rules") + tables.count("record_partners"), 2u);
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

// Damaged pages: a file whose settings cannot be read is
// refused with SQLite's reason (the application then offers to move it
// aside); damage elsewhere leaves the file in use, with a warning from
// SQLite's quick check.
TEST_F(StorageTest, DamagedPagesRefuseTheFileOnlyWhereTheSettingsAreRead)
{
    const struct {
        const char* table;
        int opened;
    } cases[] = {
        {"settings", -1},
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

}  // namespace
