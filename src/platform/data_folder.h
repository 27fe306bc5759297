#pragma once
// Where the program keeps its own files (database, log, front-end package).
#include <wx/string.h>

namespace platform {

// The per-user data folder: $XDG_DATA_HOME/Tarnel, else ~/.local/share/Tarnel.
// Empty when neither XDG_DATA_HOME nor HOME is set; the caller treats that as
// "no data folder" (the database step then fails).
wxString DataFolder();

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else
// ~/Documents. Empty when HOME is not set.
wxString DocumentsFolder();

}  // namespace platform
