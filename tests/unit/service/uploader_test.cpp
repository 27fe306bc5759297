// The uploader against the online-service stand-in on loopback: association,
// the announcement of a recording and its upload, retries, a stalled
// server, pause. The uploader's events are handled by this thread, as the
// GUI thread does in the program.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "mp3/mp3_converter.h"
#include "service/service_reply.h"
#include "service/sha1.h"
#include "service/uploader.h"
#include "service_standin.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/wav_header.h"
#include "support/recording_notifier.h"
#include "support/test_support.h"
#include "unit/storage/storage_fixture.h"

using servicetest::JsonNumbers;
using servicetest::ServiceStandIn;

namespace {

const char* const kUser = "tester@example.com";

class UploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxSetEnv("TARNEL_SERVICE_URL", service.BaseUrl());
        wxSetEnv("TMPDIR", temp.Path());
        HttpTransfer::SetLimits({3, 2});
        QMXUploader::SetRetryDelay(0);
        QMXSettings::Delete();
        db = std::make_unique<QMXDB>();
        ASSERT_EQ(db->Open(), 0);
        wxMkdir(folder, 0700);
        QMXSettings::Get()->SetRecordDir(folder);
        uploader = std::make_unique<QMXUploader>(*db, nullptr);
    }
    void TearDown() override
    {
        uploader.reset();
        db.reset();
        QMXSettings::Delete();
        HttpTransfer::SetLimits({});
        wxUnsetEnv("TARNEL_SERVICE_URL");
        wxUnsetEnv("TMPDIR");
    }

    void Associate()
    {
        ASSERT_EQ(db->StoreAssociation(kUser, Sha1Hex("secret"), true), 0);
    }

    // An MP3 recording in the library; its upload request.
    UploadRequest Recording(const wxString& name, const std::string& content)
    {
        const wxFileName file(folder, name, "mp3");
        testsupport::WriteFile(file.GetFullPath(), content);
        wxString notes;
        long id = 0;
        EXPECT_EQ(db->AddCallRecord(file, "work, budget", "bob.smith", "03 45 PM, Monday, 14 December 2009", 65, 2,
                                    notes, false),
                  0);
        EXPECT_EQ(db->GetRecordId(file, id), 0);
        UploadRequest upload;
        EXPECT_EQ(db->GetUploadRequest(id, upload), 0);
        return upload;
    }

    bool Uploaded(long id)
    {
        wxString fileId;
        return UploadedAs(id, fileId);
    }
    bool UploadedAs(long id, wxString& fileId)
    {
        storagetest::SqlFile sql(db->GetFileName());
        const auto rows = sql.Rows(wxString::Format("SELECT uploaded, file_id FROM records WHERE id=%ld", id));
        if (rows.empty() || rows[0][0] != "1")
            return false;
        fileId = rows[0][1];
        return true;
    }
    size_t LeftInTemp() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(temp.Path(), &files);
        return files.size();
    }

    ServiceStandIn service;
    testsupport::TempHome home;
    testsupport::TempDir temp;
    testsupport::CapturedLog log;
    RecordingNotifier tray;
    std::unique_ptr<QMXDB> db;
    std::unique_ptr<QMXUploader> uploader;
    const wxString folder = home.Path() + "/My Tarnels";
};

}  // namespace

