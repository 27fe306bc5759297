#pragma once
// Where the program keeps its own files (database, log, front-end package).
#include <wx/string.h>

namespace platform {

// The per-user data folder: $XDG_DATA_HOME/Tarnel, else ~/.local/share/Tarnel.
// Empty when neither XDG_DATA_HOME nor HOME is set; the caller treats that as
// "no data folder" (the database step then fails).
wxString DataFolder();

// The per-user cache folder: $XDG_CACHE_HOME/Tarnel, else ~/.cache/Tarnel
// (files the program can fetch again, such as a downloaded update). Empty
// when neither is set. Not created here.
wxString CacheFolder();

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else
// ~/Documents. Empty when HOME is not set.
wxString DocumentsFolder();

}  // namespace platform
