/*
 * Fills the application's settings from an older version's configuration, or with the
 * new-installation values when there is none. The two-argument import only adds the standard file
 * names and hands over to the four-argument one, which opens both files as one configuration,
 * tests for the marker entry, reads each value and then deletes. Nothing is kept between calls:
 * the configuration object lives for one import. The order matters, since the values must be
 * copied out before the deletion.
 */
#include "storage/legacy_settings.h"

#include <memory>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/product.h"

namespace {

// An empty userFile leaves out the local-file flag. With the flag set, wxFileConfig would make up
// a file name of its own. With both files open, an entry in the user's file wins over the same one
// in the system-wide file.
std::unique_ptr<wxFileConfig> OpenLegacyConfig(const wxString& userFile, const wxString& systemFile)
{
    long style = wxCONFIG_USE_GLOBAL_FILE;
    if (!userFile.empty())
        style |= wxCONFIG_USE_LOCAL_FILE;
    // The old values were written as they are: "$HOME" in a folder name is
    // text, not a variable to expand.
    auto config = std::make_unique<wxFileConfig>(product::kAppName, product::kVendorName,
                                                 userFile, systemFile, style);
    // Set before the first read, because expansion happens as a value is read.
    config->SetExpandEnvVars(false);
    return config;
}

// Any number but 0 counts as true. An entry that is not a number gives missing, just as an absent
// one does.
bool ReadFlag(const wxFileConfig& config, const char* key, bool missing)
{
    long value = 0;
    return config.Read(key, &value) ? value != 0 : missing;
}

int ReadNumber(const wxFileConfig& config, const char* key, long missing)
{
    long value = 0;
    return static_cast<int>(config.Read(key, &value) ? value : missing);
}

// An entry that is present but empty gives the empty text, not missing.
wxString ReadText(const wxFileConfig& config, const char* key, const wxString& missing)
{
    wxString value;
    return config.Read(key, &value) ? value : missing;
}

// Each value with the default it takes when the old version never wrote it.
void ReadLegacyValues(const wxFileConfig& config, SettingsValues& v, bool& editSkypeStatus)
{
    v.autoRecord = ReadFlag(config, "AutoRecord", true);
    v.disableNotifications = ReadFlag(config, "DisableNotifications", false);
    v.loggingStatus = ReadFlag(config, "LoggingStatus", true);
    // Without an entry, the folder the caller put into v stays.
    v.recordDir = ReadText(config, "RecordDir", v.recordDir);
    v.autoUpdate = ReadFlag(config, "AutoUpdate", true);
    v.autoDownload = ReadFlag(config, "AutoDownload", true);
    v.autoInstall = ReadFlag(config, "AutoInstall", true);
    editSkypeStatus = ReadFlag(config, "EditSkypeStatus", true);
    v.recordFileFormat = ReadNumber(config, "RecordFileFormat", 2);
    v.mp3SamplingRate = ReadNumber(config, "MP3SamplingRate", 16000);
    v.mp3Bitrate = ReadNumber(config, "MP3BitRate", 128);
    v.runAtStartup = ReadFlag(config, "RunAtStartup", false);
    v.username = ReadText(config, "Username", wxString());
    v.password = ReadText(config, "Password", wxString());
    v.associatedStatus = ReadFlag(config, "Associated", false);
    v.autoUpload = ReadFlag(config, "AutoUpload", false);
    v.echoCancellation = ReadFlag(config, "EchoCancellation", false);
    v.recThreshold = ReadNumber(config, "RecThreshold", 5);
    v.encBufsize = ReadNumber(config, "EncBufSize", 10);
    v.mp3Mode = ReadFlag(config, "MP3MonoMode", true);
    v.showToolbar = ReadFlag(config, "ShowToolbar", true);
    // Settings the old versions never had.
    v.audioIo = 1;
    v.browserUi = true;
    v.speakerGain = 1.0;
}

}  // namespace

wxString LegacyUserSettingsFile()
{
    wxString home;
    // An unset and an empty HOME are treated alike, so no path is built relative to the working
    // directory.
    if (!wxGetEnv("HOME", &home) || home.empty())
        return wxString();
    return wxFileName(home, wxString(".") + product::kAppName).GetFullPath();
}

wxString LegacySystemSettingsFile()
{
    return wxString("/etc/") + product::kAppName + ".conf";
}

bool ImportLegacySettingsOrDefaults(SettingsValues& values, bool& editSkypeStatus)
{
    return ImportLegacySettingsOrDefaults(values, editSkypeStatus, LegacyUserSettingsFile(),
                                          LegacySystemSettingsFile());
}

bool ImportLegacySettingsOrDefaults(SettingsValues& values, bool& editSkypeStatus,
                                    const wxString& userFile, const wxString& systemFile)
{
    std::unique_ptr<wxFileConfig> config = OpenLegacyConfig(userFile, systemFile);
    // The test sees both files, so the entry in the system-wide file alone is enough for an
    // import.
    if (!config->HasEntry("AutoRecord")) {
        ApplyNewInstallationDefaults(values);
        return false;
    }
    ReadLegacyValues(*config, values, editSkypeStatus);
    // Only the user's own file goes; the system-wide one is not the user's.
    config->DeleteAll();
    return true;
}
