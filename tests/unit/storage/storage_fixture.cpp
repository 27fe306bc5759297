/*
 * Lets the storage tests run the real database and settings code against a scratch home and look
 * at the result from outside. SqlFile opens a connection of its own for each call, so it sees what
 * is in the file and not what the program holds in memory. ScriptedPrompts stands in for the user:
 * answers are queued before the code under test runs, handed out in order, and everything shown is
 * recorded for later checks. StorageTest clears the process-wide settings object and prompts
 * around each test, and Start opens the database before it initialises the settings from it.
 */
#include "storage_fixture.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <wx/filefn.h>

namespace storagetest {

void SqlFile::Exec(const wxString& sql) const
{
    wxSQLite3Database connection;
    connection.Open(m_path);
    connection.ExecuteUpdate(sql);
    connection.Close();
}

void SqlFile::Exec(const wxString& sql, const std::vector<wxString>& values) const
{
    wxSQLite3Database connection;
    connection.Open(m_path);
    {
        // The inner block ends the statement's life before Close, because SQLite does not fully
        // close a connection that still has open statements.
        wxSQLite3Statement statement = connection.PrepareStatement(sql);
        // SQL parameters are numbered from 1, so values[0] goes to the first placeholder.
        for (size_t i = 0; i < values.size(); ++i)
            statement.Bind(static_cast<int>(i + 1), values[i]);
        statement.ExecuteUpdate();
    }
    connection.Close();
}

std::vector<std::vector<wxString>> SqlFile::Rows(const wxString& sql) const
{
    wxSQLite3Database connection;
    connection.Open(m_path);
    std::vector<std::vector<wxString>> rows;
    {
        // Scoped like the statement above, so that the result set is gone before the connection
        // closes.
        wxSQLite3ResultSet result = connection.ExecuteQuery(sql);
        while (result.NextRow()) {
            std::vector<wxString> row;
            // NULL gets a text of its own, so a test can tell it from an empty string.
            for (int i = 0; i < result.GetColumnCount(); ++i)
                row.push_back(result.IsNull(i) ? wxString("<null>") : result.GetAsString(i));
            rows.push_back(row);
        }
    }
    connection.Close();
    return rows;
}

wxString SqlFile::Value(const wxString& sql) const
{
    const auto rows = Rows(sql);
    // The marker keeps a query without rows distinct from one whose first value is empty.
    return rows.empty() || rows[0].empty() ? wxString("<no row>") : rows[0][0];
}

std::vector<wxString> SqlFile::Columns(const wxString& table) const
{
    std::vector<wxString> names;
    // Column 1 of each table_info row is the name; column 0 is the position.
    for (const auto& row : Rows("PRAGMA table_info(" + table + ")"))
        names.push_back(row[1]);
    return names;
}

std::map<wxString, wxString> SqlFile::Tables() const
{
    std::map<wxString, wxString> tables;
    // Leaves out SQLite's own tables, such as sqlite_sequence, which appears once a table uses
    // AUTOINCREMENT.
    for (const auto& row : Rows("SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"))
        tables[row[0]] = row[1];
    return tables;
}

storage::UserPrompts::Choice ScriptedPrompts::ChooseFolder(const wxString& prompt,
                                                           const wxString& startFolder,
                                                           wxString& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before the answers are looked at, so a chooser that turns out to be unavailable is
    // counted too.
    m_choosers.push_back({prompt, startFolder});
    if (m_answers.empty())
        return Choice::Unavailable;
    // A copy, because pop_front destroys the queued element.
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    path = answer.path;
    return answer.choice;
}

void ScriptedPrompts::ShowMessage(const wxString& text, const wxString& caption)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back({text, caption});
}

bool ScriptedPrompts::AskToQuit(const wxString& question)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_quitQuestions.push_back(question);
    // Without a scripted answer the user quits, which keeps a start that asks again and again from
    // looping forever.
    if (m_quitAnswers.empty())
        return true;
    const bool quit = m_quitAnswers.front();
    m_quitAnswers.pop_front();
    return quit;
}

std::vector<wxString> ScriptedPrompts::QuitQuestions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_quitQuestions;
}

std::vector<ScriptedPrompts::Shown> ScriptedPrompts::Choosers() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returned by value, so the copy is made under the lock and the caller can read it after the
    // lock is released.
    return m_choosers;
}

