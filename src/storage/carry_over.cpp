// QMXDB::CarryOver: the rows that can still be read from a damaged library
// database (moved aside) copied into the new file that replaces it.
//
// The damaged file is attached to the new file's connection as "damaged".
// Each table's readable rows are read into a temporary table first, outside
// any transaction, then stored in the new file in one transaction.
#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <wx/log.h>

#include "storage/schema.h"

namespace {

using RowId = wxLongLong_t;

// The damaged file's name on the connection; "main" is the new file.
constexpr const char* kDamaged = "damaged";

bool HasTable(wxSQLite3Database& db, const char* schemaName, const char* table)
{
    wxSQLite3Statement query = db.PrepareStatement(
        wxString::Format("SELECT 1 FROM %s.sqlite_master WHERE type='table' AND name=?;", schemaName));
    query.Bind(1, table);
    wxSQLite3ResultSet row = query.ExecuteQuery();
    return row.NextRow();
}

std::vector<wxString> Columns(wxSQLite3Database& db, const char* schemaName, const char* table)
{
    wxSQLite3Statement query = db.PrepareStatement("SELECT name FROM pragma_table_info(?, ?);");
    query.Bind(1, table);
    query.Bind(2, schemaName);
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    std::vector<wxString> names;
    while (rows.NextRow())
        names.push_back(rows.GetAsString(0));
    return names;
}

// The new file's columns of table that the damaged file has too (an older
// file lacks some), quoted and joined: the new file's own names only.
wxString SharedColumns(wxSQLite3Database& db, const char* table)
{
    const std::vector<wxString> old = Columns(db, kDamaged, table);
    wxString shared;
    for (const wxString& name : Columns(db, "main", table)) {
        if (std::find(old.begin(), old.end(), name) != old.end())
            shared += (shared.empty() ? "\"" : ", \"") + name + "\"";
    }
    return shared;
}

// Reads one table's readable rows into a temporary table ("carried_" and
// its name), with the columns the new file's table shares with it. Runs
// outside any transaction: after SQLite meets a damaged page inside one,
// every later write of that transaction fails.
class TableReader {
public:
    TableReader(wxSQLite3Database& db, const char* table) : m_db(db), m_table(table) {}

    struct Result {
        wxString columns;           // empty: nothing was read
        int unreadRows = 0;         // found, but their values could not be read
        bool damagedPages = false;  // rows were left behind on pages that cannot be read
    };

    Result Read()
    {
        m_db.ExecuteUpdate(wxString::Format("DROP TABLE IF EXISTS temp.carried_%s;", m_table));
        const wxString columns = SharedColumns(m_db, m_table);
        if (columns.empty())
            return m_result;
        m_db.ExecuteUpdate(wxString::Format("CREATE TEMP TABLE carried_%s AS SELECT %s FROM %s.%s WHERE 0;", m_table,
                                            columns, kDamaged, m_table));
        m_result.columns = columns;
        for (const Run& run : ReadableRuns()) {
            if (!CopyRows(run))
                CopyEachRow(run);
        }
        return m_result;
    }

private:
    // Rows read one after the other without meeting a damaged page: read
    // again, they must stop at the last one (a range would look past it).
    struct Run {
        RowId first = 0;
        wxLongLong_t rows = 0;
    };

    // The runs of rows the table can be read through without a damaged
    // page: read in order; at a page that cannot be read, the rows after it
    // are found again by seeking, which passes the page without reading it.
    std::vector<Run> ReadableRuns()
    {
        std::vector<Run> runs;
        RowId from = LLONG_MIN;  // the rows from here on are still to be read
        for (;;) {
            Run run;
            RowId last = 0;
            try {
                wxSQLite3Statement scan = m_db.PrepareStatement(
                    wxString::Format("SELECT rowid FROM %s.%s WHERE rowid>=? ORDER BY rowid;", kDamaged, m_table));
                scan.Bind(1, wxLongLong(from));
                wxSQLite3ResultSet rows = scan.ExecuteQuery();
                while (rows.NextRow()) {
                    last = rows.GetInt64(0).GetValue();
                    run.first = run.rows == 0 ? last : run.first;
                    ++run.rows;
                    if (last == LLONG_MAX)
                        break;
                    from = last + 1;
                }
                if (run.rows > 0)
                    runs.push_back(run);
                return runs;
            } catch (const wxSQLite3Exception&) {
                m_result.damagedPages = true;
            }
            if (run.rows > 0) {
                runs.push_back(run);
                if (last == LLONG_MAX)
                    return runs;
            }
            const RowId before = from;
            if (!SkipDamage(from))
                return runs;
            if (run.rows == 0 && from == before) {
                // The seek finds the row the scan could not read: passed over.
                RowId next = 0;
                if (!Seeks(from, &next) || next == LLONG_MAX)
                    return runs;
                ++m_result.unreadRows;
                from = next + 1;
            }
        }
    }

