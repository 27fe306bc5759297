// QMXDB operations on the transcripts: the request for a record's
// transcript, kept in the file until it is made, and the transcript itself,
// stored whole with the words the search finds it by.
#include <wx/log.h>

#include "storage/database.h"
#include "storage/record_rows.h"
#include "storage/schema.h"

using storage::BindId;

namespace {

const char* StateText(QMXDB::TranscriptState state)
{
    switch (state) {
    case QMXDB::TranscriptState::Queued:
        return "queued";
    case QMXDB::TranscriptState::Done:
        return "done";
    case QMXDB::TranscriptState::Failed:
        return "failed";
    case QMXDB::TranscriptState::Absent:
        break;
    }
    return "";
}

QMXDB::TranscriptState StateOf(const wxString& text)
{
    for (auto state : {QMXDB::TranscriptState::Queued, QMXDB::TranscriptState::Done, QMXDB::TranscriptState::Failed})
        if (text == StateText(state))
            return state;
    return QMXDB::TranscriptState::Absent;
}

bool RecordExists(wxSQLite3Database& db, long id)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT 1 FROM records WHERE id=?;");
    BindId(query, 1, id);
    return query.ExecuteQuery().NextRow();
}

QMXDB::TranscriptState ReadState(wxSQLite3Database& db, long id)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT state FROM transcripts WHERE record_id=?;");
    BindId(query, 1, id);
    wxSQLite3ResultSet row = query.ExecuteQuery();
    return row.NextRow() ? StateOf(row.GetAsString(0)) : QMXDB::TranscriptState::Absent;
}

// Asked after every request before it: the queue's order survives a restart.
constexpr const char* kAsk =
    "INSERT OR REPLACE INTO transcripts(record_id, state, asked_at) "
    "VALUES (?, 'queued', (SELECT coalesce(max(asked_at), 0) + 1 FROM transcripts));";

void SetState(wxSQLite3Database& db, long id, QMXDB::TranscriptState state)
{
    wxSQLite3Statement update = db.PrepareStatement("UPDATE transcripts SET state=? WHERE record_id=?;");
    update.Bind(1, StateText(state));
    BindId(update, 2, id);
    update.ExecuteUpdate();
}

}  // namespace

int QMXDB::QueueTranscript(long id)
{
    return Locked([&] {
        if (!RecordExists(m_db, id))
            return 1;
        AskTranscript(id);
        return 0;
    });
}

int QMXDB::QueueMissingTranscripts(int& queued)
{
    queued = 0;
    return Locked([&] {
        queued = m_db.ExecuteUpdate(
            "INSERT INTO transcripts(record_id, state, asked_at) "
            "SELECT id, 'queued', (SELECT coalesce(max(asked_at), 0) FROM transcripts) + row_number() OVER (ORDER BY id) "
            "FROM records WHERE id NOT IN (SELECT record_id FROM transcripts);");
        return 0;
    });
}

std::vector<long> QMXDB::QueuedTranscripts()
{
    std::vector<long> ids;
    const int result = Locked([&] {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(
            "SELECT record_id FROM transcripts WHERE state='queued' ORDER BY asked_at, record_id;");
        while (rows.NextRow())
            ids.push_back(long(rows.GetInt64(0).GetValue()));
        return 0;
    });
    if (result < 0)
        ids.clear();
    return ids;
}

int QMXDB::StoreTranscript(long id, const std::vector<TranscriptLine>& lines)
{
    return Locked([&] {
        wxSQLite3Transaction transaction(&m_db, WXSQLITE_TRANSACTION_IMMEDIATE);
        if (!RecordExists(m_db, id) || ReadState(m_db, id) != TranscriptState::Queued)
            return 1;
        wxSQLite3Statement clear = m_db.PrepareStatement("DELETE FROM transcript_segments WHERE record_id=?;");
        BindId(clear, 1, id);
        clear.ExecuteUpdate();
        wxSQLite3Statement insert = m_db.PrepareStatement(
            "INSERT INTO transcript_segments(record_id, side, begin_ms, end_ms, text) VALUES (?, ?, ?, ?, ?);");
        for (const TranscriptLine& line : lines) {
            insert.Reset();
            BindId(insert, 1, id);
            insert.Bind(2, line.side);
            insert.Bind(3, wxLongLong(line.beginMs));
            insert.Bind(4, wxLongLong(line.endMs));
            insert.Bind(5, wxString::FromUTF8(line.text));
            insert.ExecuteUpdate();
        }
        SetState(m_db, id, TranscriptState::Done);
        IndexSpokenWords(id);
        transaction.Commit();
        return 0;
    });
}

int QMXDB::SetTranscriptFailed(long id)
{
    return Locked([&] {
        if (ReadState(m_db, id) != TranscriptState::Queued)
            return 1;
        SetState(m_db, id, TranscriptState::Failed);
        return 0;
    });
}

int QMXDB::GetTranscript(long id, Transcript& transcript)
{
    transcript = Transcript();
    const int result = Locked([&] {
        transcript.state = ReadState(m_db, id);
        wxSQLite3Statement query = m_db.PrepareStatement(
            "SELECT side, begin_ms, end_ms, text FROM transcript_segments WHERE record_id=? "
            "ORDER BY begin_ms, side, rowid;");
        BindId(query, 1, id);
        wxSQLite3ResultSet rows = query.ExecuteQuery();
        while (rows.NextRow()) {
            transcript.lines.push_back({rows.GetInt(0), rows.GetInt64(1).GetValue(), rows.GetInt64(2).GetValue(),
                                        rows.GetAsString(3).utf8_string()});
        }
        return 0;
    });
    if (result < 0)
        transcript = Transcript();
    return result;
}

void QMXDB::AskTranscript(long id)
{
    wxSQLite3Statement ask = m_db.PrepareStatement(kAsk);
    BindId(ask, 1, id);
    ask.ExecuteUpdate();
}

void QMXDB::IndexSpokenWords(long id)
{
    if (!m_wordIndex)
        return;
    wxSQLite3Statement update = m_db.PrepareStatement(
        wxString("UPDATE record_words SET said=(") + schema::kSpokenWords + ") WHERE rowid=?1;");
    BindId(update, 1, id);
    update.ExecuteUpdate();
}

void QMXDB::IndexCarriedTranscripts()
{
    std::vector<long> ids;
    {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT record_id FROM transcripts WHERE state='done';");
        while (rows.NextRow())
            ids.push_back(long(rows.GetInt64(0).GetValue()));
    }
    for (long id : ids)
        IndexSpokenWords(id);
}
