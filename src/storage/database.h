#pragma once
// The program's one SQLite connection: the file "Tarnel.db" in the data
// folder with the settings row and the records table, and every statement
// the program runs on it.
//
// Threads: Open runs on the GUI thread before any worker exists; the
// destructor runs at exit after every worker is gone. Every other operation
// may be called from the GUI thread, the HTTP server thread, the conversion
// worker and the upload worker: each holds m_lock for its whole length
// (statements and result sets), so callers never see a
// half-done operation. SQLite itself runs in serialized mode as well. While
// holding m_lock an operation may take the settings object's locks, never
// the other way round. No operation holds m_lock while it waits for the
// user (ChangeRecDir asks first, then takes the lock to store).
//
// Every failure of a statement is caught inside the operation, logged as
// "SQL exception <message>" and returned as -1. Values always enter the
// statements as bound parameters.
//
// The record operations (records.cpp) run under the same lock: the thread
// that finishes a recording (AddCallRecord, GetRecordId), the conversion
// worker (SetFileExt), the GUI thread (SetUploaded) and the HTTP server
// thread (the others).
//
// Another thread or process may hold the library for a long while (SQLite
// waits up to a minute on a file another process has locked). The GUI
// thread must not wait on that during a call: what it asks then (the
// rules per contact, the names noted on them, the pending notes and
// partner) is kept in memory under m_memoryLock, and a finished recording's
// row is added by TryAddCallRecord, which reports kLibraryBusy instead of
// waiting. m_memoryLock is held only to copy in or out, never while waiting
// on the database, and is taken alone or inside m_lock, never the other
// way round.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include "storage/contact_rules.h"
#include "storage/records_query.h"
#include "storage/upload_request.h"

// A recording of a legacy library, as the import adds it.
struct ImportedRecord {
    wxString id;  // the record id it had
    wxFileName file;
    wxString tags;
    wxString userHandle;
    wxString timestamp;
    long duration = 0;
    bool uploaded = false;
};

// A legacy library, as the import adds it.
struct ImportedLibrary {
    std::vector<ImportedRecord> records;
    // Above every id of the records: a record whose id is taken, or is no
    // number of 0 or more, gets the first of these the table does not hold,
    // so that it never takes the id of another record of the library.
    long nextFreeId = 0;
    // Names the library's content; kept in the database with its rows.
    wxString key;
};

class QMXDB {
public:
    QMXDB();
    virtual ~QMXDB();
    QMXDB(const QMXDB&) = delete;
    QMXDB& operator=(const QMXDB&) = delete;

    // Opens <data folder>/Tarnel.db: an existing file is checked and
    // upgraded, a missing or empty one created (private folder, file 0600)
    // with the two tables. 0, or -1 when there is no data folder or the file
    // cannot be opened, read, written or created, or its settings and
    // records count cannot be read, or one of the library's tables (with its
    // indexes) fails SQLite's quick check; GetOpenError says why. A file
    // that fails the quick check elsewhere is used, with a warning logged.
    int Open();
    // The database file (empty before Open).
    wxString GetFileName() const;
    // Why the last Open failed; empty after a success.
    wxString GetOpenError() const;

    // The database file of a data folder.
    static wxString FilePath(const wxString& dataFolder);
    // Whether the file holds a database: it exists and is not empty (an
    // empty one is what a first run that died while creating it leaves).
    static bool HoldsDatabase(const wxString& file);
    // Moves the file, with SQLite's journal files beside it, to
    // "<file>.unreadable-<YYYYMMDD-HHMMSS of when>", never replacing a file.
    // 0 and movedTo, or the errno value of the move that failed.
    static int MoveAside(const wxString& file, time_t when, wxString& movedTo);
    // What CarryOver brought into the new file.
    struct CarriedOver {
        int settingsRows = 0;
        int records = 0;
    };
    // Copies into this database, just made anew by Open, every row of the
    // library's tables that can still be read from file (a damaged database
    // moved aside): the settings row, the records under their ids (the
    // highest id ever given is carried too, so none is given twice), the
    // rules per contact, the partners of the records carried and the legacy
    // imports. Rows on damaged pages stay behind. What was carried, and
    // where rows were left behind, is logged; a file nothing can be read
    // from carries nothing. Start-up only (GUI thread, before the settings
    // are loaded).
    CarriedOver CarryOver(const wxString& file);
    // Copies the database (with a journal an interrupted write left, which
    // is rolled back in the copy) to copy, then empties the account's user
    // name and password digest in the copy, leaving no trace of them in its
    // bytes. The file itself is only read. False, with problem, when the
    // copy cannot be made or does not read as a database with its settings
    // table: then no copy is left.
    static bool CopyWithoutAccount(const wxString& file, const wxString& copy, wxString& problem);

