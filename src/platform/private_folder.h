#pragma once
// Folders that hold the account or the recordings are private to the user.
#include <wx/string.h>

namespace platform {

// Creates the folder and any missing parents with mode 0700. True when the
// folder exists afterwards (an existing folder keeps its mode).
bool MakePrivateFolder(const wxString& path);

// A folder for this user's sockets and locks: $XDG_RUNTIME_DIR/Tarnel, else
// <tmp>/tarnel-<uid>. Created 0700 (create false: a missing folder is not
// made and the result is empty); an existing one of this user that others
// may enter is made 0700. A folder that another user owns, or a link or
// anything else in its place, is refused: empty result, and problem (when
// given) says why. missing (when given) tells a folder that is not there
// (create false) from one that is refused.
wxString RuntimeFolder(bool create = true, wxString* problem = nullptr, bool* missing = nullptr);

}  // namespace platform
