#pragma once
// What a run meant to do with one of its recording files, kept with the
// file itself (an extended attribute, where the file system has them) so
// that the next start can finish it after an exit, a kill or a full disk:
//   - a finished recording whose row has not been added to the library yet
//     carries the row's facts until it is listed (files without the mark
//     are the user's own and are never listed by the repair);
//   - a WAV queued for MP3 conversion carries the request until the
//     conversion has ended.
// A mark follows its file through a rename and goes when the file goes. A
// mark that cannot be set is logged as a warning: that intent then ends
// with the run, as it would without marks.
//
// Threads: any; each call works on one file.
#include <wx/string.h>

namespace storage {

// The facts of a recording's row that its file does not tell.
struct UnlistedRecording {
    wxString timestamp;
    wxString userHandle;
    int callType = 0;
    wxString tags;
};

bool MarkUnlisted(const wxString& path, const UnlistedRecording& row);
// The mark of the open file fd; false when it has none.
bool ReadUnlistedMark(int fd, UnlistedRecording& row);
void ClearUnlistedMark(const wxString& path);

enum class Mp3Request {
    None,       // no conversion was asked for
    KeepWav,    // convert, and keep the WAV (the browser front end, an upload)
    DeleteWav,  // convert, then delete the WAV (a new recording)
};

bool MarkForMp3(const wxString& wav, bool deleteWav);
Mp3Request ReadMp3Mark(const wxString& wav);
void ClearMp3Mark(const wxString& wav);

}  // namespace storage