    // The settings row (id 0). Setters write their columns, then the
    // process-wide settings object, and log what they changed.
    int EnsureSettingsRow();
    int LoadSettings();
    int SaveSettings();
    int SetGeneralSettings(bool ar, bool dn, bool rs, bool st, bool ls);
    int SetUpdateSettings(bool au, bool ad, bool ai);
    int SetRecordingSettings(int rf, bool mm, int sr, int br);
    int SetAdvancedSettings(int rt, int tf);
    // Recording other applications' calls: on or off, and the names it is
    // limited to (one per line). 0 or -1.
    int SetApplicationRecording(bool ra, const wxString& an);
    // Transcribing finished recordings: on or off. 0 or -1.
    int SetTranscription(bool tr);
    int SetBrowserGeometry(int w, int h, int x, int y);
    // The account the online service accepted: user name, password digest,
    // associated, and the auto-upload choice (row and in-memory settings).
    int StoreAssociation(const wxString& user, const wxString& digest, bool autoUpload);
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

    // What an operation that must not wait returns while another thread
    // uses the connection or another process holds the file locked: nothing
    // was changed, and it can be tried again later.
    static constexpr int kLibraryBusy = -2;

    // A contact of a recorded call: its Skype handle and display name.
    struct RecordPartner {
        wxString handle;
        wxString name;
    };

    // The records table: one row per recording, naming its file by folder,
    // name and extension. Record ids are always bound as integers.
    //
    // Adds the row of file (its current size, file_id "0") with the pending
    // notes, which move to notesOut and are emptied. A userHandle that is
    // empty is stored as "Not Available"; an id text that is not a number is
    // ignored (the database assigns one). The records count goes up by one.
    int AddCallRecord(const wxFileName& file, const wxString& tags, const wxString& userHandle,
                      const wxString& timestamp, long duration, int callType, wxString& notesOut,
                      bool uploaded, const wxString& id = wxString());
    // A finished call's row with what the call left for it: the notes typed
    // and the partner learnt while it was recorded.
    struct CallRecord {
        wxFileName file;
        wxString tags;
        wxString userHandle;
        wxString timestamp;
        long duration = 0;
        int callType = 0;
        wxString notes;
        RecordPartner partner;
        bool transcribe = false;  // its transcript is asked for with the row
    };
    // The row of the call that has just ended, with the pending notes and
    // partner, which are emptied: they belong to this call however late its
    // row goes in. Never waits.
    CallRecord TakeCallRecord(const wxFileName& file, const wxString& tags, const wxString& userHandle,
                              const wxString& timestamp, long duration, int callType);
    // Adds the row and its partner in one step without waiting for the
    // library (the GUI thread at the end of a recording): 0 and the row's
    // id, kLibraryBusy (nothing added), or -1 when the database refused it.
    // The records count goes up by one. Names noted on the rules that still
    // wait are written too, when the library allows.
    int TryAddCallRecord(const CallRecord& record, long& id);
    // Adds the recordings of a legacy library in one transaction, which
    // also records the library's key as imported: 0, or 1 (nothing added)
    // when that key was imported before; on a failure the table stays as it
    // was (-1). A record whose file has a row already is skipped; one whose
    // id is taken by another file's row, or is unusable, gets a new id
    // (logged). The records count goes up by the rows added.
    int ImportRecords(const ImportedLibrary& library);
    // 0 and the id when a row names file, else -1.
    int GetRecordId(const wxFileName& file, long& id);
    // The row of file (as stored) gets the extension ext and the size of
    // the file with that extension (kept when there is no such file).
    int SetFileExt(const wxFileName& file, const wxString& ext);
    int SetUploaded(long id, const wxString& fileId);
    // Normalises tags in place (split at commas and spaces, no empty or
    // repeated words, joined with ", ") and stores them.
    int SetTags(long id, wxString& tags);
    // message: "Notes updated", or the error text on a failure.
    int SetNotes(long id, const wxString& notes, wxString& message);
    // A note typed while a call is recorded, stored with the next record.
    int AddPendingNote(const wxString& timestamp, const wxString& note);
    // Gives the record's file the bare name newName (same folder and
    // extension) without ever replacing an existing file. A name with a
    // path separator, "." or ".." is refused. message receives the user's
    // text where there is one (file queued for conversion, file gone).
    int RenameRecord(long id, const wxString& newName, wxString& message);
    // Deletes the row and its file (and the WAV twin of an MP3); the
    // records count goes down by one when a row was deleted.
    int DeleteRecord(long id);
    // The record's file; an empty file name when there is no such row.
    wxFileName GetRecordFile(long id);
    // The files of the records with the extension ext, in id order (empty
    // after a database failure).
    std::vector<wxFileName> GetRecordFiles(const wxString& ext);
    // The record as the uploader needs it (id, file, tags, duration, user
    // handle, time stamp, call type, notes). -1 when there is no such row.
    int GetUploadRequest(long id, UploadRequest& upload);

