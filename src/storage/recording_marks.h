#pragma once
// What a run meant to do with one of its recording files, kept so that the
// next start can finish it after an exit, a kill or a full disk:
//   - the recording's mark: while a recording is made, its call's title,
//     user handle, call type and partner; once it is finished, its row's
//     facts. It stays until the row is in the library (files without the
//     mark are the user's own and are never listed by the repair);
//   - a WAV queued for MP3 conversion carries the request until the
//     conversion has ended.
//
// The marks live in the data folder ("Recording marks", one small file per
// mark, named after a hash of the file's path and holding that path), not
// on the file: they work on any file system (FAT, network shares, ramfs
// have no extended attributes). A mark is replaced whole (written aside,
// synced, renamed over it), so a crash never leaves half of one. It follows
// its file through every rename made by storage::RenameNoReplace, and
// TidyMarks takes away, at start-up, the marks whose file has gone.
// Marks an earlier version kept as extended attributes of the file are
// still read, and removed with the mark.
//
// A mark that cannot be set is logged as a warning: that intent then ends
// with the run, as it would without marks.
//
// Threads: any; each call works on the marks of one file (TidyMarks: at
// start-up, before any other call).
#include <wx/string.h>

namespace storage {

// The facts of a recording's row that its file does not tell. Empty texts
// (and call type 0) are what is not known yet.
struct UnlistedRecording {
    UnlistedRecording() = default;
    // The row's facts, as the recorder has them at the end of a recording.
    UnlistedRecording(const wxString& timestamp_, const wxString& userHandle_, int callType_, const wxString& tags_)
        : timestamp(timestamp_), userHandle(userHandle_), callType(callType_), tags(tags_)
    {
    }

    wxString timestamp;
    wxString userHandle;
    int callType = 0;
    wxString tags;
    // Known while the recording is made: what it is named after, and the
    // call's partner (the library's contact row of the record).
    wxString title;
    wxString partnerHandle;
    wxString partnerName;
};

// Sets the recording's mark. Whatever row leaves unknown keeps what the
// mark held: the partner known at the call's start stays when the row's
// facts are added at its end. False when the mark cannot be kept.
bool MarkUnlisted(const wxString& path, const UnlistedRecording& row);
// The recording's mark of the file at path; false when it has none.
bool ReadUnlistedMark(const wxString& path, UnlistedRecording& row);
void ClearUnlistedMark(const wxString& path);

enum class Mp3Request {
    None,       // no conversion was asked for
    KeepWav,    // convert, and keep the WAV (the browser front end, an upload)
    DeleteWav,  // convert, then delete the WAV (a new recording)
};

bool MarkForMp3(const wxString& wav, bool deleteWav);
Mp3Request ReadMp3Mark(const wxString& wav);
void ClearMp3Mark(const wxString& wav);

// The file at from has just been renamed to; its marks go with it, and any
// mark left for to (of a file that was there once) goes. Needs no free
// space: where a mark cannot be written anew it is moved as it is.
void MoveMarks(const wxString& from, const wxString& to);

// Removes the marks whose file has gone from a folder that is still there
// (a folder that is not there, such as a drive not mounted, keeps them) and
// what writes a kill interrupted left. The number of marks removed.
int TidyMarks();

// Where the marks are kept (created when the first mark is set).
wxString MarksFolder();

}  // namespace storage
