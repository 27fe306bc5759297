#pragma once
// Settings of older versions, kept in the toolkit's configuration for the
// application "Tarnel" of the vendor "Brevant" (on Linux the user's file
// ~/.Tarnel, falling back to /etc/Tarnel.conf). At start-up they seed the
// settings once and the user's file is deleted; without them the
// values are those of a new installation. Runs on the GUI thread during
// start-up.
#include <wx/string.h>

#include "storage/settings_values.h"

// The user's file (empty without HOME) and the system-wide file.
wxString LegacyUserSettingsFile();
wxString LegacySystemSettingsFile();

// Reads the legacy settings into values, and their "EditSkypeStatus" into
// editSkypeStatus, and deletes the user's file when they exist (recognised
// by the entry "AutoRecord"); otherwise applies the new-installation values
// and leaves editSkypeStatus alone. True when legacy settings were imported.
bool ImportLegacySettingsOrDefaults(SettingsValues& values, bool& editSkypeStatus);
bool ImportLegacySettingsOrDefaults(SettingsValues& values, bool& editSkypeStatus,
                                    const wxString& userFile, const wxString& systemFile);