    // The library as the browser front end lists it (records_query.cpp).
    //
    // One page of records, as the array text "[{...}, {...}]" of record
    // objects in UTF-8, in the request's sort order; description receives
    // the line that says what is shown ("records stored on this machine.",
    // or the search and filter applied). A filter that is unknown or lacks what it
    // needs is logged as a warning and left out. A row whose file has gone
    // from its folder is deleted on the way (the records count goes down);
    // a row whose folder cannot be reached (a drive not mounted) is kept and
    // only left out of the page. An empty text after a database failure.
    std::string QueryRecords(const RecordsQuery& request, wxString& description);
    // The facts for the front end's search form: the number of records, the
    // version, the account (never the password), the distinct parts of the
    // first 100 distinct time stamps and the first 100 distinct partners.
    // An empty text after a database failure.
    wxString GetInfoObject();

    // Recording rules per contact (contact_rules.cpp), by Skype handle. The
    // rules are read into memory when the library opens and kept in step by
    // every change made here, so that a call's decision reads no SQL.
    //
    // The contact's rule; rule stays empty when it has none. Never waits.
    int GetContactRule(const wxString& handle, std::optional<ContactRule>& rule);
    // Sets (or replaces) the rule, stamped with the time; an empty name
    // keeps the name stored. -1 for a handle storage::IsContactHandle
    // refuses.
    int SetContactRule(const wxString& handle, ContactRule rule, const wxString& name);
    // No rule left for the contact (0 also when there was none).
    int DeleteContactRule(const wxString& handle);
    // Every rule, by name then handle (names noted meanwhile written first).
    int ListContactRules(std::vector<ContactRuleRow>& rules);
    // Whether any rule exists (asked at every call). Never waits.
    bool HasContactRules();
    // Every rule (handle, rule, name), as a call's decision takes them.
    // Never waits.
    std::vector<ContactRuleRow> KnownContactRules() const;
    // The display name the contact had in a call, kept on its rule (if any).
    // Never waits: a name the library cannot take at once is kept and
    // written by the next row added, rules listed or name noted. 0, or -1
    // when the database refused it.
    int NoteContactName(const wxString& handle, const wxString& name);
    // The partner of the call being saved, stored with the next record
    // added (as the pending notes are); an empty handle stores none. Never
    // waits.
    void SetPendingPartner(const wxString& handle, const wxString& name);
    // The partner stored with a record; -1 when none is known.
    int GetRecordPartner(long id, RecordPartner& partner);

    // Transcripts (transcripts.cpp): what was said on each side of a record,
    // as timed lines, and whether a transcript is asked for. The request is
    // kept in the file, so that one an exit, a kill or a crash interrupted
    // is made at the next start; a record's transcript is stored whole or
    // not at all. A record's transcript goes with its row.
    enum class TranscriptState { Absent, Queued, Done, Failed };
    struct TranscriptLine {
        int side = 0;  // 0 the user (left), 1 the other side (right), 2 both (a recording of one channel)
        wxLongLong_t beginMs = 0;
        wxLongLong_t endMs = 0;
        std::string text;  // UTF-8
    };
    struct Transcript {
        TranscriptState state = TranscriptState::Absent;
        std::vector<TranscriptLine> lines;  // in time order (then the user's side first)
    };
    // Asks for the record's transcript (again): 0; 1 when there is no such
    // record; -1.
    int QueueTranscript(long id);
    // Asks for the transcript of every record that has none (nor one asked
    // for): 0 and how many were asked for, or -1.
    int QueueMissingTranscripts(int& queued);
    // The records whose transcript is asked for, in the order asked (empty
    // after a database failure).
    std::vector<long> QueuedTranscripts();
    // Stores the record's transcript in place of any earlier one, in one
    // transaction with its words for the search: 0; 1 when the record is no
    // longer there or its transcript no longer asked for (nothing stored);
    // -1.
    int StoreTranscript(long id, const std::vector<TranscriptLine>& lines);
    // The transcript asked for could not be made; 0, 1 (as above) or -1.
    int SetTranscriptFailed(long id);
    // The record's transcript: 0; -1 after a database failure.
    int GetTranscript(long id, Transcript& transcript);

