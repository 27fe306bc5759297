// QMXDB operations on the records table: adding a finished recording,
// following its file through conversion, upload, renaming, tagging,
// annotation and deletion, and the notes typed during a call.
#include <algorithm>
#include <vector>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "storage/database.h"
#include "storage/file_rename.h"
#include "storage/record_rows.h"
#include "storage/schema.h"
#include "storage/settings.h"

using storage::BindId;
using storage::DeleteRow;

namespace {

constexpr const char* kNotAvailable = "Not Available";

// A record's file as the row names it.
struct RecordFile {
    bool found = false;
    wxString name;
    wxString path;
    wxString ext;

    wxFileName File() const { return found ? wxFileName(path, name, ext) : wxFileName(); }
    // The full path without the dot and the extension.
    wxString Stem() const { return found ? wxFileName(path, name).GetFullPath() : wxString(); }
};

RecordFile ReadRecordFile(wxSQLite3Database& db, long id)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT name, path, ext FROM records WHERE id=?;");
    BindId(query, 1, id);
    wxSQLite3ResultSet row = query.ExecuteQuery();
    RecordFile file;
    if (row.NextRow()) {
        file.found = true;
        file.name = row.GetAsString("name");
        file.path = row.GetAsString("path");
        file.ext = row.GetAsString("ext");
    }
    return file;
}

// The id of the row that names file; false when there is none.
bool FindRecordId(wxSQLite3Database& db, const wxFileName& file, long& id)
{
    wxSQLite3Statement query =
        db.PrepareStatement("SELECT id FROM records WHERE name=? AND path=? AND ext=?;");
    query.Bind(1, file.GetName());
    query.Bind(2, file.GetPath());
    query.Bind(3, file.GetExt());
    wxSQLite3ResultSet row = query.ExecuteQuery();
    return row.NextRow() && row.GetAsString("id").ToLong(&id);
}

// The values of a new row; the file's size is read as it is inserted.
struct NewRecord {
    wxFileName file;
    wxString tags;
    wxString userHandle;
    wxString timestamp;
    long duration = 0;
    int callType = 0;
    bool uploaded = false;
    wxString notes;
};

// Inserts the row, with the id when one is given (else the database
// assigns it).
void InsertRecord(wxSQLite3Database& db, const NewRecord& record, const long* id)
{
    wxString sql = "INSERT INTO records (";
    sql += id ? "id, " : "";
    sql += "name, tags, path, file_id, size, userhandle, timestamp, duration, uploaded, ext, type, "
           "notes) VALUES (";
    sql += id ? "?, " : "";
    sql += "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
    wxSQLite3Statement insert = db.PrepareStatement(sql);
    int n = 0;
    if (id)
        BindId(insert, ++n, *id);
    const wxULongLong size = record.file.GetSize();
    insert.Bind(++n, record.file.GetName());
    insert.Bind(++n, record.tags);
    insert.Bind(++n, record.file.GetPath());
    insert.Bind(++n, wxString("0"));
    const wxLongLong_t bytes = size == wxInvalidSize ? 0 : static_cast<wxLongLong_t>(size.GetValue());
    insert.Bind(++n, wxLongLong(bytes));
    insert.Bind(++n, record.userHandle.empty() ? wxString(kNotAvailable) : record.userHandle);
    insert.Bind(++n, record.timestamp);
    insert.Bind(++n, wxLongLong(record.duration));
    insert.Bind(++n, record.uploaded ? 1 : 0);
    insert.Bind(++n, record.file.GetExt());
    insert.Bind(++n, record.callType);
    insert.Bind(++n, record.notes);
    insert.ExecuteUpdate();
}

// The first id from next on that no row has; next moves past it.
long TakeFreeId(wxSQLite3Database& db, long& next)
{
    while (ReadRecordFile(db, next).found)
        ++next;
    return next++;
}

// Adds an imported record; false when its file has a row already. nextFree:
// the next id for a record whose own id cannot be used.
bool ImportRecord(wxSQLite3Database& db, const ImportedRecord& record, long& nextFree)
{
    const NewRecord row{record.file, record.tags, record.userHandle, record.timestamp,
                        record.duration, 0, record.uploaded, wxString()};
    long existing = 0;
    if (FindRecordId(db, record.file, existing))
        return false;
    long id = 0;
    if (!record.id.ToLong(&id) || id < 0) {
        const long given = TakeFreeId(db, nextFree);
        wxLogWarning("record id \"%s\" is no usable id: %s is imported under the id %ld", record.id,
                     record.file.GetFullPath(), given);
        InsertRecord(db, row, &given);
        return true;
    }
    const RecordFile taken = ReadRecordFile(db, id);
    if (!taken.found) {
        InsertRecord(db, row, &id);
        return true;
    }
    // A recording made since has the id: the old one is not lost for it.
    const long given = TakeFreeId(db, nextFree);
    wxLogWarning("record id %ld is taken by %s: %s is imported under the id %ld", id,
                 taken.File().GetFullPath(), record.file.GetFullPath(), given);
    InsertRecord(db, row, &given);
    return true;
}

