#pragma once
// Moving a recording to a new name without ever replacing a file that is
// already there: a plain rename() would silently overwrite another
// recording that got the same name in the meantime.
#include <wx/string.h>

namespace storage {

// Renames from to to unless to exists. Tries, in order: rename with
// RENAME_NOREPLACE; where the file system has no such rename, a hard link
// and the removal of the old name; where it has no hard links or the two
// names lie on different file systems, a copy into a newly created file and
// the removal of the old one. The file's marks (recording_marks.h) follow
// it. 0, or the errno value of the attempt that
// decided (EEXIST when to is taken, ENAMETOOLONG or EINVAL for a name the
// file system refuses).
int RenameNoReplace(const wxString& from, const wxString& to);

// Copies everything the open file in holds (from its start, whatever its
// offset) into a new file to (mode 0600), synced to the disk; never
// replaces a file. For a file whose name is gone but which is still open.
// 0, or the errno value; a partial copy is removed.
int CopyToNewFile(int in, const wxString& to);

// The fallbacks on their own (the file systems in use may never need them).
int LinkNoReplace(const wxString& from, const wxString& to);
int CopyNoReplace(const wxString& from, const wxString& to);

// A name from outside that is to name a file in a known folder: not empty,
// no path separator, no NUL, not "." or "..".
bool IsBareFileName(const wxString& name);

}  // namespace storage