    // Tells whether a file (full path without its extension) waits in the
    // MP3 conversion queue: such a record cannot be renamed. Until a
    // converter installs one, nothing is queued. The check runs under m_lock,
    // so it must not call into QMXDB, and the converter must not call QMXDB
    // while it holds the lock the check takes.
    using ConversionQueuedCheck = std::function<bool(const wxString& pathWithoutExt)>;
    void SetConversionQueuedCheck(ConversionQueuedCheck check);

private:
    // Runs body (returning 0 / -1) under m_lock, turning a database failure
    // into the log line and -1.
    template <typename Body>
    int Locked(Body&& body)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return Guarded(std::forward<Body>(body));
    }
    // The same without waiting for the library: kLibraryBusy when another
    // thread holds m_lock or another process the file (SQLite's busy or
    // locked error); SQLite waits only a moment meanwhile.
    template <typename Body>
    int TryLocked(Body&& body)
    {
        std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
        if (!lock.owns_lock())
            return kLibraryBusy;
        WaitOnFile(false);
        struct WaitAgain {
            QMXDB& db;
            ~WaitAgain() { db.WaitOnFile(true); }
        } waitAgain{*this};
        try {
            return body();
        } catch (const wxSQLite3Exception& e) {
            if (IsBusy(e))
                return kLibraryBusy;
            LogSqlException(e);
            return -1;
        }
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
    // Under m_lock: how long SQLite waits on a file another process holds,
    // the usual minute (wait) or a moment (library_busy.cpp).
    void WaitOnFile(bool wait);
    static bool IsBusy(const wxSQLite3Exception& e);

    void OpenExisting(const wxString& file);
    // Runs query and reads every value of every row (a damaged page shows
    // only when it is read).
    void ReadThrough(const char* query);
    // Whether the file failed its quick check (logged).
    bool WarnIfDamaged(const wxString& file);
    // Throws when a table of the library, or an index of it, fails its own
    // quick check.
    void RefuseDamagedTables();
    void CreateNew(const wxString& folder, const wxString& file);
    void RunUpgrades();
    // The tables of the rules per contact, on a new file and on every open
    // of an existing one (an older file gets them then). Never throws.
    void MakeContactRuleTables();
    void StorePendingPartner();
    // Under m_lock: stores the partner of the row just inserted (logged
    // only when it fails).
    void StorePartner(const RecordPartner& partner);
    // Under m_lock: the rules as the file holds them, into memory.
    void LoadContactRules();
    // Under m_lock: the names noted on the rules that wait to be written;
    // throws on a failure, leaving the rest waiting.
    void WriteNotedNames();
    // Never throws: a failed index is logged and the file used without it.
    void MakeRecordIndexes();
    // The transcripts' tables and the search's word index, on a new file and
    // on every open of an existing one; the index is filled when it is new.
    // Never throws: without the index the search reads the table.
    void MakeTranscriptTables();
    bool HoldsTable(const char* name);
    // Under m_lock: asks for the record's transcript, after every request
    // made before.
    void AskTranscript(long id);
    // Under m_lock: the words said in the record, into its index row.
    void IndexSpokenWords(long id);
    // Under m_lock: the same for every record with a transcript (a new
    // index, the records carried from a damaged file).
    void IndexCarriedTranscripts();
    // Runs each statement; a failing one is logged and the next one run.
    void RunOptional(const std::vector<const char*>& statements);
    int StoreRecordDir(const wxString& folder);
    void StoreAccount(const wxString& user, const wxString& digest, bool associated, bool autoUpload);
    int BuildObject(const char* query, bool generalOnly, wxString& out);
    // Deletes the row of a record whose file has gone; the count follows.
    void RemoveGoneRecord(wxLongLong_t id, const wxString& file);

    mutable std::mutex m_lock;  // guards everything below, for a whole operation
    wxSQLite3Database m_db;
    wxString m_fileName;
    wxString m_openError;
    bool m_libraryInitialised = false;
    bool m_wordIndex = false;  // the search's full-text index is there
    ConversionQueuedCheck m_conversionQueued;

    // A contact's rule as kept in memory, with the name last noted on it.
    struct KnownRule {
        wxString handle;  // as last set
        ContactRule rule = ContactRule::Ask;
        wxString name;
    };
    mutable std::mutex m_memoryLock;  // guards everything below, only to copy in or out
    // Notes typed while a call is recorded, stored with the next record.
    wxString m_pendingNotes;
    // The partner of the call being saved, stored with the next record.
    RecordPartner m_pendingPartner;
    // Every rule by handle in lower case (Skype handles do not tell case),
    // as the file holds it (or will, for the names).
    std::map<wxString, KnownRule> m_rules;
    // Names noted on rules that the file does not hold yet, by handle in
    // lower case.
    std::map<wxString, wxString> m_notedNames;
};
