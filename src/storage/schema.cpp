/*
 * Holds the SQL text that creates, upgrades and indexes the database; nothing here runs it. The
 * lists give their statements in the order they have to run in, a table ahead of its index.
 * Partners, transcripts, segments and full-text rows all carry the id of a row in records, and
 * delete triggers on records clear them, as no foreign keys are declared.
 */
#include "storage/schema.h"

namespace schema {

// The columns from browser_ui to transcribe are the ones UpgradeGroups adds, with the same
// defaults and in the same order. ALTER TABLE can only append, so a new column belongs at the end
// here too; in the middle it would sit at different positions in new and upgraded files.
const char* const kCreateSettings =
    "CREATE TABLE settings("
    "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "auto_record BOOL DEFAULT TRUE, "
    "record_dir text, "
    "disable_notifications BOOL DEFAULT FALSE, "
    "logging_status BOOL DEFAULT FALSE, "
    "auto_update BOOL DEFAULT FALSE, "
    "auto_download BOOL DEFAULT TRUE, "
    "auto_install BOOL DEFAULT TRUE, "
    "record_file_format INTEGER(1) DEFAULT 1, "
    "mp3_sampling_rate INTEGER DEFAULT 16000, "
    "mp3_bitrate INTEGER DEFAULT 128, "
    "run_at_startup BOOL DEFAULT TRUE, "
    "associated_status BOOL DEFAULT FALSE, "
    "username char(50), "
    "password char(40), "
    "auto_upload BOOL DEFAULT FALSE, "
    "echo_cancellation BOOL DEFAULT FALSE, "
    "rec_threshold INTEGER DEFAULT 10, "
    "enc_bufsize INTEGER DEFAULT 10, "
    "mp3_mode INTEGER(1) DEFAULT 0, "
    "show_toolbar BOOL DEFAULT TRUE, "
    "browser_ui BOOL DEFAULT TRUE, "
    "http_port INT DEFAULT 0, "
    "audio_io INTEGER(2) DEFAULT 1, "
    "browser_width INTEGER DEFAULT 0, "
    "browser_height INTEGER DEFAULT 0, "
    "browser_screenX INTEGER DEFAULT 0, "
    "browser_screenY INTEGER DEFAULT 0, "
    "speaker_gain FLOAT DEFAULT 1.0, "
    "speaker_mute INTEGER DEFAULT 1, "
    "time_format INTEGER DEFAULT 0, "
    "record_apps BOOL DEFAULT FALSE, "
    "record_app_names text DEFAULT '', "
    "transcribe BOOL DEFAULT TRUE"
    ");";

// AUTOINCREMENT keeps the id of a deleted record from being given out again, which matters because
// other tables refer to a record by its id alone. The NOT NULL columns other than id have no
// default, so an insert has to supply them.
const char* const kCreateRecords =
    "CREATE TABLE records("
    "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "name text NOT NULL, "
    "tags text NOT NULL, "
    "path text NOT NULL, "
    "file_id char(40) DEFAULT NULL, "
    "size INTEGER NOT NULL, "
    "userhandle text NOT NULL, "
    "timestamp text NOT NULL, "
    "duration INTEGER NOT NULL, "
    "uploaded BOOL DEFAULT FALSE, "
    "ext char(3) NOT NULL, "
    "type INTEGER(2) DEFAULT 0, "
    "notes BLOB"
    ");";

// The key needs its own NOT NULL, because SQLite lets NULL into a primary key that is not an
// INTEGER one.
const char* const kCreateLegacyImports =
    "CREATE TABLE IF NOT EXISTS legacy_imports("
    "key text NOT NULL PRIMARY KEY, "
    "records INTEGER NOT NULL, "
    "imported_at text NOT NULL);";

// With a file lacking only transcribe, the first statement of each earlier group fails on its
// existing column, the rest of that group is skipped, and the last group adds the column. A new
// column needs a new group at the end: appended to an old group, it would not reach files that
// already have that group's first column.
const std::vector<std::vector<const char*>>& UpgradeGroups()
{
    static const std::vector<std::vector<const char*>> groups = {
        {"ALTER TABLE settings ADD browser_ui BOOL DEFAULT TRUE;",
         "ALTER TABLE settings add http_port INT DEFAULT 0;"},
        {"ALTER TABLE records ADD type INTEGER(2) DEFAULT 0"},
        {"ALTER TABLE records ADD notes BLOB;",
         "ALTER TABLE settings ADD audio_io INTEGER(2) DEFAULT 1;"},
        {"ALTER TABLE settings ADD browser_width INTEGER DEFAULT 0;",
         "ALTER TABLE settings ADD browser_height INTEGER DEFAULT 0;",
         "ALTER TABLE settings ADD browser_screenX INTEGER DEFAULT 0;",
         "ALTER TABLE settings ADD browser_screenY INTEGER DEFAULT 0;"},
        {"ALTER TABLE settings ADD speaker_gain FLOAT DEFAULT 1.0;"},
        {"ALTER TABLE settings ADD speaker_mute INTEGER DEFAULT 1;"},
        {"ALTER TABLE settings ADD time_format INTEGER DEFAULT 0;"},
        {"ALTER TABLE settings ADD record_apps BOOL DEFAULT FALSE;",
         "ALTER TABLE settings ADD record_app_names text DEFAULT '';"},
        {"ALTER TABLE settings ADD transcribe BOOL DEFAULT TRUE;"},
    };
    return groups;
}

// record_words is left out, since its rows can be rebuilt from the records and the transcript
// segments.
const std::vector<const char*>& TableNames()
{
    static const std::vector<const char*> names = {
        "settings", "records", "contact_rules", "record_partners", "legacy_imports", "transcripts",
        "transcript_segments",
    };
    return names;
}

// records_by_file begins with name, so a lookup has to give the name to profit from it; path and
// ext then narrow it further.
const std::vector<const char*>& RecordIndexes()
{
    // An index entry ends with the row id, so equal durations or sizes come
    // in id order: the list's pages stay stable across ties.
    static const std::vector<const char*> indexes = {
        "CREATE INDEX IF NOT EXISTS records_by_duration ON records(duration);",
        "CREATE INDEX IF NOT EXISTS records_by_size ON records(size);",
        "CREATE INDEX IF NOT EXISTS records_by_file ON records(name, path, ext);",
    };
    return indexes;
}

// The primary keys allow one rule per handle and one partner per record. The trigger is attached
// to records, so that table has to exist before these statements run.
const std::vector<const char*>& ContactRuleTables()
{
    static const std::vector<const char*> statements = {
        "CREATE TABLE IF NOT EXISTS contact_rules("
        "handle text NOT NULL PRIMARY KEY, "
        "rule text NOT NULL, "
        "name text NOT NULL DEFAULT '', "
        "set_at text NOT NULL);",
        "CREATE TABLE IF NOT EXISTS record_partners("
        "record_id INTEGER NOT NULL PRIMARY KEY, "
        "handle text NOT NULL, "
        "name text NOT NULL DEFAULT '');",
        "CREATE TRIGGER IF NOT EXISTS record_partner_gone AFTER DELETE ON records "
        "BEGIN DELETE FROM record_partners WHERE record_id=old.id; END;",
    };
    return statements;
}

// transcripts holds one row per record, but transcript_segments has no unique key: writing a
// record's segments a second time without deleting the first ones would double them. The index
// finds a record's segments already sorted by start time.
const std::vector<const char*>& TranscriptTables()
{
    static const std::vector<const char*> statements = {
        "CREATE TABLE IF NOT EXISTS transcripts("
        "record_id INTEGER NOT NULL PRIMARY KEY, "
        "state text NOT NULL, "
        "asked_at INTEGER NOT NULL DEFAULT 0);",
        "CREATE TABLE IF NOT EXISTS transcript_segments("
        "record_id INTEGER NOT NULL, "
        "side INTEGER NOT NULL, "
        "begin_ms INTEGER NOT NULL, "
        "end_ms INTEGER NOT NULL, "
        "text text NOT NULL);",
        "CREATE INDEX IF NOT EXISTS transcript_segments_by_record ON transcript_segments(record_id, begin_ms);",
        "CREATE TRIGGER IF NOT EXISTS record_transcript_gone AFTER DELETE ON records BEGIN "
        "DELETE FROM transcript_segments WHERE record_id=old.id; "
        "DELETE FROM transcripts WHERE record_id=old.id; END;",
    };
    return statements;
}

// The statements below spell this name out themselves, so renaming the index means changing them
// as well.
const char* const kWordIndexName = "record_words";

// If the first statement fails, the triggers must not be made: SQLite accepts a trigger that names
// a missing table, and each insert into records would then fail. Notes are a BLOB that may be
// NULL, hence the cast and the coalesce to ''. The update trigger leaves said alone, so renaming a
// record keeps its spoken words searchable.
const std::vector<const char*>& WordIndex()
{
    static const std::vector<const char*> statements = {
        "CREATE VIRTUAL TABLE IF NOT EXISTS record_words USING fts5(name, tags, notes, said, tokenize='trigram');",
        "CREATE TRIGGER IF NOT EXISTS record_words_added AFTER INSERT ON records BEGIN "
        "INSERT INTO record_words(rowid, name, tags, notes, said) "
        "VALUES (new.id, new.name, new.tags, CAST(coalesce(new.notes, '') AS text), ''); END;",
        "CREATE TRIGGER IF NOT EXISTS record_words_changed AFTER UPDATE OF name, tags, notes ON records BEGIN "
        "UPDATE record_words SET name=new.name, tags=new.tags, notes=CAST(coalesce(new.notes, '') AS text) "
        "WHERE rowid=new.id; END;",
        "CREATE TRIGGER IF NOT EXISTS record_words_gone AFTER DELETE ON records BEGIN "
        "DELETE FROM record_words WHERE rowid=old.id; END;",
    };
    return statements;
}

// The inner query sorts because group_concat by itself promises no order; side breaks ties, so of
// two segments starting at 500 ms the one of side 0 comes first. Without segments group_concat
// gives NULL, which becomes ''.
const char* const kSpokenWords =
    "SELECT coalesce(group_concat(text, ' '), '') FROM "
    "(SELECT text FROM transcript_segments WHERE record_id=?1 ORDER BY begin_ms, side)";

// Meant for an empty index: a record id that already has a row there would collide.
const char* const kFillWordIndex =
    "INSERT INTO record_words(rowid, name, tags, notes, said) "
    "SELECT id, name, tags, CAST(coalesce(notes, '') AS text), '' FROM records;";

}  // namespace schema
