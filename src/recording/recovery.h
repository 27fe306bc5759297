#pragma once
// Recordings an earlier run left unfinished: a crash, a kill or a power loss
// during a recording leaves its temporary WAV file in the recordings folder
// with the sizes its header had at its last update. At start-up they are
// repaired and listed:
//   - a temporary file ("<seconds>.wav") that the library does not list, or
//     a WAV file of the program's own format that the library does not list
//     and whose header disagrees with its length, gets the sizes of the
//     whole stereo frames it holds;
//   - a recording that carries the program's mark (storage/
//     recording_marks.h) is listed with what the mark keeps: the row's
//     facts when its run got to its end (a full disk refused the row), the
//     call's title, user handle, call type and partner when a crash ended
//     it; a finished file without the mark is the user's own and stays
//     unlisted;
//   - a temporary file is renamed "Recovered recording, <time it started>";
//     a file with a name of its own keeps it;
//   - it enters the library with the duration of its audio (a row that
//     fails again leaves the file marked for the next start);
//   - under the MP3 setting it is marked for conversion, which the
//     converter's start-up takes;
//   - the user is told.
// Nothing is deleted. A file that cannot be repaired (another format, no
// audio, no write access) is left as it is, and the log says why.
//
// Threads: the GUI thread, at start-up, before any recording.
#include <ctime>
#include <vector>

#include <wx/string.h>

class QMXDB;

namespace recording {

struct RecoveredRecording {
    wxString path;   // where it is now
    long duration = 0;
};

// Repairs and lists what the recordings folder holds unfinished; returns
// what was recovered. The notice is the caller's (NotifyRecovered). Marks
// whose file has gone are taken away first (storage::TidyMarks).
std::vector<RecoveredRecording> RecoverUnfinishedRecordings(QMXDB& db, const wxString& folder);

// Tells the user what was recovered (nothing when nothing was).
void NotifyRecovered(const std::vector<RecoveredRecording>& recovered);

}  // namespace recording
