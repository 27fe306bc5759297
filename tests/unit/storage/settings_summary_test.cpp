// The platform and settings summary the log holds at start-up: every line,
// in order, with the values' words; the runtime's line only with a
// front-end launcher; the account left out although the values hold one.
#include <gtest/gtest.h>

#include "storage/settings_summary.h"

namespace {

SettingsValues Values(bool on)
{
    SettingsValues s;
    s.autoRecord = on;
    s.disableNotifications = !on;
    s.loggingStatus = on;
    s.autoUpdate = !on;
    s.autoDownload = on;
    s.autoInstall = !on;
    s.recordDir = "/home/u/Documents/My Tarnels";
    s.runAtStartup = on;
    s.recordFileFormat = on ? 1 : 2;
    s.mp3Mode = on;
    s.mp3SamplingRate = 16000;
    s.mp3Bitrate = 32;
    s.associatedStatus = on;
    s.autoUpload = !on;
    s.recThreshold = 10;
    s.timeFormat = 3;
    s.recordApplications = !on;
    s.transcribe = on;
    s.username = "tester@example.com";
    s.password = "e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4";
    return s;
}

TEST(SettingsSummary, EverySettingInOrder)
{
    const wxString runtime = "/usr/bin/tarnel-browser";
    struct Case {
        SettingsValues values;
        const wxString* runtime;
        std::vector<wxString> lines;
    };
    const Case cases[] = {
        {Values(true), &runtime,
         {"Platform: Linux 6.1 x86_64", "Version: 1.3.0.0", "AutoRecord: ON", "DisableNotifications: OFF",
          "LoggingStatus: ON", "AutoUpdate: OFF", "AutoDownload: ON", "AutoInstall: OFF",
          "RecordDir: /home/u/Documents/My Tarnels", "RunAtStartup: ON", "RecordFileFormat: WAV", "Channels: MONO",
          "MP3SamplingRate: 16000", "MP3BitRate: 32", "AssociatedStatus: YES", "AutoUpload: OFF",
          "RecThreshold: 10", "TimestampFormat: 3", "RecordApplications: OFF", "Transcribe: ON",
          "XULRunner: /usr/bin/tarnel-browser"}},
        {Values(false), nullptr,
         {"Platform: Linux 6.1 x86_64", "Version: 1.3.0.0", "AutoRecord: OFF", "DisableNotifications: ON",
          "LoggingStatus: OFF", "AutoUpdate: ON", "AutoDownload: OFF", "AutoInstall: ON",
          "RecordDir: /home/u/Documents/My Tarnels", "RunAtStartup: OFF", "RecordFileFormat: MP3",
          "Channels: STEREO", "MP3SamplingRate: 16000", "MP3BitRate: 32", "AssociatedStatus: NO", "AutoUpload: ON",
          "RecThreshold: 10", "TimestampFormat: 3", "RecordApplications: ON", "Transcribe: OFF"}},
    };
    // The account (user name and digest) is never part of it.
    for (const Case& c : cases)
        EXPECT_EQ(SettingsSummary(c.values, "Linux 6.1 x86_64", c.runtime), c.lines);
}

}  // namespace
