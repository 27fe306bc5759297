#pragma once
// Start at login: the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/Tarnel.desktop (~/.config/autostart without
// XDG_CONFIG_HOME) that runs this program. Failures are not reported: an
// entry that cannot be written or removed stays as it was.
// Any thread; callers serialise adding and removing (QMXSettings does).
#include <wx/string.h>

namespace startup {

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
wxString LoginEntryPath();
// The full path of the running program, or its bare name when the system
// does not tell.
wxString RunningProgramPath();
// The desktop entry that runs program.
wxString LoginEntryText(const wxString& program);
// program as one argument of the entry's Exec key: quoted when it holds
// characters the key reserves, then escaped as a desktop-entry string.
wxString ExecKeyValue(const wxString& program);

// Writes the entry for the running program / removes it. True on success
// (removing a missing entry succeeds).
bool AddLoginEntry();
bool RemoveLoginEntry();

}  // namespace startup
