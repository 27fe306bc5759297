#include "storage/settings_summary.h"

#include "app/product.h"

namespace {

const char* OnOff(bool on)
{
    return on ? "ON" : "OFF";
}

}  // namespace

std::vector<wxString> SettingsSummary(const SettingsValues& s, const wxString& platform,
                                      const wxString* browserRuntime)
{
    std::vector<wxString> lines = {
        wxString::Format("Platform: %s", platform),
        wxString::Format("Version: %s", product::kVersion),
        wxString::Format("AutoRecord: %s", OnOff(s.autoRecord)),
        wxString::Format("DisableNotifications: %s", OnOff(s.disableNotifications)),
        wxString::Format("LoggingStatus: %s", OnOff(s.loggingStatus)),
        wxString::Format("AutoUpdate: %s", OnOff(s.autoUpdate)),
        wxString::Format("AutoDownload: %s", OnOff(s.autoDownload)),
        wxString::Format("AutoInstall: %s", OnOff(s.autoInstall)),
        wxString::Format("RecordDir: %s", s.recordDir),
        wxString::Format("RunAtStartup: %s", OnOff(s.runAtStartup)),
        wxString::Format("RecordFileFormat: %s", s.recordFileFormat == 1 ? "WAV" : "MP3"),
        wxString::Format("Channels: %s", s.mp3Mode ? "MONO" : "STEREO"),
        wxString::Format("MP3SamplingRate: %d", s.mp3SamplingRate),
        wxString::Format("MP3BitRate: %d", s.mp3Bitrate),
        wxString::Format("AssociatedStatus: %s", s.associatedStatus ? "YES" : "NO"),
        wxString::Format("AutoUpload: %s", OnOff(s.autoUpload)),
        wxString::Format("RecThreshold: %d", s.recThreshold),
        wxString::Format("TimestampFormat: %d", s.timeFormat),
        wxString::Format("RecordApplications: %s", OnOff(s.recordApplications)),
        wxString::Format("Transcribe: %s", OnOff(s.transcribe)),
    };
    if (browserRuntime)
        lines.push_back(wxString::Format("XULRunner: %s", *browserRuntime));
    return lines;
}
