#include "storage/settings_values.h"

void ApplyNewInstallationDefaults(SettingsValues& values)
{
    values.autoRecord = true;
    values.disableNotifications = false;
    values.loggingStatus = false;
    values.autoUpdate = false;
    values.autoDownload = true;
    values.autoInstall = true;
    values.recordFileFormat = 2;
    values.mp3SamplingRate = 16000;
    values.mp3Bitrate = 128;
    values.runAtStartup = false;
    values.recThreshold = 5;
    values.encBufsize = 10;
    values.mp3Mode = false;
    values.showToolbar = false;
    values.browserUi = true;
    values.audioIo = 1;
    values.speakerGain = 1.0;
    values.transcribe = true;
}
