#include "storage/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "app/product.h"
#include "platform/data_folder.h"
#include "platform/private_folder.h"
#include "storage/file_rename.h"
#include "storage/schema.h"

namespace {

// The SQLite library is initialised by the first connection and shut down
// when the last one has closed (shutting it down under an open connection is
// not allowed).
std::mutex libraryLock;  // guards libraryUsers
int libraryUsers = 0;

void AcquireLibrary()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    // One connection is shared by several threads: serialized mode. Refused
    // once the library is initialised, which then already runs that way.
    if (libraryUsers == 0)
        sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    wxSQLite3Database::InitializeSQLite();
    ++libraryUsers;
}

void ReleaseLibrary()
{
    std::lock_guard<std::mutex> lock(libraryLock);
    if (--libraryUsers == 0)
        wxSQLite3Database::ShutdownSQLite();
}

constexpr int kOpenExisting = WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_FULLMUTEX;
constexpr int kOpenNew = kOpenExisting | WXSQLITE_OPEN_CREATE;

// SQLite creates the file with the process's default mode; the database
// holds the account, so the file is made private to the user first.
void CreatePrivateFile(const wxString& file)
{
    const int fd = open(file.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

}  // namespace

QMXDB::QMXDB() = default;

QMXDB::~QMXDB()
{
    std::lock_guard<std::mutex> lock(m_lock);
    Guarded([this] {
        if (m_db.IsOpen())
            m_db.Close();
        return 0;
    });
    if (m_libraryInitialised) {
        Guarded([] {
            ReleaseLibrary();
            return 0;
        });
    }
}

void QMXDB::LogSqlException(const wxSQLite3Exception& e)
{
    wxLogError("SQL exception %s", e.GetMessage());
}

wxString QMXDB::GetFileName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fileName;
}

wxString QMXDB::GetOpenError() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_openError;
}

wxString QMXDB::FilePath(const wxString& dataFolder)
{
    return wxFileName(dataFolder, product::kDatabaseFileName).GetFullPath();
}

bool QMXDB::HoldsDatabase(const wxString& file)
{
    return wxFileExists(file) && wxFileName::GetSize(file) > 0;
}

int QMXDB::MoveAside(const wxString& file, time_t when, wxString& movedTo)
{
    struct tm local;
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const wxString target = file + ".unreadable-" + stamp;
    if (const int error = storage::RenameNoReplace(file, target))
        return error;
    // A journal left beside the new database would be rolled into it.
    for (const char* journal : {"-journal", "-wal", "-shm"})
        if (wxFileExists(file + journal))
            storage::RenameNoReplace(file + journal, target + journal);
    movedTo = target;
    return 0;
}

namespace {

// The copy and the journals copied beside it.
void RemoveCopy(const wxString& copy)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        if (wxFileExists(copy + suffix))
            wxRemoveFile(copy + suffix);
}

bool CopyPrivately(const wxString& from, const wxString& to)
{
    if (wxFileExists(to))
        wxRemoveFile(to);
    CreatePrivateFile(to);
    return wxCopyFile(from, to, true);
}

}  // namespace

bool QMXDB::CopyWithoutAccount(const wxString& file, const wxString& copy, wxString& problem)
{
    problem.clear();
    RemoveCopy(copy);
    if (!HoldsDatabase(file)) {
        problem = "there is no database at " + file;
        return false;
    }
    bool copied = CopyPrivately(file, copy);
    for (const char* journal : {"-journal", "-wal"})
        if (copied && wxFileExists(file + journal))
            copied = CopyPrivately(file + journal, copy + journal);
    if (!copied) {
        problem = "the database cannot be copied to " + copy;
        RemoveCopy(copy);
        return false;
    }
    AcquireLibrary();
    try {
        wxSQLite3Database db;
        db.Open(copy, wxEmptyString, kOpenExisting);
        // Freed space is zeroed, and the file rebuilt, so the old values
        // are not left in a page's unused bytes.
        db.ExecuteUpdate("PRAGMA secure_delete = ON;");
        db.ExecuteUpdate("UPDATE settings SET username = '', password = '';");
        db.ExecuteUpdate("VACUUM;");
        db.Close();
    } catch (const wxSQLite3Exception& e) {
        problem = "the copy of the database cannot be changed: " + e.GetMessage();
        RemoveCopy(copy);
    }
    ReleaseLibrary();
    for (const char* journal : {"-journal", "-wal", "-shm"})
        if (wxFileExists(copy + journal))
            wxRemoveFile(copy + journal);
    return problem.empty();
}