// Whether the library of this key was imported before.
bool WasImported(wxSQLite3Database& db, const wxString& key)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT 1 FROM legacy_imports WHERE key=?;");
    query.Bind(1, key);
    wxSQLite3ResultSet row = query.ExecuteQuery();
    return row.NextRow();
}

void NoteImported(wxSQLite3Database& db, const wxString& key, int records)
{
    wxSQLite3Statement insert =
        db.PrepareStatement("INSERT INTO legacy_imports (key, records, imported_at) VALUES (?, ?, datetime('now'));");
    insert.Bind(1, key);
    insert.Bind(2, records);
    insert.ExecuteUpdate();
}

wxString NormaliseTags(const wxString& tags)
{
    std::vector<wxString> kept;
    storage::AddDistinctPieces(tags, ", ", kept);
    wxString joined;
    for (const wxString& piece : kept)
        joined += (joined.empty() ? "" : ", ") + piece;
    return joined;
}

void RemoveFile(const wxString& path)
{
    if (wxFileExists(path))
        wxRemoveFile(path);  // logs a failure itself
}

}  // namespace

namespace storage {

void BindId(wxSQLite3Statement& statement, int index, long id)
{
    statement.Bind(index, wxLongLong(id));
}

int DeleteRow(wxSQLite3Database& db, long id)
{
    wxSQLite3Statement remove = db.PrepareStatement("DELETE FROM records WHERE id=?;");
    BindId(remove, 1, id);
    return remove.ExecuteUpdate();
}

void AddDistinctPieces(const wxString& text, const wxString& separators, std::vector<wxString>& kept)
{
    for (wxString piece : wxStringTokenize(text, separators, wxTOKEN_RET_EMPTY_ALL)) {
        piece.Trim(false);
        if (!piece.empty() && std::find(kept.begin(), kept.end(), piece) == kept.end())
            kept.push_back(piece);
    }
}

}  // namespace storage

void QMXDB::SetConversionQueuedCheck(ConversionQueuedCheck check)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_conversionQueued = std::move(check);
}

int QMXDB::AddCallRecord(const wxFileName& file, const wxString& tags, const wxString& userHandle,
                         const wxString& timestamp, long duration, int callType, wxString& notesOut,
                         bool uploaded, const wxString& id)
{
    return Locked([&] {
        long explicitId = 0;
        const bool useId = !id.empty() && id.ToLong(&explicitId);
        // Taken at once, so that a note typed meanwhile goes to the next
        // record; given back in front when the row cannot go in.
        wxString notes;
        {
            std::lock_guard<std::mutex> memory(m_memoryLock);
            std::swap(notes, m_pendingNotes);
        }
        try {
            InsertRecord(m_db, {file, tags, userHandle, timestamp, duration, callType, uploaded, notes},
                         useId ? &explicitId : nullptr);
        } catch (const wxSQLite3Exception&) {
            std::lock_guard<std::mutex> memory(m_memoryLock);
            m_pendingNotes.Prepend(notes);
            throw;
        }
        StorePendingPartner();
        QMXSettings::Get()->AdjustRecordsCount(1);
        notesOut = notes;
        return 0;
    });
}

QMXDB::CallRecord QMXDB::TakeCallRecord(const wxFileName& file, const wxString& tags, const wxString& userHandle,
                                        const wxString& timestamp, long duration, int callType)
{
    CallRecord record{file, tags, userHandle, timestamp, duration, callType, wxString(), RecordPartner()};
    std::lock_guard<std::mutex> memory(m_memoryLock);
    std::swap(record.notes, m_pendingNotes);
    std::swap(record.partner, m_pendingPartner);
    return record;
}

