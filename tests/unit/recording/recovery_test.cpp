// The start-up repair of recordings an earlier run left unfinished: real
// files in a real recordings folder, a real database; the files are made as
// a crash leaves them (the header's sizes behind the audio).
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include "recording/call_interfaces.h"
#include "recording/recording_name.h"
#include "recording/recovery.h"
#include "storage/wav_header.h"
#include "recording_test_util.h"
#include "storage/database.h"
#include "storage/recording_marks.h"
#include "storage/settings.h"
#include "support/recording_notifier.h"
#include "support/test_support.h"

using rectest::Bytes;
using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

// 14 December 2009, 15:45:00 UTC.
constexpr std::time_t kStarted = 1260805500;
constexpr size_t kSecond = 16000;  // frames

// A WAV file of the program's format whose header says dataSize (or holds
// the placeholders), followed by frames stereo frames of the test patterns
// and extra stray bytes (a frame cut by the crash).
std::string Recording(uint32_t headerData, bool placeholder, size_t frames, size_t extra = 0)
{
    uint8_t header[wavheader::kBytes];
    wavheader::Build(header, headerData, placeholder);
    std::string file(reinterpret_cast<const char*>(header), sizeof header);
    const Bytes left = rectest::MicrophonePattern(0, frames);
    const Bytes right = rectest::SpeakerPattern(0, frames);
    for (size_t i = 0; i < frames; ++i) {
        file.append(reinterpret_cast<const char*>(&left[2 * i]), 2);
        file.append(reinterpret_cast<const char*>(&right[2 * i]), 2);
    }
    return file + std::string(extra, '\x7f');
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMXSettings::Delete();
        ASSERT_EQ(db.Open(), 0);
        wxMkdir(folder, 0700);
        QMXSettings::Get()->SetRecordDir(folder);
        QMXSettings::Get()->SetTimeFormat(3);
        notify::SetNotifier(&tray);
    }
    void TearDown() override
    {
        notify::SetNotifier(nullptr);
        QMXSettings::Delete();
    }

    wxString Path(const wxString& name) const { return folder + "/" + name; }

    std::vector<std::vector<wxString>> Records() const
    {
        wxSQLite3Database connection;
        connection.Open(db.GetFileName());
        std::vector<std::vector<wxString>> rows;
        {
            wxSQLite3ResultSet result =
                connection.ExecuteQuery("SELECT name, path, duration, timestamp, tags FROM records ORDER BY id");
            while (result.NextRow())
                rows.push_back({result.GetAsString(0), result.GetAsString(1), result.GetAsString(2),
                                result.GetAsString(3), result.GetAsString(4)});
        }
        connection.Close();
        return rows;
    }

    testsupport::UtcCLocale utc;
    TempHome home;
    CapturedLog log;
    RecordingNotifier tray;
    QMXDB db;
    const wxString folder = home.Path() + "/My Tarnels";
};

