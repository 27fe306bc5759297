#pragma once
// The program's one SQLite connection: the file "Tarnel.db" in the data
// folder with the settings row and the records table, and every statement
// the program runs on it.
//
// Threads: Open runs on the GUI thread before any worker exists; the
// destructor runs at exit after every worker is gone. Every other operation
// may be called from the GUI thread, the HTTP server thread, the conversion
// worker and the upload worker: each holds m_lock for its whole length
// (statements, result sets and the pending notes), so callers never see a
// half-done operation. SQLite itself runs in serialized mode as well. While
// holding m_lock an operation may take the settings object's locks, never
// the other way round. No operation holds m_lock while it waits for the
// user (ChangeRecDir asks first, then takes the lock to store).
//
// Every failure of a statement is caught inside the operation, logged as
// "SQL exception <message>" and returned as -1. Values always enter the
// statements as bound parameters.
#include <mutex>
#include <utility>

#include <wx/string.h>
#include <wx/wxsqlite3.h>

class QMXDB {
public:
    QMXDB();
    virtual ~QMXDB();
    QMXDB(const QMXDB&) = delete;
    QMXDB& operator=(const QMXDB&) = delete;

    // Opens <data folder>/Tarnel.db: an existing file is checked and
    // upgraded, a missing one created (private folder, file 0600) with the
    // two tables. 0, or -1 when there is no data folder or the file cannot be
    // opened, read, written or created.
    int Open();
    // The database file (empty before Open).
    wxString GetFileName() const;

    // The settings row (id 0). Setters write their columns, then the
    // process-wide settings object, and log what they changed.
    int EnsureSettingsRow();
    int LoadSettings();
    int SaveSettings();
    int SetGeneralSettings(bool ar, bool dn, bool rs, bool st, bool ls);
    int SetUpdateSettings(bool au, bool ad, bool ai);
    int SetRecordingSettings(int rf, bool mm, int sr, int br);
    int SetAdvancedSettings(int rt, int tf);
    int SetBrowserGeometry(int w, int h, int x, int y);
    int DisassociateMachine();
    // Asks the user for a new recordings folder through the installed
    // UserPrompts (waiting for the answer) and stores it when it is usable.
    // 0 when stored or cancelled, -1 on a database failure or when no
    // chooser can be shown.
    int ChangeRecDir();
    // The settings row as an object text for the browser front end, appended
    // to out; on failure out becomes a quoted error message and -1 returns.
    int GetSettingsObject(wxString& out);
    int GetGeneralSettingsObject(wxString& out);

private:
    // Runs body (returning 0 / -1) under m_lock, turning a database failure
    // into the log line and -1.
    template <typename Body>
    int Locked(Body&& body)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return Guarded(std::forward<Body>(body));
    }
    // The same for a caller that already holds m_lock.
    template <typename Body>
    int Guarded(Body&& body)
    {
        try {
            return body();
        } catch (const wxSQLite3Exception& e) {
            LogSqlException(e);
            return -1;
        }
    }
    static void LogSqlException(const wxSQLite3Exception& e);

    void OpenExisting(const wxString& file);
    void CreateNew(const wxString& folder, const wxString& file);
    void RunUpgrades();
    int StoreRecordDir(const wxString& folder);
    int BuildObject(const char* query, bool generalOnly, wxString& out);

    mutable std::mutex m_lock;  // guards everything below, for a whole operation
    wxSQLite3Database m_db;
    wxString m_fileName;
    bool m_libraryInitialised = false;
    // Notes typed while a call is recorded, stored with the next record.
    wxString m_pendingNotes;
};