    // The first rowid from `from` on: false when there is none; throws when
    // the seek meets a page it cannot read.
    bool Seek(RowId from, RowId& next)
    {
        wxSQLite3Statement seek = m_db.PrepareStatement(
            wxString::Format("SELECT rowid FROM %s.%s WHERE rowid>=? ORDER BY rowid LIMIT 1;", kDamaged, m_table));
        seek.Bind(1, wxLongLong(from));
        wxSQLite3ResultSet row = seek.ExecuteQuery();
        if (!row.NextRow())
            return false;
        next = row.GetInt64(0).GetValue();
        return true;
    }

    // Whether a seek from `from` works (next: the rowid it finds, if any).
    bool Seeks(RowId from, RowId* next = nullptr)
    {
        try {
            RowId found = 0;
            const bool any = Seek(from, found);
            if (next) {
                *next = found;
                return any;
            }
            return true;
        } catch (const wxSQLite3Exception&) {
            return false;
        }
    }

    // Moves `from` to the smallest rowid from which a seek works again
    // (doubling steps, then halving them): where the damaged pages end.
    // False when no seek works up to the largest rowid.
    bool SkipDamage(RowId& from)
    {
        if (Seeks(from))
            return true;
        RowId failed = from;
        RowId step = 1;
        RowId works = 0;
        for (;;) {
            const RowId probe = failed > LLONG_MAX - step ? LLONG_MAX : failed + step;
            if (Seeks(probe)) {
                works = probe;
                break;
            }
            if (probe == LLONG_MAX)
                return false;
            failed = probe;
            if (step <= LLONG_MAX / 2)
                step *= 2;
        }
        while (works - failed > 1) {
            const RowId middle = failed + (works - failed) / 2;
            (Seeks(middle) ? works : failed) = middle;
        }
        from = works;
        return true;
    }

    wxString CopySql() const
    {
        return wxString::Format("INSERT INTO temp.carried_%s (%s) SELECT %s FROM %s.%s", m_table, m_result.columns,
                                m_result.columns, kDamaged, m_table);
    }

    // One statement for a run; false (nothing copied) when a row's values
    // cannot be read.
    bool CopyRows(const Run& run)
    {
        try {
            wxSQLite3Statement copy = m_db.PrepareStatement(CopySql() + " WHERE rowid>=? ORDER BY rowid LIMIT ?;");
            copy.Bind(1, wxLongLong(run.first));
            copy.Bind(2, wxLongLong(run.rows));
            copy.ExecuteUpdate();
            return true;
        } catch (const wxSQLite3Exception&) {
            return false;
        }
    }

    void CopyEachRow(const Run& run)
    {
        std::vector<wxLongLong> ids;
        wxSQLite3Statement read = m_db.PrepareStatement(
            wxString::Format("SELECT rowid FROM %s.%s WHERE rowid>=? ORDER BY rowid LIMIT ?;", kDamaged, m_table));
        read.Bind(1, wxLongLong(run.first));
        read.Bind(2, wxLongLong(run.rows));
        wxSQLite3ResultSet rows = read.ExecuteQuery();
        while (rows.NextRow())
            ids.push_back(rows.GetInt64(0));
        rows.Finalize();
        wxSQLite3Statement copy = m_db.PrepareStatement(CopySql() + " WHERE rowid=?;");
        for (const wxLongLong& id : ids) {
            try {
                copy.Bind(1, id);
                copy.ExecuteUpdate();
            } catch (const wxSQLite3Exception&) {
                ++m_result.unreadRows;
            }
        }
    }