// The service's answers to an association, the account stored only on
// success, and the digest never in the log.
TEST_F(UploaderTest, AssociationStoresTheAccountOnlyWhenTheServiceAccepts)
{
    const wxString base = service.BaseUrl();
    const struct {
        const char* user;
        const char* password;
        int code;
        wxString message;
        bool stored;
    } cases[] = {
        {"nobody@example.com", "secret", -1,
         "There is no account for nobody@example.com. <a href='" + base + "/signup' target='_blank'>Click here</a> for more.",
         false},
        {kUser, "wrong", -2,
         "The password is not correct. <a href='" + base + "/account/password' target='_blank'>Click here</a> for more.",
         false},
        {kUser, "secret", 0, "Welcome, tester@example.com!", true},
    };
    for (const auto& c : cases) {
        wxString message;
        const wxString digest = Sha1Hex(c.password);
        EXPECT_EQ(uploader->Associate(c.user, digest, message), c.code) << c.password;
        EXPECT_TRUE(message.StartsWith(c.message)) << message;
        message.clear();
        EXPECT_EQ(uploader->AssociateMachine(c.user, digest, false, message), c.stored ? 0 : -1);
        QMXSettings* settings = QMXSettings::Get();
        EXPECT_EQ(settings->GetAssociatedStatus(), c.stored) << c.password;
        EXPECT_EQ(settings->GetPassword(), c.stored ? digest : wxString()) << c.password;
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.text.Find(digest), wxNOT_FOUND) << line.text;
    }
    // The computer's name goes in lower case.
    const std::string requests = service.Control("GET", "requests?since=0");
    EXPECT_NE(requests.find("\"value\": \"" + std::string(wxGetHostName().Lower().utf8_str()) + "\""),
              std::string::npos);
    EXPECT_EQ(LeftInTemp(), 0u) << "reply files are removed";

    // No service at all: the firewall text, and nothing left behind.
    service.Kill();
    wxString message;
    EXPECT_EQ(uploader->AssociateMachine(kUser, Sha1Hex("secret"), true, message), -1);
    EXPECT_EQ(message, "Could not connect to the server! Please check your firewall settings and try again.");
    EXPECT_EQ(LeftInTemp(), 0u);
}

// A recording is announced with its parts in order, then the file itself
// goes to the address the service gave, named by the service's id; the
// record ends uploaded with that id.
TEST_F(UploaderTest, ARecordingIsAnnouncedThenSentAndMarkedUploaded)
{
    Associate();
    const std::string content = testsupport::PatternBytes(300000);
    UploadRequest upload = Recording("Bob Smith, 03 45 PM", content);
    upload.notify = true;
    upload.emailList = "a@b.c, d@e.f";
    upload.message = "Listen & tell me = ok?";
    upload.sc = 7;
    wxString message;
    ASSERT_EQ(uploader->UploadFile(upload, message), 0) << message;
    wxString fileId;
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return UploadedAs(upload.recordId, fileId); }));

    const std::string requests = service.Control("GET", "requests?since=0");
    const char* const parts[] = {"a", "u", "p", "h", "n", "t", "du", "dt", "uh", "sz", "el", "m", "sc", "ty", "no"};
    size_t at = requests.find("\"value\": \"ar\"");
    ASSERT_NE(at, std::string::npos) << requests;
    at = requests.rfind("\"name\": \"a\"", at);
    for (const char* part : parts) {
        const size_t next = requests.find("\"name\": \"" + std::string(part) + "\"", at);
        ASSERT_NE(next, std::string::npos) << part;
        at = next;
    }
    for (const char* value : {"\"Bob Smith, 03 45 PM\"", "\"work, budget\"", "\"65\"", "\"bob.smith\"", "\"300000\"",
                              "\"Listen & tell me = ok?\"", "\"7\"", "\"2\""})
        EXPECT_NE(requests.find(value), std::string::npos) << value;
    EXPECT_EQ(service.Control("GET", "uploads/1"), content);
    EXPECT_NE(requests.find("\"filename\": \"" + std::string(fileId.utf8_str()) + ".mp3\""), std::string::npos);
    EXPECT_EQ(tray.NewKinds(), (std::vector<std::string>{"QueuedForUpload", "ShowMessage"}));
    EXPECT_EQ(LeftInTemp(), 0u);
    EXPECT_TRUE(log.Contains("upload completed for file Bob Smith, 03 45 PM"));
}

