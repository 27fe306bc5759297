#pragma once
// Folders that hold the account or the recordings are private to the user.
#include <wx/string.h>

namespace platform {

// Creates the folder and any missing parents with mode 0700. True when the
// folder exists afterwards (an existing folder keeps its mode).
bool MakePrivateFolder(const wxString& path);

// A folder for this user's sockets: $XDG_RUNTIME_DIR/Tarnel, else
// <tmp>/tarnel-<uid>. Created 0700; a folder that another user owns, that
// others may enter or that is a link is refused (empty result).
wxString RuntimeFolder();

}  // namespace platform