    wxSQLite3Database& m_db;
    const char* m_table;
    Result m_result;
};

// The highest record id the damaged file ever gave (0 when it cannot be
// read), so that a new record never takes the id of one left behind.
wxLongLong HighestRecordId(wxSQLite3Database& db)
{
    try {
        if (!HasTable(db, kDamaged, "sqlite_sequence"))
            return 0;
        wxSQLite3ResultSet old =
            db.ExecuteQuery(wxString::Format("SELECT seq FROM %s.sqlite_sequence WHERE name='records';", kDamaged));
        return old.NextRow() ? old.GetInt64(0) : wxLongLong(0);
    } catch (const wxSQLite3Exception& e) {
        wxLogWarning("the highest record id given cannot be read: %s", e.GetMessage());
        return 0;
    }
}

void RaiseRecordSequence(wxSQLite3Database& db, wxLongLong seq)
{
    wxSQLite3Statement raise =
        db.PrepareStatement("UPDATE main.sqlite_sequence SET seq=? WHERE name='records' AND seq<?;");
    raise.Bind(1, seq);
    raise.Bind(2, seq);
    raise.ExecuteUpdate();
    wxSQLite3Statement add = db.PrepareStatement(
        "INSERT INTO main.sqlite_sequence (name, seq) SELECT 'records', ? "
        "WHERE NOT EXISTS (SELECT 1 FROM main.sqlite_sequence WHERE name='records');");
    add.Bind(1, seq);
    add.ExecuteUpdate();
}

}  // namespace

QMXDB::CarriedOver QMXDB::CarryOver(const wxString& file)
{
    CarriedOver carried;
    std::lock_guard<std::mutex> lock(m_lock);
    try {
        wxSQLite3Statement attach = m_db.PrepareStatement(wxString::Format("ATTACH DATABASE ? AS %s;", kDamaged));
        attach.Bind(1, file);
        attach.ExecuteUpdate();
    } catch (const wxSQLite3Exception& e) {
        wxLogWarning("nothing can be carried over from %s: %s", file, e.GetMessage());
        return carried;
    }
    // Read first, table by table; then stored in one transaction.
    std::vector<std::pair<const char*, wxString>> read;  // table, its columns
    try {
        for (const char* table : schema::TableNames()) {
            if (table == wxString("legacy_imports") && HasTable(m_db, kDamaged, table))
                m_db.ExecuteUpdate(schema::kCreateLegacyImports);
            if (!HasTable(m_db, kDamaged, table) || !HasTable(m_db, "main", table))
                continue;
            const TableReader::Result result = TableReader(m_db, table).Read();
            if (result.damagedPages)
                wxLogWarning("the rows of %s on damaged pages of %s were left behind", table, file);
            if (result.unreadRows > 0)
                wxLogWarning("%d rows of %s in %s could not be read and were left behind", result.unreadRows, table,
                             file);
            if (!result.columns.empty())
                read.emplace_back(table, result.columns);
        }
        const wxLongLong highestId = HighestRecordId(m_db);
        m_db.Begin();
        for (const auto& [table, columns] : read) {
            wxString sql = wxString::Format("INSERT INTO main.%s (%s) SELECT %s FROM temp.carried_%s", table, columns,
                                            columns, table);
            // A partner or a transcript comes only with its record.
            if (table == wxString("record_partners") || wxString(table).StartsWith("transcript"))
                sql += " WHERE record_id IN (SELECT id FROM main.records)";
            const int rows = m_db.ExecuteUpdate(sql + ";");
            wxLogMessage("carried over from %s: %d rows of %s", file, rows, table);
            if (table == wxString("settings"))
                carried.settingsRows = rows;
            else if (table == wxString("records"))
                carried.records = rows;
        }
        RaiseRecordSequence(m_db, highestId);
        IndexCarriedTranscripts();
        m_db.Commit();
    } catch (const wxSQLite3Exception& e) {
        wxLogError("nothing was carried over from %s: %s", file, e.GetMessage());
        if (!m_db.GetAutoCommit()) {
            try {
                m_db.Rollback();
            } catch (const wxSQLite3Exception&) {
                // Ended already.
            }
        }
        carried = CarriedOver();
    }
    try {
        for (const auto& [table, columns] : read)
            m_db.ExecuteUpdate(wxString::Format("DROP TABLE IF EXISTS temp.carried_%s;", table));
        m_db.ExecuteUpdate(wxString::Format("DETACH DATABASE %s;", kDamaged));
    } catch (const wxSQLite3Exception& e) {
        LogSqlException(e);
    }
    return carried;
}
