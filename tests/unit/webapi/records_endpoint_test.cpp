// The "/records" actions that change the library or start work: each reply
// as sent, and what the library, the disk and the program hold afterwards.
#include <wx/filefn.h>

#include "storage/settings.h"
#include "storage/wav_header.h"
#include "web_api_fixture.h"

using webtest::WebApiTest;

namespace {

const std::string kGeneralError =
    "f({'e':-1, 's':'An error occurred. Please contact support with the log file.'});";
const std::string kFileGone = "f({'e':-1, 's':'File does not exist. It has been either moved or deleted.'});";

}  // namespace

TEST_F(WebApiTest, DeletionsRemoveRowsAndFilesAndCountWhatTheyWereGiven)
{
    const long a = AddRecording("A", "wav", "a");
    const long b = AddRecording("B", "mp3", "b");
    testsupport::WriteFile(RecordPath("B", "wav"), "twin");
    const long c = AddRecording("C", "wav", "c");

    EXPECT_EQ(Records("a=df&id=" + std::to_string(a)), "f({'e':0, 's':'Record successfully deleted.'});");
    EXPECT_FALSE(wxFileExists(RecordPath("A", "wav")));
    // "x" reads as 0, which names no record; the count is of what was given.
    EXPECT_EQ(Records("a=das&fl=" + std::to_string(b) + ",x," + std::to_string(c)),
              "f({'e':0, 's':'3 records successfully deleted.'});");
    EXPECT_FALSE(wxFileExists(RecordPath("B", "mp3")));
    EXPECT_FALSE(wxFileExists(RecordPath("B", "wav")));
    EXPECT_FALSE(wxFileExists(RecordPath("C", "wav")));
    EXPECT_FALSE(db->GetRecordFile(c).IsOk());
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), 0);
    EXPECT_EQ(Records("a=das&fl="), kGeneralError);
}

TEST_F(WebApiTest, RenamingTaggingAndNotesAnswerAsTheLibraryDid)
{
    const long id = AddRecording("Bob, 03 45 PM", "wav", "RIFF");
    AddRecording("Taken", "wav", "RIFF");
    const std::string idText = std::to_string(id);
    const struct {
        std::string query;
        std::string reply;
        wxString fileAfter;  // the record's file name afterwards
    } cases[] = {
        {"a=rf&id=" + idText + "&n=Bob%3A%20call", "f({'e':-1, 's':'Rename failed. Forbidden characters in name.'});",
         "Bob, 03 45 PM.wav"},
        {"a=rf&id=" + idText + "&n=a%2Fb", "f({'e':-1, 's':'Rename failed. Forbidden characters in name.'});",
         "Bob, 03 45 PM.wav"},
        {"a=rf&id=" + idText + "&n=..", kGeneralError, "Bob, 03 45 PM.wav"},
        {"a=rf&id=" + idText + "&n=Taken", kGeneralError, "Bob, 03 45 PM.wav"},  // never replaces a recording
        // Control characters and direction overrides are left out.
        {"a=rf&id=" + idText + "&n=%0A%1B%E2%80%AE", kGeneralError, "Bob, 03 45 PM.wav"},
        {"a=rf&id=" + idText + "&n=%20%09", kGeneralError, "Bob, 03 45 PM.wav"},
        {"a=rf&id=" + idText + "&n=Bob%0A%1B[31m%20%E2%80%AEcall", "f({'e':0, 's':'Record successfully renamed.'});",
         wxString::FromUTF8("Bob[31m call.wav")},
        {"a=rf&id=" + idText + "&n=Bob%20%E2%80%94%20budget", "f({'e':0, 's':'Record successfully renamed.'});",
         wxString::FromUTF8("Bob — budget.wav")},
        {"a=et&id=" + idText + "&t=work,%20budget%20work", "f({'e':0, 's':'work, budget'});",
         wxString::FromUTF8("Bob — budget.wav")},
        {"a=en&id=" + idText + "&no=first%0Asecond", "f({'e':0, s:'Notes updated'});",
         wxString::FromUTF8("Bob — budget.wav")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Records(c.query), c.reply) << c.query;
        EXPECT_EQ(db->GetRecordFile(id).GetFullName(), c.fileAfter) << c.query;
        EXPECT_TRUE(wxFileExists(RecordPath("Taken", "wav"))) << c.query;
    }
    EXPECT_TRUE(wxFileExists(RecordPath(wxString::FromUTF8("Bob — budget"), "wav")));
    const std::string listed = Records("a=l&nr=10&id=" + idText);
    EXPECT_NE(listed.find("'t':'work, budget'"), std::string::npos) << listed;
    EXPECT_NE(listed.find("'no':'first\\nsecond'"), std::string::npos) << listed;
    // A record that has gone: the library's own message.
    ASSERT_TRUE(wxRemoveFile(RecordPath(wxString::FromUTF8("Bob — budget"), "wav")));
    EXPECT_EQ(Records("a=rf&id=" + idText + "&n=again"), kFileGone);
}