// What a crash leaves: the temporary file with the placeholder sizes, or
// with sizes from the last update behind the audio that followed, a frame
// cut in half at the end. The repair gives it the sizes of its whole frames
// and the name of the time it started, and lists it with its real duration;
// the audio is untouched, and an outside reader plays all of it.
TEST_F(RecoveryTest, ACrashedRecordingIsRepairedNamedAndListed)
{
    const struct {
        const char* what;
        uint32_t headerData;
        bool placeholder;
        size_t frames;
        size_t extra;
    } cases[] = {
        {"placeholder header", 0, true, 3 * kSecond, 2},
        {"header two seconds behind", 2 * kSecond * 4, false, 7 * kSecond / 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(folder, 0700);
        tray.Clear();
        const wxString temp = Path(wxString::Format("%lld.wav", (long long)kStarted));
        WriteFile(temp, Recording(c.headerData, c.placeholder, c.frames, c.extra));

        const auto recovered = recording::RecoverUnfinishedRecordings(db, folder);

        const wxString name = "Recovered recording, 15.45, 14-12-09";
        const wxString repaired = Path(name + ".wav");
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].path, repaired);
        EXPECT_FALSE(wxFileExists(temp));
        const rectest::WavReadBack wav = rectest::ReadWav(repaired);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.frames, long(c.frames));
        EXPECT_TRUE(wav.left == rectest::MicrophonePattern(0, c.frames));
        EXPECT_TRUE(wav.right == rectest::SpeakerPattern(0, c.frames));
        EXPECT_EQ(ReadFile(repaired).size(), 44 + c.frames * 4 + c.extra) << "nothing is cut off";
        const auto rows = Records();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), (std::vector<wxString>{name, folder, wxString::Format("%zu", c.frames / kSecond),
                                                      "03 45 PM, Monday, 14 December 2009",
                                                      "recovered, recording"}));
        recording::NotifyRecovered(recovered);
        const auto notices = tray.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, "Always");
        EXPECT_TRUE(notices[0].text.Contains(name + ".wav")) << notices[0].text;
    }
    // A second start finds nothing more to do.
    EXPECT_TRUE(recording::RecoverUnfinishedRecordings(db, folder).empty());
}

// The recorder keeps the call's title with the temporary file: a recovered
// recording is named after its partner (made safe as a file name).
TEST_F(RecoveryTest, ARecoveredRecordingIsNamedAfterThePartnerItKept)
{
    const wxString temp = Path(wxString::Format("%lld.wav", (long long)kStarted));
    WriteFile(temp, Recording(0, true, kSecond));
    const int fd = open(temp.fn_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    recname::RememberTitle(fd, "Zoe/Ann\nBerg");
    close(fd);

    const auto recovered = recording::RecoverUnfinishedRecordings(db, folder);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].path, Path("Zoe AnnBerg, 15.45, 14-12-09.wav"));
    EXPECT_EQ(Records().back()[4], "zoe, annberg");
}

// The call's facts as the call tracker tells them while it is recorded.
class CallFacts : public CallInfoSource {
public:
    wxString GetCallTitle(wxString& description) override
    {
        description.clear();
        return PeekCallTitle();
    }
    wxString PeekCallTitle() const override { return "Bob Smith"; }
    wxString GetCurrentUserHandle() const override { return "alice.local"; }
    int GetCallType() const override { return kCallTypeOutgoing; }
    void PeekPartner(wxString& handle, wxString& name) const override
    {
        handle = "bob.smith";
        name = "Bob Smith";
    }
};

