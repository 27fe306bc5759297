#pragma once
// The values of one settings row, as plain data: what the settings object
// holds, the database reads and writes, and the legacy import fills in.
#include <wx/string.h>

// One settings row, in the column order of the settings table.
struct SettingsValues {
    bool autoRecord = false;
    wxString recordDir;
    bool disableNotifications = false;
    bool loggingStatus = false;
    bool autoUpdate = false;
    bool autoDownload = false;
    bool autoInstall = false;
    int recordFileFormat = 0;
    int mp3SamplingRate = 0;
    int mp3Bitrate = 0;
    bool runAtStartup = false;
    bool associatedStatus = false;
    wxString username;
    wxString password;  // SHA-1 digest of the account password: never logged or shown
    bool autoUpload = false;
    bool echoCancellation = false;
    int recThreshold = 0;
    int encBufsize = 0;
    bool mp3Mode = false;
    bool showToolbar = false;
    bool browserUi = false;
    int httpPort = 0;
    int audioIo = 0;
    int browserWidth = 0;
    int browserHeight = 0;
    int browserScreenX = 0;
    int browserScreenY = 0;
    double speakerGain = 0.0;
    int speakerMute = 0;
    int timeFormat = 0;
    // Recording other applications' calls from the sound server when they
    // open the microphone, and the applications it is limited to (one name
    // per line; none: every application).
    bool recordApplications = false;
    wxString recordApplicationNames;
    // Transcribing each finished recording on this machine (when the speech
    // model is installed).
    bool transcribe = true;
};

// Gives the members that have a new-installation value that value; the
// others (record_dir, the account, the browser geometry, ...) keep theirs.
void ApplyNewInstallationDefaults(SettingsValues& values);