TEST_F(WebApiTest, PlayOpenAndTestCallReachTheDesktopAndSkype)
{
    const long id = AddRecording("It's me", "mp3", "ID3");
    EXPECT_EQ(Records("a=p&id=" + std::to_string(id)), "f({'e':0, 's':'Playing file \\'It\\'s me\\'.'});");
    EXPECT_EQ(Records("a=ocf&id=" + std::to_string(id)),
              "f({'e':0, 's':'Successfully opened containing folder. The Explorer window should appear shortly.'});");
    {
        std::lock_guard<std::mutex> lock(openedLock);
        EXPECT_EQ(opened, std::vector<wxString>{RecordPath("It's me", "mp3")});
        EXPECT_EQ(shown, std::vector<wxString>{RecordPath("It's me", "mp3")});
    }
    testCallResult = -1;
    EXPECT_EQ(Records("a=stc"), "f({'e':-1, 's':'An error ocurred. Please try again.'});");
}

// A WAV record queued through "pf" reports its conversion in progress, its
// progress through "cp", and, once the converter has finished, completed:
// the record then names the MP3, and the WAV is kept.
TEST_F(WebApiTest, ConversionIsQueuedFollowedAndCompleted)
{
    // Ten seconds of the program's WAV format.
    const uint32_t data = 10 * 16000 * 4;
    uint8_t header[wavheader::kBytes];
    wavheader::Build(header, data, false);
    std::string wav(reinterpret_cast<const char*>(header), sizeof header);
    wav.resize(sizeof header + data, '\x10');
    const long id = AddRecording("Call", "wav", wav);
    const long mp3 = AddRecording("Done", "mp3", "ID3");
    const std::string idText = std::to_string(id);

    EXPECT_EQ(Records("a=cf&id=" + std::to_string(mp3)), kFileGone) << "already an MP3";
    EXPECT_EQ(Records("a=pf&id=" + idText), "f({'e':1, 's':'MP3 conversion in progress'});");
    // Queued, and no progress handled yet (this thread handles the
    // converter's events, as the GUI thread does in the program).
    EXPECT_EQ(Records("a=cp&n=Call"), "f({'e':0});");
    EXPECT_EQ(Records("a=pf&id=" + idText), "f({'e':1, 's':'MP3 conversion in progress'});") << "still queued";
    const long other = AddRecording("Other", "wav", wav);
    EXPECT_EQ(Records("a=cf&id=" + std::to_string(other)), "f({'e':0, 's':'File successfully queued for conversion'});");
    EXPECT_TRUE(testsupport::PumpEventsUntil([&] { return db->GetRecordFile(other).GetExt() == "mp3"; }));
    EXPECT_EQ(db->GetRecordFile(id).GetExt(), "mp3");
    EXPECT_EQ(Records("a=cp&n=Call"), "f({'e':100});");
    EXPECT_EQ(Records("a=pf&id=" + idText), "f({'e':0, 's':'MP3 conversion completed'});");
    EXPECT_TRUE(wxFileExists(RecordPath("Call", "mp3")));
    EXPECT_TRUE(wxFileExists(RecordPath("Call", "wav")));
    EXPECT_EQ(Records("a=cf&id=" + idText), kFileGone) << "the record names the MP3 now";
}
