// Settings of older versions in ~/.Tarnel (and /etc/Tarnel.conf): read once
// into the new row, then the user's file is gone.
#include <wx/utils.h>

#include "storage/legacy_settings.h"
#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Rows = std::vector<std::vector<wxString>>;

namespace {

// The result is compared cell by cell as text, so the order of these 23 columns must stay that of
// the expected row in the first test. A column added here needs its value at the same place there.
const char* const kRowQuery =
    "SELECT auto_record, disable_notifications, logging_status, record_dir, auto_update, "
    "auto_download, auto_install, record_file_format, mp3_sampling_rate, mp3_bitrate, "
    "run_at_startup, username, password, associated_status, auto_upload, echo_cancellation, "
    "rec_threshold, enc_bufsize, mp3_mode, show_toolbar, browser_ui, audio_io, speaker_gain "
    "FROM settings";

TEST_F(StorageTest, UpgradeFromAnOlderVersionImportsItsSettingsOnceWithDefaultsForMissingValues)
{
    // The blanks and the "$HOME" belong to the folder's real name. They must reach record_dir
    // unchanged; a reader that expands environment variables would store another path.
    const wxString recordings = home.Path() + "/Old $HOME recordings";
    wxMkdir(recordings, 0700);
    // The file as the older version wrote it; "LoggingStatus", "MP3BitRate",
    // "MP3MonoMode" and others were never written, "EncBufSize" is garbled.
    WriteFile(LegacyUserSettingsFile(),
              "AutoRecord=0\nDisableNotifications=1\nRecordDir=" + recordings.utf8_string() +
                  "\nAutoUpdate=0\nRecordFileFormat=1\nMP3SamplingRate=22050\n"
                  "Username=bob@example.com\nPassword=5bc321d213e91c51bdc9f308e3206873acf1293f\n"
                  "Associated=1\nRecThreshold=9\nEncBufSize=lots\nEditSkypeStatus=0\n");

    ASSERT_EQ(Start(), 0);

    // Missing entries show up as their import defaults: logging_status is "1" and mp3_bitrate
    // "128". The garbled "lots" gives enc_bufsize "10", while the valid RecThreshold=9 is kept.
    const Rows expected = {{"0", "1", "1", recordings, "0", "1", "1", "1", "22050", "128", "0",
                            "bob@example.com", "5bc321d213e91c51bdc9f308e3206873acf1293f", "1", "0",
                            "0", "9", "10", "1", "1", "1", "1", "1.0"}};
    EXPECT_EQ(Sql().Rows(kRowQuery), expected);
    // This setting is not among the columns of kRowQuery, so it is asked of the settings object.
    EXPECT_FALSE(QMXSettings::Get()->GetEditSkypeStatus());
    EXPECT_FALSE(wxFileExists(LegacyUserSettingsFile()));
    EXPECT_FALSE(wxFileExists(AutostartEntry()));
}

TEST_F(StorageTest, AnExistingRowWinsAndTheLegacyFileIsStillRemoved)
{
    ASSERT_EQ(Start(), 0);
    const Rows before = Sql().Rows("SELECT * FROM settings");
    // Both the database object and the settings singleton have to go, so that the second Start
    // reads the stored row anew instead of meeting values still in memory.
    db.reset();
    QMXSettings::Delete();
    // With "AutoRecord" present the file counts as real legacy settings. The row has logging off,
    // so an import would show in GetLoggingStatus, and RunAtStartup=1 would show as an autostart
    // entry.
    WriteFile(LegacyUserSettingsFile(), "AutoRecord=0\nLoggingStatus=1\nRunAtStartup=1\n");

    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Sql().Rows("SELECT * FROM settings"), before);
    EXPECT_FALSE(QMXSettings::Get()->GetLoggingStatus());
    EXPECT_FALSE(wxFileExists(LegacyUserSettingsFile()));
    EXPECT_FALSE(wxFileExists(AutostartEntry()));
}

TEST_F(StorageTest, ValuesMissingForTheUserComeFromTheSystemFileWhichStays)
{
    TempDir etc;
    const wxString systemFile = etc / "Tarnel.conf";
    // RecThreshold stands in both files, and the user's 12 must beat the 30 here. "AutoRecord"
    // stands only here, which is enough for the import to report true.
    const std::string systemText = "AutoRecord=1\nLoggingStatus=0\nRecThreshold=30\n";
    WriteFile(systemFile, systemText);
    WriteFile(LegacyUserSettingsFile(), "RecThreshold=12\nShowToolbar=0\n");

    SettingsValues values;
    bool editSkypeStatus = false;
    EXPECT_TRUE(ImportLegacySettingsOrDefaults(values, editSkypeStatus, LegacyUserSettingsFile(),
                                               systemFile));
    EXPECT_TRUE(values.autoRecord);
    EXPECT_FALSE(values.loggingStatus);
    EXPECT_EQ(values.recThreshold, 12);
    EXPECT_FALSE(values.showToolbar);
    // Neither file has this entry. The variable started as false, so true proves that the import
    // wrote a default.
    EXPECT_TRUE(editSkypeStatus);
    EXPECT_FALSE(wxFileExists(LegacyUserSettingsFile()));
    EXPECT_EQ(ReadFile(systemFile), systemText);
}

TEST_F(StorageTest, WithoutAutoRecordThereAreNoLegacySettings)
{
    // Values without the "AutoRecord" entry are not an older version's settings.
    WriteFile(LegacyUserSettingsFile(), "LoggingStatus=1\n");
    SettingsValues values;
    values.httpPort = 8081;  // members without a new-installation value keep theirs
    bool editSkypeStatus = false;
    // False means that nothing was imported: the file's LoggingStatus=1 is ignored, the values are
    // those of a new installation, and the file stays where it is.
    EXPECT_FALSE(ImportLegacySettingsOrDefaults(values, editSkypeStatus));
    EXPECT_FALSE(values.loggingStatus);
    EXPECT_TRUE(values.autoRecord);
    EXPECT_EQ(values.recordFileFormat, 2);
    EXPECT_EQ(values.httpPort, 8081);
    EXPECT_TRUE(wxFileExists(LegacyUserSettingsFile()));
}

}  // namespace
