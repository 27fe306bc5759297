#pragma once
// The summary of the platform and of every setting that the log holds at
// start-up (when logging is on), so that a log sent with a crash report
// says how the program was set up.
#include <vector>

#include <wx/string.h>

#include "storage/settings_values.h"

// The summary's lines, in order. browserRuntime: the front end's runtime
// in use, or none (nullptr) when the program has no front-end launcher.
std::vector<wxString> SettingsSummary(const SettingsValues& settings, const wxString& platform,
                                      const wxString* browserRuntime);