std::vector<ScriptedPrompts::Shown> ScriptedPrompts::Messages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

void StorageTest::SetUp()
{
    // The settings object and the prompts outlive a single test, so leftovers are cleared before
    // as well as after.
    QMXSettings::Delete();
    storage::SetUserPrompts(nullptr);
    wxMkdir(Documents(), 0700);
}

void StorageTest::TearDown()
{
    db.reset();
    QMXSettings::Delete();
    storage::SetUserPrompts(nullptr);
}

int StorageTest::Start()
{
    db = std::make_unique<QMXDB>();
    // When opening fails, the settings are not initialised; db still holds the object until the
    // next reset.
    if (db->Open() < 0)
        return -1;
    return QMXSettings::Get()->Init(db.get());
}

ScriptedPrompts& StorageTest::InstallPrompts()
{
    prompts = std::make_shared<ScriptedPrompts>();
    storage::SetUserPrompts(prompts);
    // The reference lasts as long as the fixture keeps this object; the next InstallPrompts
    // replaces it, so fetch a new one.
    return *prompts;
}

// Call this before Start, so that the program finds an existing database instead of making its
// own.
void StorageTest::MakeOldDatabase(bool withBrowserUi)
{
    wxFileName::Mkdir(DataFolder(), 0700, wxPATH_MKDIR_FULL);
    wxString settings =
        "CREATE TABLE settings(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
        "auto_record BOOL DEFAULT TRUE, record_dir text, disable_notifications BOOL DEFAULT FALSE, "
        "logging_status BOOL DEFAULT FALSE, auto_update BOOL DEFAULT FALSE, "
        "auto_download BOOL DEFAULT TRUE, auto_install BOOL DEFAULT TRUE, "
        "record_file_format INTEGER(1) DEFAULT 1, mp3_sampling_rate INTEGER DEFAULT 16000, "
        "mp3_bitrate INTEGER DEFAULT 128, run_at_startup BOOL DEFAULT TRUE, "
        "associated_status BOOL DEFAULT FALSE, username char(50), password char(40), "
        "auto_upload BOOL DEFAULT FALSE, echo_cancellation BOOL DEFAULT FALSE, "
        "rec_threshold INTEGER DEFAULT 10, enc_bufsize INTEGER DEFAULT 10, "
        "mp3_mode INTEGER(1) DEFAULT 0, show_toolbar BOOL DEFAULT TRUE";
    settings += withBrowserUi ? ", browser_ui BOOL DEFAULT TRUE);" : ");";
    const SqlFile file(DbFile());
    file.Exec(settings);
    file.Exec("CREATE TABLE records(id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name text NOT NULL, "
              "tags text NOT NULL, path text NOT NULL, file_id char(40) DEFAULT NULL, "
              "size INTEGER NOT NULL, userhandle text NOT NULL, timestamp text NOT NULL, "
              "duration INTEGER NOT NULL, uploaded BOOL DEFAULT FALSE, ext char(3) NOT NULL);");
    // Several values differ from the column defaults, such as auto_record 0 and a threshold of 7
    // instead of 10, so a test can tell kept values from ones filled in anew.
    file.Exec("INSERT INTO settings (id, auto_record, record_dir, logging_status, record_file_format, "
              "run_at_startup, username, rec_threshold) VALUES (0, 0, '" + Documents() +
              "', 1, 1, 0, 'old@example.com', 7);");
    file.Exec("INSERT INTO records (name, tags, path, file_id, size, userhandle, timestamp, duration, "
              "ext) VALUES ('Bob', '', '/rec', '0', 10, 'bob', 'then', 3, 'wav');");
}

std::vector<long> Ids(const std::string& list)
{
    const std::string key = "'id':'";
    std::vector<long> ids;
    // The key starts with a quote, so 'file_id' does not match. From "'id':'12', 'id':'7'" the
    // result is 12 and 7, as strtol stops at the closing quote.
    for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + key.length()))
        ids.push_back(std::strtol(list.c_str() + at + key.length(), nullptr, 10));
    return ids;
}

wxString ThisProgram()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the length is passed along; on failure it is -1 and
    // the result is empty.
    return length > 0 ? wxString::FromUTF8(buffer, static_cast<size_t>(length)) : wxString();
}

}  // namespace storagetest
