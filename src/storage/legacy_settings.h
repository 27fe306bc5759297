#pragma once
// Settings of older versions, kept in the toolkit's configuration for the
// application "Tarnel" of the vendor "Brevant" (on Linux the user's file
// ~/.Tarnel, falling back to /etc/Tarnel.conf). At start-up they seed the
// settings object once and the user's file is deleted; without them the
// object receives the values of a new installation. Runs on the GUI thread
// during start-up.
#include <wx/string.h>

class QMXSettings;

// The user's file (empty without HOME) and the system-wide file.
wxString LegacyUserSettingsFile();
wxString LegacySystemSettingsFile();

// Reads the legacy settings into settings and deletes the user's file when
// they exist (recognised by the entry "AutoRecord"); otherwise applies the
// new-installation values. True when legacy settings were imported.
bool ImportLegacySettingsOrDefaults(QMXSettings& settings);
bool ImportLegacySettingsOrDefaults(QMXSettings& settings, const wxString& userFile,
                                    const wxString& systemFile);
