#pragma once
// The import of a legacy library. Earlier versions kept the list of
// recordings in "index.xml", first in the recordings folder, later in the
// data folder. QMXIndexer moves it into the records table once, at start-up,
// and renames the file "index_old.xml" so that the import never runs again.
// The database records the index as imported in the same transaction as its
// rows: an index still there after that (a kill before the rename) is only
// renamed, never imported twice.
// A library that cannot be read stops the start-up with an error window:
// going on would hide the user's recordings.
//
// The index (root "QMXINDEX"):
//   FILEIDMAP  one element per recording (its name is not looked at), with
//              an "id" attribute and the children FILEID, FILENAME, FILEEXT
//              (missing: "mp3"), FILEPATH, DURATION (seconds, or a text as
//              "1 hours, 2 minutes, 3 seconds"), UPLOADED (present when
//              uploaded), USERHANDLE, TIMESTAMP;
//   TAGMAP     one element per tag: its "id" attribute is the tag, its text
//              the comma-separated FILEIDs of the recordings carrying it.
// A FILEID is a number of 0 or more; an entry with another one is left out
// (logged). A FILEID used by several entries stays with the first; each
// later one gets a new number (logged), and the tags listed for the FILEID
// go to all of them.
// An index that declares a document type, or is larger than
// kMaxIndexBytes, is refused: a real one is neither, and a hostile one
// could grow without bound.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "storage/database.h"

namespace legacyindex {

inline constexpr size_t kMaxIndexBytes = 32 * 1024 * 1024;

// One recording of the index.
struct Entry {
    wxString id;  // the entry's "id" attribute, else its number
    long fileId = 0;  // FILEID as written: what the tag map names
    wxString name;
    wxString ext;  // as written; empty when missing
    wxString path;
    wxString duration;  // a number of seconds, once read
    bool uploaded = false;
    wxString userHandle;
    wxString timestamp;
};

struct Index {
    std::map<long, Entry> entries;  // by number: FILEID, or the new one of a FILEID used before
    // Each tag with its recordings' FILEIDs, in the tag map's order (a tag
    // written twice: its first place, the FILEIDs of both).
    std::vector<std::pair<wxString, std::vector<long>>> tags;
    long nextNumber = 0;  // above every number and numeric "id" attribute of the entries
};

enum class ReadResult { Read, NotLoaded, NotAnIndex };

// Reads the index in bytes into index (its malformed entries logged as
// warnings and skipped).
ReadResult ReadIndex(const std::string& bytes, Index& index);

// The rows the index gives, in the order of the recordings' numbers, each
// with its tags in the tag map's order; new ids start at the index's next
// number. key names the index's bytes (see ImportedLibrary).
ImportedLibrary LibraryOf(const Index& index, const wxString& key);

// The key of an index's bytes: the same bytes, the same key.
wxString IndexKey(const std::string& bytes);

// A DURATION text as a number of seconds: a plain number stays as it is,
// "h hours, m minutes, s seconds", "m minutes, s seconds" and "s seconds"
// are summed up; anything else stays as it is.
wxString DurationText(const wxString& text);

}  // namespace legacyindex

// What the import needs from the application.
struct IndexerHost {
    wxString dataFolder;
    wxString recordDir;
    // Shows the error window of a library that cannot be read (modal).
    std::function<void()> showLoadError;
};

class QMXIndexer {
public:
    QMXIndexer(QMXDB& db, IndexerHost host);
    virtual ~QMXIndexer() = default;

    // Imports the library when there is one: 0 when there was nothing to
    // import or it was imported, -1 after the error window.
    int Init();

private:
    // Moves an index from the recordings folder to the data folder, each
    // entry naming the recordings folder as its path. False when it could
    // not be read (it stays where it is, with a backup beside it).
    bool MoveFromRecordingsFolder();
    int Fail(const char* logLine);

    QMXDB& m_db;
    IndexerHost m_host;
};