int QMXDB::Open()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_openError.clear();
    try {
        if (m_db.IsOpen())
            return 0;
        if (!m_libraryInitialised) {
            AcquireLibrary();
            m_libraryInitialised = true;
        }
        const wxString folder = platform::DataFolder();
        if (folder.empty()) {
            wxLogError("Could not get APPDATA value");
            m_openError = "there is no data folder (neither XDG_DATA_HOME nor HOME is set)";
            return -1;
        }
        const wxString file = FilePath(folder);
        m_fileName = file;
        if (HoldsDatabase(file)) {
            OpenExisting(file);
        } else {
            // An empty file made by a start that died while creating it.
            if (wxFileExists(file))
                wxRemoveFile(file);
            CreateNew(folder, file);
        }
        LoadContactRules();
        return 0;
    } catch (const wxSQLite3Exception& e) {
        LogSqlException(e);
        m_openError = e.GetMessage();
        return -1;
    }
}

// A file that is not a database, that this user may not write, or whose
// settings cannot be read (damaged pages) is refused now rather than
// failing every later operation: the caller can then offer to move it
// aside. Damage elsewhere is only logged.
void QMXDB::OpenExisting(const wxString& file)
{
    m_db.Open(file, wxEmptyString, kOpenExisting);
    try {
        ReadThrough("SELECT count(*) FROM sqlite_master;");
        if (m_db.IsReadOnly())
            throw wxSQLite3Exception(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
        RunUpgrades();
        MakeContactRuleTables();
        MakeTranscriptTables();
        // What loading the settings reads.
        ReadThrough("SELECT * FROM settings;");
        ReadThrough("SELECT count(id) FROM records;");
        // Those read little of the records (the count comes from an index):
        // where the quick check finds damage, each table is checked alone.
        if (WarnIfDamaged(file))
            RefuseDamagedTables();
    } catch (const wxSQLite3Exception&) {
        m_db.Close();
        throw;
    }
    MakeRecordIndexes();
}

void QMXDB::ReadThrough(const char* query)
{
    wxSQLite3ResultSet rows = m_db.ExecuteQuery(query);
    while (rows.NextRow()) {
        for (int column = 0; column < rows.GetColumnCount(); ++column)
            rows.GetAsString(column);
    }
    rows.Finalize();
}

namespace {

// The findings of a quick check, "ok" left out, as one line; the reason
// when the check could not even run.
wxString QuickCheckFindings(wxSQLite3Database& db, const char* query, const wxString& table = wxString())
{
    wxString findings;
    try {
        wxSQLite3Statement check = db.PrepareStatement(query);
        if (!table.empty())
            check.Bind(1, table);
        wxSQLite3ResultSet rows = check.ExecuteQuery();
        while (rows.NextRow()) {
            for (wxString line : wxSplit(rows.GetAsString(0), '\n', '\0')) {
                if (line != "ok" && !line.StartsWith("*** in database"))
                    findings += (findings.empty() ? "" : "; ") + line;
            }
        }
        rows.Finalize();
    } catch (const wxSQLite3Exception& e) {
        findings = sqlite3_errstr(e.GetErrorCode());
    }
    return findings;
}

}  // namespace

// SQLite's quick check of the whole file: a library that works but holds
// damaged pages is worth a line in the log before its records go missing.
bool QMXDB::WarnIfDamaged(const wxString& file)
{
    const wxString findings = QuickCheckFindings(m_db, "PRAGMA quick_check(10);");
    if (!findings.empty())
        wxLogWarning("the library database %s failed its quick check: %s", file, findings);
    return !findings.empty();
}

// A table of the library (or one of its indexes) with damaged pages fails
// every request that reaches them, and every new record's row: the file is
// refused, so that the user is offered to move it aside and keep what can
// still be read. Damage elsewhere (free pages) leaves the file in use.
void QMXDB::RefuseDamagedTables()
{
    for (const char* table : schema::TableNames()) {
        wxSQLite3Statement query = m_db.PrepareStatement("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;");
        query.Bind(1, table);
        wxSQLite3ResultSet exists = query.ExecuteQuery();
        if (!exists.NextRow())
            continue;
        exists.Finalize();
        const wxString findings = QuickCheckFindings(m_db, "SELECT * FROM pragma_quick_check(?);", table);
        if (findings.empty())
            continue;
        const wxString malformed = sqlite3_errstr(SQLITE_CORRUPT);
        throw wxSQLite3Exception(SQLITE_CORRUPT, malformed + " in the table " + table +
                                                     (findings == malformed ? wxString() : " (" + findings + ")"));
    }
}

// A file whose tables could not be made is removed again, so that the next
// start tries afresh instead of finding an empty database.
void QMXDB::CreateNew(const wxString& folder, const wxString& file)
{
    platform::MakePrivateFolder(folder);
    CreatePrivateFile(file);
    try {
        m_db.Open(file, wxEmptyString, kOpenNew);
        m_db.ExecuteUpdate(schema::kCreateSettings);
        m_db.ExecuteUpdate(schema::kCreateRecords);
        MakeContactRuleTables();
        MakeTranscriptTables();
        MakeRecordIndexes();
    } catch (const wxSQLite3Exception&) {
        if (m_db.IsOpen())
            m_db.Close();
        wxRemoveFile(file);
        throw;
    }
}

void QMXDB::RunUpgrades()
{
    for (const std::vector<const char*>& group : schema::UpgradeGroups()) {
        for (const char* statement : group) {
            try {
                m_db.ExecuteUpdate(statement);
            } catch (const wxSQLite3Exception& e) {
                // Expected on every upgraded file: the column exists.
                wxLogDebug("SQL exception %s", e.GetMessage());
                break;
            }
        }
    }
}

// The library works without them: no rule applies, every call follows
// auto_record, and setting a rule reports its failure.
void QMXDB::MakeContactRuleTables()
{
    RunOptional(schema::ContactRuleTables());
}

// The file works without the indexes, only the list gets slower.
void QMXDB::MakeRecordIndexes()
{
    RunOptional(schema::RecordIndexes());
}

void QMXDB::MakeTranscriptTables()
{
    RunOptional(schema::TranscriptTables());
    // The index, its triggers and its rows come in one transaction: a file
    // never holds an index that misses records.
    m_wordIndex = false;
    try {
        m_db.Begin();
        const bool existed = HoldsTable(schema::kWordIndexName);
        for (const char* statement : schema::WordIndex())
            m_db.ExecuteUpdate(statement);
        m_wordIndex = true;
        if (!existed) {
            m_db.ExecuteUpdate(schema::kFillWordIndex);
            IndexCarriedTranscripts();
        }
        m_db.Commit();
    } catch (const wxSQLite3Exception& e) {
        m_wordIndex = false;
        wxLogWarning("the library's search reads every record: its word index cannot be made (SQL exception %s)",
                     e.GetMessage());
        try {
            if (!m_db.GetAutoCommit())
                m_db.Rollback();
        } catch (const wxSQLite3Exception&) {
            // Ended already.
        }
    }
}

bool QMXDB::HoldsTable(const char* name)
{
    wxSQLite3Statement query = m_db.PrepareStatement("SELECT 1 FROM sqlite_master WHERE name=?;");
    query.Bind(1, name);
    return query.ExecuteQuery().NextRow();
}

void QMXDB::RunOptional(const std::vector<const char*>& statements)
{
    for (const char* statement : statements) {
        try {
            m_db.ExecuteUpdate(statement);
        } catch (const wxSQLite3Exception& e) {
            wxLogWarning("SQL exception %s", e.GetMessage());
        }
    }
}