// One transaction, so that a busy file between the row and its partner
// cannot leave the row without it. The names waiting on the rules go too
// when they can; they do not hold the row back.
int QMXDB::TryAddCallRecord(const CallRecord& record, long& id)
{
    return TryLocked([&] {
        m_db.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        try {
            InsertRecord(m_db, {record.file, record.tags, record.userHandle, record.timestamp, record.duration,
                                record.callType, false, record.notes},
                         nullptr);
            id = long(m_db.GetLastRowId().GetValue());
            StorePartner(record.partner);
            if (record.transcribe)
                AskTranscript(id);
            m_db.Commit();
        } catch (const wxSQLite3Exception&) {
            if (!m_db.GetAutoCommit())
                m_db.Rollback();
            throw;
        }
        QMXSettings::Get()->AdjustRecordsCount(1);
        try {
            WriteNotedNames();
        } catch (const wxSQLite3Exception& e) {
            wxLogDebug("the names noted on the rules wait: %s", e.GetMessage());
        }
        return 0;
    });
}

int QMXDB::ImportRecords(const ImportedLibrary& library)
{
    return Locked([&] {
        int added = 0;
        bool before = false;
        m_db.Begin();
        try {
            m_db.ExecuteUpdate(schema::kCreateLegacyImports);
            before = WasImported(m_db, library.key);
            long nextFree = library.nextFreeId;
            for (size_t i = 0; !before && i < library.records.size(); ++i) {
                const ImportedRecord& record = library.records[i];
                try {
                    added += ImportRecord(m_db, record, nextFree) ? 1 : 0;
                } catch (const wxSQLite3Exception&) {
                    wxLogError("could not export file id %s to db", record.id);
                    throw;
                }
            }
            if (!before)
                NoteImported(m_db, library.key, added);
            m_db.Commit();
        } catch (const wxSQLite3Exception&) {
            try {
                m_db.Rollback();
            } catch (const wxSQLite3Exception&) {
                // SQLite has ended the transaction itself.
            }
            throw;
        }
        QMXSettings::Get()->AdjustRecordsCount(added);
        return before ? 1 : 0;
    });
}

int QMXDB::GetRecordId(const wxFileName& file, long& id)
{
    return Locked([&] {
        long found = 0;
        if (!FindRecordId(m_db, file, found))
            return -1;
        id = found;
        return 0;
    });
}

int QMXDB::SetFileExt(const wxFileName& file, const wxString& ext)
{
    return Locked([&] {
        long id = 0;
        if (!FindRecordId(m_db, file, id)) {
            wxLogError("file %s not found in db", file.GetFullPath());
            return -1;
        }
        // The size follows the file too: sorting and filtering by size
        // would otherwise go by the file that was converted away.
        wxFileName renamed(file);
        renamed.SetExt(ext);
        const wxULongLong size = renamed.GetSize();
        wxSQLite3Statement update = m_db.PrepareStatement(
            size == wxInvalidSize ? "UPDATE records SET ext=? WHERE id=?;"
                                  : "UPDATE records SET ext=?, size=? WHERE id=?;");
        int n = 0;
        update.Bind(++n, ext);
        if (size != wxInvalidSize)
            update.Bind(++n, wxLongLong(static_cast<wxLongLong_t>(size.GetValue())));
        BindId(update, ++n, id);
        update.ExecuteUpdate();
        return 0;
    });
}

int QMXDB::SetUploaded(long id, const wxString& fileId)
{
    return Locked([&] {
        wxSQLite3Statement update =
            m_db.PrepareStatement("UPDATE records SET uploaded=1, file_id=? WHERE id=?;");
        update.Bind(1, fileId);
        BindId(update, 2, id);
        update.ExecuteUpdate();
        return 0;
    });
}

int QMXDB::SetTags(long id, wxString& tags)
{
    return Locked([&] {
        const wxString normalised = NormaliseTags(tags);
        wxSQLite3Statement update = m_db.PrepareStatement("UPDATE records SET tags=? WHERE id=?;");
        update.Bind(1, normalised);
        BindId(update, 2, id);
        update.ExecuteUpdate();
        tags = normalised;
        wxLogMessage("tags updated for file id %ld to %s", id, normalised);
        return 0;
    });
}

int QMXDB::SetNotes(long id, const wxString& notes, wxString& message)
{
    message = "An error occurred. Please contact support with the log file.";
    return Locked([&] {
        wxSQLite3Statement update = m_db.PrepareStatement("UPDATE records SET notes=? WHERE id=?;");
        update.Bind(1, notes);
        BindId(update, 2, id);
        update.ExecuteUpdate();
        wxLogMessage("notes updated for file id %ld to %s", id, notes);
        message = "Notes updated";
        return 0;
    });
}