// A service that refuses uploads: the entry is tried again from the head of
// the queue, three times at most, then dropped with a notice.
TEST_F(UploaderTest, AFailingUploadIsTriedThreeTimesAtMost)
{
    Associate();
    service.AddFault(R"({"kind": "upload", "action": "refuse", "count": 2, "message": "Busy"})");
    UploadRequest first = Recording("First", testsupport::PatternBytes(1000));
    wxString message;
    ASSERT_EQ(uploader->UploadFile(first, message), 0);
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return Uploaded(first.recordId); }));
    EXPECT_EQ(JsonNumbers(service.Control("GET", "uploads"), "size").size(), 1u);

    service.AddFault(R"({"kind": "upload", "action": "close", "count": null})");
    UploadRequest second = Recording("Second", testsupport::PatternBytes(1000));
    tray.Clear();
    ASSERT_EQ(uploader->UploadFile(second, message), 0);
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return !uploader->IsUploading(); }));
    EXPECT_FALSE(Uploaded(second.recordId));
    const std::vector<std::string> kinds = tray.NewKinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Message"), 1);
    size_t failures = 0;
    for (const auto& line : log.Lines())
        failures += line.text == "Upload failed";
    EXPECT_EQ(failures, 2u + 3u) << "two refusals, then three closed connections";
}

// A server that takes the upload and then never answers ends the transfer
// after the stall time; the next attempt goes through.
TEST_F(UploaderTest, AStalledServerEndsInAFailureAndTheRetryArrives)
{
    Associate();
    service.AddFault(R"({"kind": "upload", "action": "stall", "count": 1, "seconds": null})");
    UploadRequest upload = Recording("Stalled", testsupport::PatternBytes(20000));
    wxString message;
    ASSERT_EQ(uploader->UploadFile(upload, message), 0);
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return Uploaded(upload.recordId); }));
    EXPECT_TRUE(log.Contains("no data moved for 2 seconds"));
    EXPECT_EQ(service.Control("GET", "uploads/1"), testsupport::PatternBytes(20000));
}

// Pause holds the transfer where it is: the service receives nothing more
// until Resume, and then the whole file.
TEST_F(UploaderTest, APausedUploadSendsNothingUntilResumed)
{
    Associate();
    HttpTransfer::SetLimits({3, 30});
    // The service reads the first part of the body and then nothing for a
    // while, so the upload is still under way when it is paused.
    service.AddFault(R"({"kind": "upload", "action": "stall", "count": 1, "seconds": 2, "after_body_bytes": 100000})");
    const std::string content = testsupport::PatternBytes(40 * 1000 * 1000);
    UploadRequest upload = Recording("Long", content);
    wxString message;
    ASSERT_EQ(uploader->UploadFile(upload, message), 0);
    auto received = [&] {
        const std::vector<long long> counts = JsonNumbers(service.Control("GET", "active"), "received");
        return counts.empty() ? -1LL : counts.back();
    };
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return received() >= 100000; }));
    uploader->Pause();
    EXPECT_TRUE(uploader->IsPaused());
    // Once the stall is over the service drains what was already on its way,
    // then nothing more arrives.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long held = received();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(received(), held);
    EXPECT_LT(held, (long long)content.size());
    EXPECT_FALSE(Uploaded(upload.recordId));

    uploader->Resume();
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return Uploaded(upload.recordId); }));
    EXPECT_TRUE(service.Control("GET", "uploads/1") == content);
}

// What the GUI thread hands over is announced on the uploader's own thread;
// a WAV whose MP3 was made (and the WAV removed) before the announcement
// is uploaded as that MP3.
TEST_F(UploaderTest, HandedOverRecordingsAreAnnouncedOnTheUploadersThread)
{
    Associate();
    UploadRequest first = Recording("Handed over", testsupport::PatternBytes(5000));
    UploadRequest converted = Recording("Converted meanwhile", testsupport::PatternBytes(7000));
    converted.file.SetExt("wav");  // as the recorder names it, before the conversion
    uploader->UploadFileLater(first);
    uploader->UploadFileLater(converted);
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return Uploaded(first.recordId) && Uploaded(converted.recordId); }));
    EXPECT_EQ(service.Control("GET", "uploads/2"), testsupport::PatternBytes(7000));
}

