#pragma once
// The tables of the database as a new file gets them, and the upgrades
// that bring a file made by an older version to the same columns.
#include <vector>

namespace schema {

extern const char* const kCreateSettings;
extern const char* const kCreateRecords;

// The legacy libraries imported (by the key of their content), made by the
// first import in its own transaction ("IF NOT EXISTS").
extern const char* const kCreateLegacyImports;

// Run in order on every start with an existing file. Within a group the
// statements run in order and the first failure (typically: the column is
// there already) ends the group; no version number is stored, an existing
// column is how an upgraded file is recognised. The added columns end up in
// the order of the create statements, which the positional insert of the
// settings row relies on.
const std::vector<std::vector<const char*>>& UpgradeGroups();

// The tables the program keeps rows in, in the order in which rows are
// carried over from a damaged file (a record before its partner).
const std::vector<const char*>& TableNames();

// The indexes of the records table, made on every open of a new or an
// existing file ("IF NOT EXISTS": once made, they are left as they are).
// They serve the library list sorted by duration or by size, and finding
// the row of a file (recorder, MP3 converter). Each statement stands alone:
// a file lacking an index still works, only slower.
const std::vector<const char*>& RecordIndexes();

// The recording rules per contact and the partner of each recorded call,
// made on every open of a new or an existing file ("IF NOT EXISTS"): a file
// of an older version gets them on its first open, its tables untouched.
// A trigger drops a record's partner with the record, however it goes.
const std::vector<const char*>& ContactRuleTables();

// The transcripts, made on every open ("IF NOT EXISTS") as the rules are:
// per record its state ('queued', 'done' or 'failed', and asked_at, the
// order in which transcripts were asked for) and its segments (side 0 the
// user, 1 the other side; begin and end in ms into the recording). A
// trigger drops both with the record.
const std::vector<const char*>& TranscriptTables();

// The full-text index the list's search reads (SQLite's FTS5 with its
// trigram tokenizer, so that a text of three characters or more is found
// inside words as LIKE finds it): per record, under its id, its name, tags
// and notes, kept in step with the records table by triggers, and what was
// said in it, written with its transcript. Made on every open ("IF NOT
// EXISTS"); a file whose SQLite lacks FTS5 works without it.
extern const char* const kWordIndexName;
const std::vector<const char*>& WordIndex();
// Fills the index with every record's name, tags and notes (a file that had
// records before it); what was said follows per transcript.
extern const char* const kFillWordIndex;
// What was said in the record bound to ?1, its segments' texts in time
// order joined by spaces.
extern const char* const kSpokenWords;

}  // namespace schema