int QMXDB::AddPendingNote(const wxString& timestamp, const wxString& note)
{
    std::lock_guard<std::mutex> memory(m_memoryLock);
    m_pendingNotes += timestamp + " : " + note + "\n";
    return 0;
}

int QMXDB::RenameRecord(long id, const wxString& newName, wxString& message)
{
    return Locked([&] {
        // The name comes from the browser front end: it may only name a file
        // in the record's own folder.
        if (!storage::IsBareFileName(newName)) {
            wxLogError("rename file fiailed, name %s", newName);
            return -1;
        }
        const RecordFile old = ReadRecordFile(m_db, id);
        if (old.found && m_conversionQueued && m_conversionQueued(old.Stem())) {
            message = "MP3 conversion in progress. Please try after some time.";
            return -1;
        }
        const wxString oldPath = old.File().GetFullPath();
        if (!old.found || !wxFileExists(oldPath)) {
            // A folder that cannot be reached (a drive not mounted) keeps
            // its records; a row whose file has gone from its folder goes,
            // and the count with it.
            if (old.found && wxDirExists(old.path) && DeleteRow(m_db, id) > 0)
                QMXSettings::Get()->AdjustRecordsCount(-1);
            wxLogError("file %s with id %ld does not exist in QMXDB::RenameRecord", oldPath, id);
            message = "File does not exist. It has been either moved or deleted.";
            return -1;
        }
        const wxString newPath = wxFileName(old.path, newName, old.ext).GetFullPath();
        if (storage::RenameNoReplace(oldPath, newPath) != 0) {
            wxLogError("rename file fiailed, name %s", newName);
            return -1;
        }
        try {
            wxSQLite3Statement update = m_db.PrepareStatement("UPDATE records SET name=? WHERE id=?;");
            update.Bind(1, newName);
            BindId(update, 2, id);
            update.ExecuteUpdate();
        } catch (const wxSQLite3Exception&) {
            // The row still names the old file: give the file its name back,
            // or the row would be dropped as a record whose file has gone.
            storage::RenameNoReplace(newPath, oldPath);
            throw;
        }
        wxLogMessage("file id %ld renamed to %s", id, newName);
        return 0;
    });
}

int QMXDB::DeleteRecord(long id)
{
    return Locked([&] {
        const RecordFile record = ReadRecordFile(m_db, id);
        const int deleted = DeleteRow(m_db, id);
        const wxString path = record.File().GetFullPath();
        if (record.found && wxFileExists(path)) {
            RemoveFile(path);
            if (record.ext == "mp3")
                RemoveFile(wxFileName(record.path, record.name, "wav").GetFullPath());
            wxLogMessage("deleted file %s id %ld", record.Stem(), id);
        } else {
            wxLogError("file %s with id %ld does not exist in QMXDB::DeleteRecord", path, id);
        }
        // Only a row that was there leaves the count.
        if (deleted > 0)
            QMXSettings::Get()->AdjustRecordsCount(-1);
        return 0;
    });
}

wxFileName QMXDB::GetRecordFile(long id)
{
    wxFileName file;
    Locked([&] {
        file = ReadRecordFile(m_db, id).File();
        return 0;
    });
    return file;
}

std::vector<wxFileName> QMXDB::GetRecordFiles(const wxString& ext)
{
    std::vector<wxFileName> files;
    const int result = Locked([&] {
        wxSQLite3Statement query = m_db.PrepareStatement("SELECT name, path FROM records WHERE ext=? ORDER BY id;");
        query.Bind(1, ext);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        while (rows.NextRow())
            files.emplace_back(rows.GetAsString(1), rows.GetAsString(0), ext);
        return 0;
    });
    if (result < 0)
        files.clear();
    return files;
}

int QMXDB::GetUploadRequest(long id, UploadRequest& upload)
{
    return Locked([&] {
        wxSQLite3Statement query = m_db.PrepareStatement(
            "SELECT name, path, ext, tags, duration, userhandle, timestamp, type, notes FROM records WHERE id=?;");
        BindId(query, 1, id);
        wxSQLite3ResultSet row = query.ExecuteQuery();
        if (!row.NextRow())
            return -1;
        upload.recordId = id;
        upload.file = wxFileName(row.GetAsString(1), row.GetAsString(0), row.GetAsString(2));
        upload.tags = row.GetAsString(3);
        upload.duration = long(row.GetInt64(4).GetValue());
        upload.userHandle = row.GetAsString(5);
        upload.timestamp = row.GetAsString(6);
        upload.callType = row.GetInt(7);
        upload.notes = row.GetAsString(8);
        return 0;
    });
}