// A recording handed over after a call whose announcement the service
// refuses or cannot take is announced again like a failed upload: three
// requests at most; one taken by the third is uploaded, one refused three
// times is dropped with a single failure line.
TEST_F(UploaderTest, AHandedOverAnnouncementThatFailsIsTriedThreeTimesAtMost)
{
    Associate();
    const struct {
        const char* what;
        const char* fault;
        bool uploaded;
    } cases[] = {
        {"refused twice", R"({"kind": "ar", "action": "refuse", "count": 2})", true},
        {"unavailable twice", R"({"kind": "ar", "action": "error", "status": 503, "count": 2})", true},
        {"refused every time", R"({"kind": "ar", "action": "refuse", "count": 3})", false},
    };
    auto announcements = [&] {
        const std::string requests = service.Control("GET", "requests?since=0");
        size_t count = 0;
        for (size_t at = requests.find("\"value\": \"ar\""); at != std::string::npos;
             at = requests.find("\"value\": \"ar\"", at + 1))
            ++count;
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.AddFault(c.fault);
        const UploadRequest upload = Recording(c.what, testsupport::PatternBytes(3000));
        const size_t before = announcements();
        uploader->UploadFileLater(upload);
        ASSERT_TRUE(testsupport::PumpEventsUntil([&] {
            return Uploaded(upload.recordId) || log.Contains("AddRecord failed with error");
        }));
        EXPECT_EQ(Uploaded(upload.recordId), c.uploaded);
        EXPECT_EQ(announcements() - before, 3u);
        EXPECT_EQ(log.Contains("AddRecord failed with error"), !c.uploaded);
        ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return !uploader->IsUploading(); }));
    }
}

// A WAV that the recorder has queued for conversion (MP3 chosen) and hands
// to the upload at once: the upload waits for that conversion without
// asking for it a second time, and sends the MP3.
TEST_F(UploaderTest, ARecordingBeingConvertedIsUploadedAsItsMp3WithoutASecondRequest)
{
    Associate();
    MP3Converter converter(*db);
    uploader = std::make_unique<QMXUploader>(*db, &converter);
    converter.SetUploader([&](const UploadRequest& request) {
        uploader->UploadFileLater(request);
        return 0;
    });
    const wxFileName wav(folder, "Being converted", "wav");
    uint8_t header[wavheader::kBytes];
    wavheader::Build(header, 64000, false);
    testsupport::WriteFile(wav.GetFullPath(), std::string(reinterpret_cast<char*>(header), sizeof header)
                                                  + testsupport::PatternBytes(64000));
    wxString notes;
    long id = 0;
    ASSERT_EQ(db->AddCallRecord(wav, "", "bob", "then", 1, 1, notes, false), 0);
    ASSERT_EQ(db->GetRecordId(wav, id), 0);
    UploadRequest upload;
    ASSERT_EQ(db->GetUploadRequest(id, upload), 0);

    ASSERT_EQ(converter.Convert(wav, true), 0);  // as the recorder does
    wxString message;
    ASSERT_EQ(uploader->UploadFile(upload, message), 0) << message;
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return Uploaded(id); }));

    const wxString mp3 = MP3Converter::BaseName(wav) + ".mp3";
    EXPECT_EQ(service.Control("GET", "uploads/1"), testsupport::ReadFile(mp3));
    EXPECT_FALSE(wav.FileExists());
    EXPECT_FALSE(log.Contains("already queued"));
    uploader.reset();
}