// A recording a crash left keeps what the recorder knew of its call: it is
// named after the partner and listed with the user handle, the call type
// and the partner's contact row, on any file system (ramfs keeps no
// extended attributes on its files).
TEST_F(RecoveryTest, ARecoveredRecordingKeepsItsCallsFactsOnAnyFileSystem)
{
    testsupport::ScopedMount ramfs(home.Path() + "/ramfs", "ramfs");
    std::vector<wxString> folders{folder};
    if (ramfs.Mounted())
        folders.push_back(home.Path() + "/ramfs");
    for (const wxString& where : folders) {
        SCOPED_TRACE(where);
        const wxString temp = where + wxString::Format("/%lld.wav", (long long)kStarted);
        WriteFile(temp, Recording(0, true, kSecond));
        const int fd = open(temp.fn_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        recname::RememberCall(fd, CallFacts());
        close(fd);

        const auto recovered = recording::RecoverUnfinishedRecordings(db, where);

        ASSERT_EQ(recovered.size(), 1u);
        const wxFileName file(recovered[0].path);
        EXPECT_EQ(file.GetFullName(), "Bob Smith, 15.45, 14-12-09.wav");
        long id = 0;
        ASSERT_EQ(db.GetRecordId(file, id), 0);
        wxSQLite3Database connection;
        connection.Open(db.GetFileName());
        wxSQLite3ResultSet row = connection.ExecuteQuery(
            wxString::Format("SELECT userhandle, type, tags FROM records WHERE id=%ld", id));
        ASSERT_TRUE(row.NextRow());
        EXPECT_EQ(row.GetAsString(0), "alice.local");
        EXPECT_EQ(row.GetInt(1), kCallTypeOutgoing);
        EXPECT_EQ(row.GetAsString(2), "bob, smith");
        row.Finalize();
        connection.Close();
        QMXDB::RecordPartner partner;
        ASSERT_EQ(db.GetRecordPartner(id, partner), 0);
        EXPECT_EQ(partner.handle, "bob.smith");
        EXPECT_EQ(partner.name, "Bob Smith");
        storage::UnlistedRecording mark;
        EXPECT_FALSE(storage::ReadUnlistedMark(recovered[0].path, mark)) << "listed: the mark has gone";
    }
    if (!ramfs.Mounted())
        GTEST_SKIP() << "ramfs needs root to be mounted; only the plain folder was tried";
}

// Files the repair must leave exactly as they are: the user's own finished
// files, files the library lists, files of another format, and a temporary
// file without any audio; only the last two are worth a line in the log.
// A named file of the program's format whose header disagrees with its
// length is repaired under its own name.
TEST_F(RecoveryTest, OnlyUnfinishedRecordingsOfThisProgramAreTouched)
{
    uint8_t foreign[wavheader::kBytes];
    wavheader::Build(foreign, 0, true);
    foreign[22] = 1;  // mono
    const std::string finished = Recording(2 * kSecond * 4, false, 2 * kSecond);
    const struct {
        const char* name;
        std::string bytes;
        bool listed;
        bool repaired;
        const char* logged;
    } files[] = {
        {"Anna, 10.00.wav", finished, false, false, nullptr},
        {"1260805501.wav", Recording(0, true, kSecond), true, false, nullptr},
        {"1260805502.wav", std::string(reinterpret_cast<char*>(foreign), sizeof foreign) + std::string(64000, 'x'),
         false, false, "not a recording of this program"},
        {"1260805503.wav", Recording(0, true, 0), false, false, "it holds no audio"},
        {"Bob, 11.00.wav", Recording(0, true, 5 * kSecond / 2), false, true, nullptr},
    };
    for (const auto& f : files) {
        WriteFile(Path(f.name), f.bytes);
        if (f.listed) {
            wxString notes;
            ASSERT_EQ(db.AddCallRecord(wxFileName(Path(f.name)), "", "", "", 1, 0, notes, false), 0);
        }
    }

    const auto recovered = recording::RecoverUnfinishedRecordings(db, folder);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].path, Path("Bob, 11.00.wav"));
    EXPECT_EQ(recovered[0].duration, 2);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(wxFileExists(Path(f.name)));
        if (!f.repaired) {
            EXPECT_EQ(ReadFile(Path(f.name)), f.bytes);
        }
        if (f.logged) {
            EXPECT_TRUE(log.Contains(wxString(f.name) + " left as it is: " + f.logged));
        }
    }
    EXPECT_EQ(rectest::ReadWav(Path("Bob, 11.00.wav")).frames, long(5 * kSecond / 2));
    EXPECT_EQ(Records().size(), 2u);
}

// A recording repaired after a crash was to become an MP3 under the MP3
// setting like any other: it is marked for the converter's start-up, as
// the recorder's request would have been; under WAV it is not.
TEST_F(RecoveryTest, ARecoveredRecordingIsMarkedForConversionUnderTheMp3Setting)
{
    for (const int format : {1, 2}) {
        SCOPED_TRACE(format);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(folder, 0700);
        QMXSettings::Get()->SetRecordFileFormat(format);
        WriteFile(Path(wxString::Format("%lld.wav", (long long)kStarted + format)), Recording(0, true, kSecond));

        const auto recovered = recording::RecoverUnfinishedRecordings(db, folder);

        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(storage::ReadMp3Mark(recovered[0].path),
                  format == 2 ? storage::Mp3Request::DeleteWav : storage::Mp3Request::None);
    }
}

}  // namespace