// The other request shapes: a download into the reply file (an HTTP error
// is a failure, an unreachable server -2) and the crash report's form.
TEST_F(UploaderTest, DownloadsAndTheCrashReportReachTheService)
{
    const std::string installer = testsupport::PatternBytes(200000);
    service.Control("PUT", "files/setup.bin", installer);
    auto download = [&](const wxString& url, int expected) {
        ReplyFile file;
        HttpTransfer transfer;
        ASSERT_EQ(transfer.Init(), 0);
        EXPECT_EQ(transfer.GetFile(url, file.Get(), true), expected) << url;
        file.Close();
        if (expected == 0) {
            EXPECT_TRUE(testsupport::ReadFile(file.Path()) == installer);
        }
    };
    download(service.BaseUrl() + "/download.php?f=setup.bin", 0);
    download(service.BaseUrl() + "/download.php?f=missing.bin", -1);

    const wxString archive = temp / "report.zip";
    testsupport::WriteFile(archive, "PK\x03\x04 a crash report");
    HttpTransfer report;
    ASSERT_EQ(report.Init(), 0);
    EXPECT_EQ(report.PostCrashDump(service.BaseUrl() + "/crashdump", archive), 0);
    EXPECT_EQ(service.Control("GET", "crashdumps/1"), "PK\x03\x04 a crash report");
    EXPECT_NE(service.Control("GET", "crashdumps").find("1.3.0.0"), std::string::npos);

    service.Kill();
    download(service.BaseUrl() + "/download.php?f=setup.bin", -2);
}

// A service that answers with addresses of other kinds or with redirects:
// nothing is read from or sent to anywhere but an http(s) address the
// service gave, and a recording whose upload never happened is never marked
// uploaded.
TEST_F(UploaderTest, UploadsGoOnlyToTheWebAddressGivenAndFollowNoRedirect)
{
    Associate();
    const std::string elsewhere = std::string(service.BaseUrl().utf8_str()) + "/upload?again=1";
    const struct {
        const char* what;
        std::string fault;
        const char* logged;
    } cases[] = {
        {"a local file as the upload address",
         R"({"kind": "ar", "action": "address", "url": "file:///etc/passwd", "count": null})",
         "address refused: scheme \"file\" is not http or https"},
        {"another protocol's server",
         R"({"kind": "ar", "action": "address", "url": "gopher://127.0.0.1:1/_SET%20x%20y", "count": null})",
         "address refused: scheme \"gopher\" is not http or https"},
        {"a redirect that would turn the upload into a GET",
         R"({"kind": "upload", "action": "redirect", "status": 302, "count": null})",
         "HTTP status 302, a redirect that is not followed"},
        {"a redirect that would send the recording elsewhere",
         R"({"kind": "upload", "action": "redirect", "status": 307, "location": ")" + elsewhere
             + R"(", "count": null})",
         "HTTP status 307, a redirect that is not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.Control("DELETE", "faults");
        service.AddFault(c.fault);
        const size_t before = JsonNumbers(service.Control("GET", "uploads"), "size").size();
        UploadRequest upload = Recording(c.what, testsupport::PatternBytes(2000));
        wxString message;
        uploader->UploadFile(upload, message);
        ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return !uploader->IsUploading(); }));
        EXPECT_FALSE(Uploaded(upload.recordId));
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(JsonNumbers(service.Control("GET", "uploads"), "size").size(), before);
    }
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.Find("root:"), wxNOT_FOUND) << line.text;
}

// The service's replies are small: a huge one is refused unread, a slow
// drip ends at the request's deadline, and a long reply reaches the log by
// its first kilobyte only.
TEST_F(UploaderTest, RepliesAreReadWithinTheirSizeAndTime)
{
    HttpTransfer::SetLimits({3, 2, 3});
    wxString message;
    service.AddFault(R"({"kind": "am", "action": "huge", "bytes": 52428800})");
    EXPECT_LT(uploader->Associate(kUser, Sha1Hex("secret"), message), 0);
    EXPECT_TRUE(log.Contains("the reply is larger than 65536 bytes (52428800 announced): refused"));

    service.AddFault(R"({"kind": "am", "action": "trickle", "rate": 1})");
    EXPECT_LT(uploader->Associate(kUser, Sha1Hex("secret"), message), 0);
    EXPECT_TRUE(log.Contains("Timeout was reached"));

    service.AddFault(R"({"kind": "am", "action": "huge", "bytes": 60000})");
    uploader->Associate(kUser, Sha1Hex("secret"), message);
    for (const auto& line : log.Lines())
        EXPECT_LT(line.text.length(), 1200u) << line.text.Left(100);
    EXPECT_EQ(uploader->Associate(kUser, Sha1Hex("secret"), message), 0) << "the service is itself again";
}
