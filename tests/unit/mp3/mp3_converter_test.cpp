// The MP3 converter on real WAV files made here (a different tone per
// channel), a real database and LAME; the MP3s are decoded back with LAME's
// own decoder. The worker's events are handled by this thread, as the GUI
// thread does in the program.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <thread>

#include <gtest/gtest.h>
#include <lame/lame.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/app.h>
#include <wx/utils.h>

#include "mp3/mp3_converter.h"
#include "storage/database.h"
#include "storage/recording_marks.h"
#include "storage/settings.h"
#include "storage/wav_header.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

constexpr int kRate = 16000;
constexpr double kLeftTone = 440;
constexpr double kRightTone = 1000;
// LAME's delay at the start plus the last frame's padding can lengthen the
// decoded audio; at 16 kHz a frame holds 576 samples.
constexpr long kFrame = 576;
constexpr long kEncoderDelay = 576 + 529;

// A recording of the program's format: left 440 Hz, right 1000 Hz.
std::string Recording(double seconds)
{
    const size_t frames = size_t(seconds * kRate);
    uint8_t header[wavheader::kBytes];
    wavheader::Build(header, uint32_t(frames * 4), false);
    std::string bytes(reinterpret_cast<char*>(header), sizeof header);
    bytes.resize(sizeof header + frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t left = int16_t(8000 * std::sin(2 * M_PI * kLeftTone * double(i) / kRate));
        const int16_t right = int16_t(8000 * std::sin(2 * M_PI * kRightTone * double(i) / kRate));
        memcpy(&bytes[sizeof header + 4 * i], &left, 2);
        memcpy(&bytes[sizeof header + 4 * i + 2], &right, 2);
    }
    return bytes;
}

// Goertzel power of one frequency relative to the signal's power.
double ToneShare(const std::vector<short>& samples, double frequency)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
    double s1 = 0, s2 = 0, total = 1;
    for (short x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (total * double(samples.size()) / 2);
}

struct Decoded {
    std::vector<short> left, right;
    bool stereo = false;
};

// The MP3 decoded with LAME's decoder.
Decoded Decode(const wxString& path)
{
    const std::string mp3 = ReadFile(path);
    Decoded out;
    hip_t hip = hip_decode_init();
    std::vector<short> left(kRate * 4), right(kRate * 4);
    mp3data_struct info{};
    for (size_t at = 0; at < mp3.size(); at += 4096) {
        const size_t length = std::min<size_t>(4096, mp3.size() - at);
        std::vector<unsigned char> chunk(mp3.begin() + long(at), mp3.begin() + long(at + length));
        int n = hip_decode1_headers(hip, chunk.data(), length, left.data(), right.data(), &info);
        while (n > 0) {
            out.left.insert(out.left.end(), left.begin(), left.begin() + n);
            out.right.insert(out.right.end(), right.begin(), right.begin() + n);
            n = hip_decode1_headers(hip, nullptr, 0, left.data(), right.data(), &info);
        }
    }
    out.stereo = info.stereo == 2;
    hip_decode_exit(hip);
    return out;
}

class Mp3ConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMXSettings::Delete();
        ASSERT_EQ(db.Open(), 0);
        wxMkdir(folder, 0700);
        QMXSettings* settings = QMXSettings::Get();
        settings->SetMp3SamplingRate(16000);
        settings->SetMp3Bitrate(128);
        settings->SetMp3Mode(false);
        converter = std::make_unique<MP3Converter>(db);
        converter->SetUploader([this](const UploadRequest& upload) {
            uploads.push_back(upload);
            return 0;
        });
    }
    void TearDown() override
    {
        converter.reset();
        QMXSettings::Delete();
    }

    // A recording in the folder with its WAV record in the library.
    wxFileName Record(const wxString& name, double seconds, bool listed = true)
    {
        const wxFileName wav(folder, name, "wav");
        WriteFile(wav.GetFullPath(), Recording(seconds));
        wxString notes;
        if (listed) {
            EXPECT_EQ(db.AddCallRecord(wav, "t", "u", "ts", long(seconds), 1, notes, false), 0);
        }
        return wav;
    }
    static wxString Mp3(const wxFileName& wav) { return MP3Converter::BaseName(wav) + ".mp3"; }

    // Handles the worker's events until nothing is queued any more.
    bool Drain(const std::vector<wxFileName>& files, int timeoutMs = 60000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 5) {
            wxTheApp->ProcessPendingEvents();
            if (std::none_of(files.begin(), files.end(),
                             [&](const wxFileName& f) { return converter->IsQueued(MP3Converter::BaseName(f)); }))
                return true;
            wxMilliSleep(5);
        }
        return false;
    }
    wxString Extension(const wxFileName& wav)
    {
        long id = 0;
        wxFileName mp3(wav);
        mp3.SetExt("mp3");
        if (db.GetRecordId(wav, id) == 0)
            return "wav";
        return db.GetRecordId(mp3, id) == 0 ? "mp3" : "none";
    }
    std::vector<wxString> LeftOvers()
    {
        std::vector<wxString> hidden;
        wxDir dir(folder);
        wxString name;
        for (bool more = dir.GetFirst(&name, ".*", wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
            hidden.push_back(name);
        return hidden;
    }

    TempHome home;
    CapturedLog log;
    QMXDB db;
    const wxString folder = home.Path() + "/My Tarnels";
    std::unique_ptr<MP3Converter> converter;
    std::vector<UploadRequest> uploads;
};

// Each channel keeps its own tone; in mono mode the one channel carries
// both; the length is the recording's within LAME's delay and one frame;
// the record names the MP3 and the recorder's WAV is gone.
TEST_F(Mp3ConverterTest, ARecordingBecomesAnMp3WithItsChannels)
{
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "stereo");
        QMXSettings::Get()->SetMp3Mode(mono);
        const wxFileName wav = Record(mono ? "Mono call" : "Stereo call", 3);
        ASSERT_EQ(converter->Convert(wav, true), 0);
        ASSERT_TRUE(Drain({wav}));

        EXPECT_FALSE(wav.FileExists());
        EXPECT_EQ(Extension(wav), "mp3");
        const Decoded decoded = Decode(Mp3(wav));
        EXPECT_EQ(decoded.stereo, !mono);
        const long samples = long(decoded.left.size());
        EXPECT_GE(samples, 3 * kRate);
        EXPECT_LE(samples, 3 * kRate + kEncoderDelay + kFrame);
        const std::vector<short> left(decoded.left.begin() + kEncoderDelay, decoded.left.end() - kFrame);
        const std::vector<short> right(decoded.right.begin() + kEncoderDelay, decoded.right.end() - kFrame);
        if (mono) {
            EXPECT_GT(ToneShare(left, kLeftTone), 0.3);
            EXPECT_GT(ToneShare(left, kRightTone), 0.3);
        } else {
            EXPECT_GT(ToneShare(left, kLeftTone), 0.8);
            EXPECT_LT(ToneShare(left, kRightTone), 0.05);
            EXPECT_GT(ToneShare(right, kRightTone), 0.8);
            EXPECT_LT(ToneShare(right, kLeftTone), 0.05);
        }
        EXPECT_NE(ReadFile(Mp3(wav)).find("Encoded with Tarnel"), std::string::npos);
    }
    EXPECT_TRUE(LeftOvers().empty());
}

// The queue's rules, one request after another.
TEST_F(Mp3ConverterTest, RequestsAreConvertedOnceInOrderOneAtATime)
{
    const wxFileName a = Record("a", 4), b = Record("b", 1), c = Record("c", 1);
    EXPECT_EQ(converter->GetProgress(MP3Converter::BaseName(a)), 100) << "not queued";
    ASSERT_EQ(converter->Convert(a, false), 0);
    EXPECT_EQ(converter->GetProgress(MP3Converter::BaseName(a)), 0) << "no report handled yet";
    EXPECT_EQ(converter->Convert(a, false), 0);
    EXPECT_TRUE(log.Contains("file " + a.GetFullPath() + " already queued for conversion"));
    ASSERT_EQ(converter->Convert(b, true), 0);
    ASSERT_EQ(converter->Convert(c, false), 0);
    UploadRequest upload;
    upload.recordId = 7;
    EXPECT_EQ(converter->SetPostUpload(MP3Converter::BaseName(c), upload), 0);
    EXPECT_EQ(converter->SetPostUpload(folder + "/nobody", upload), -1);

    // The MP3s appear one after another in request order, never two
    // conversions at once (one hidden file being written at a time).
    std::vector<wxString> order;
    size_t mostAtOnce = 0;
    for (int waited = 0; waited < 60000 && order.size() < 3; waited += 2) {
        wxTheApp->ProcessPendingEvents();
        mostAtOnce = std::max(mostAtOnce, LeftOvers().size());
        for (const wxFileName* f : {&a, &b, &c})
            if (wxFileExists(Mp3(*f)) && std::find(order.begin(), order.end(), f->GetName()) == order.end())
                order.push_back(f->GetName());
        wxMilliSleep(2);
    }
    ASSERT_TRUE(Drain({a, b, c}));
    EXPECT_EQ(order, (std::vector<wxString>{"a", "b", "c"}));
    EXPECT_LE(mostAtOnce, 1u);
    EXPECT_TRUE(a.FileExists()) << "kept for the web API";
    EXPECT_FALSE(b.FileExists()) << "deleted for the recorder";
    EXPECT_TRUE(c.FileExists());
    for (const wxFileName* f : {&a, &b, &c})
        EXPECT_EQ(Extension(*f), "mp3");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].recordId, 7);
    EXPECT_EQ(uploads[0].file.GetFullPath(), Mp3(c));

    // The kept WAV converted once more: its record already names the MP3,
    // which stays.
    ASSERT_EQ(converter->Convert(a, false), 0);
    ASSERT_TRUE(Drain({a}));
    EXPECT_TRUE(wxFileExists(Mp3(a)));
    EXPECT_EQ(Extension(a), "mp3");
    EXPECT_FALSE(log.Contains("SetFileExt failed"));
}

// Conversions that must fail leave the WAV and its record as they were and
// no MP3 (nor a half-made one): a record the library does not have, a WAV
// that is not a recording, one shorter than its header; a missing WAV is
// refused at once.
TEST_F(Mp3ConverterTest, AFailedConversionKeepsTheWavAndLeavesNoMp3)
{
    const wxFileName unlisted = Record("unlisted", 1, false);
    const wxFileName foreign(folder, "foreign", "wav");
    std::string mono = Recording(1);
    mono[22] = 1;  // one channel
    WriteFile(foreign.GetFullPath(), mono);
    const wxFileName stub(folder, "stub", "wav");
    WriteFile(stub.GetFullPath(), "RIFF");
    EXPECT_EQ(converter->Convert(wxFileName(folder, "missing", "wav"), true), -1);
    EXPECT_TRUE(log.Contains("does not exist in MP3Converter::Convert"));

    for (const wxFileName* f : {&unlisted, &foreign, &stub})
        ASSERT_EQ(converter->Convert(*f, true), 0);
    ASSERT_TRUE(Drain({unlisted, foreign, stub}));

    EXPECT_TRUE(log.Contains("SetFileExt failed, removing mp3 file"));
    EXPECT_TRUE(log.Contains(foreign.GetFullPath() + " is not a 16 kHz 16-bit stereo PCM recording"));
    EXPECT_TRUE(log.Contains("mp3 conversion failed for " + MP3Converter::BaseName(stub)));
    for (const wxFileName* f : {&unlisted, &foreign, &stub}) {
        EXPECT_TRUE(f->FileExists()) << f->GetName();
        EXPECT_FALSE(wxFileExists(Mp3(*f))) << f->GetName();
    }
    EXPECT_EQ(ReadFile(foreign.GetFullPath()), mono);
    EXPECT_TRUE(LeftOvers().empty());
}

// The share of a WAV read is asked of files whose size is no help: a WAV of
// nothing but its header, and one deleted while it waits. Neither divides
// by zero; the deleted one fails to convert and leaves nothing.
TEST_F(Mp3ConverterTest, ProgressOfAnEmptyOrVanishedWavIsZero)
{
    const wxFileName first = Record("first", 2);
    const wxFileName empty = Record("empty", 0);
    const wxFileName gone = Record("gone", 1);
    for (const wxFileName* f : {&first, &empty, &gone})
        ASSERT_EQ(converter->Convert(*f, true), 0);
    ASSERT_TRUE(wxRemoveFile(gone.GetFullPath()));
    EXPECT_EQ(converter->GetProgress(MP3Converter::BaseName(empty)), 0);
    EXPECT_EQ(converter->GetProgress(MP3Converter::BaseName(gone)), 0);
    ASSERT_TRUE(Drain({first, empty, gone}));
    EXPECT_TRUE(log.Contains("mp3 conversion failed for " + MP3Converter::BaseName(gone)));
    EXPECT_FALSE(wxFileExists(Mp3(gone)));
    EXPECT_EQ(Extension(gone), "wav");
    EXPECT_TRUE(LeftOvers().empty());
}

// The disk fills up in the middle of a conversion (a file-size limit in
// this process): the conversion fails, the WAV and its record stay, no MP3
// is left, and the failure is logged.
TEST_F(Mp3ConverterTest, AWriteFailureMidwayLeavesTheWavAndNoMp3)
{
    const wxFileName wav = Record("full disk", 20);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;  // the MP3 of 20 s at 128 kbit/s is about 320 KB
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int queued = converter->Convert(wav, true);
    const bool drained = Drain({wav});
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    ASSERT_EQ(queued, 0);
    ASSERT_TRUE(drained);

    EXPECT_TRUE(log.Contains("fwrite failed"));
    EXPECT_TRUE(log.Contains("mp3 conversion failed for " + MP3Converter::BaseName(wav)));
    EXPECT_TRUE(wav.FileExists());
    EXPECT_EQ(Extension(wav), "wav");
    EXPECT_FALSE(wxFileExists(Mp3(wav)));
    EXPECT_TRUE(LeftOvers().empty());
}

// The recordings' disk is full when a conversion runs: the WAV, its record
// and its request stay (the next start would take it), nothing half made is
// left, and once the folder has room for the MP3 the conversion is tried
// again and ends as asked.
TEST_F(Mp3ConverterTest, AConversionThatMetAFullDiskIsTriedAgainWhenThereIsRoom)
{
    const wxString disk = home.Path() + "/disk";
    testsupport::ScopedMount tmpfs(disk, "tmpfs", "size=1m,mode=0700");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "a small file system of its own needs root to be mounted";
    const wxFileName wav(disk, "full disk", "wav");
    WriteFile(wav.GetFullPath(), Recording(4));
    wxString notes;
    ASSERT_EQ(db.AddCallRecord(wav, "t", "u", "ts", 4, 1, notes, false), 0);
    const wxString filler = testsupport::FillFileSystem(disk);

    ASSERT_EQ(converter->Convert(wav, true), 0);
    ASSERT_TRUE(testsupport::PumpEventsUntil([&] { return log.Contains("waits until its folder has room"); }));

    EXPECT_TRUE(converter->IsQueued(MP3Converter::BaseName(wav)));
    EXPECT_EQ(storage::ReadMp3Mark(wav.GetFullPath()), storage::Mp3Request::DeleteWav);
    EXPECT_EQ(Extension(wav), "wav");
    EXPECT_TRUE(wav.FileExists());
    EXPECT_FALSE(wxFileExists(Mp3(wav)));
    EXPECT_EQ(converter->RetryWhereRoomIsBack(), 0) << "no room yet";

    ASSERT_TRUE(wxRemoveFile(filler));
    EXPECT_EQ(converter->RetryWhereRoomIsBack(), 1);
    ASSERT_TRUE(Drain({wav}));
    EXPECT_EQ(Extension(wav), "mp3");
    EXPECT_TRUE(wxFileExists(Mp3(wav)));
    EXPECT_FALSE(wav.FileExists());
    EXPECT_EQ(storage::ReadMp3Mark(wav.GetFullPath()), storage::Mp3Request::None);
    wxDir dir(disk);
    wxString name;
    for (bool more = dir.GetFirst(&name, ".*", wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        ADD_FAILURE() << "left over: " << name;
}

// At exit a long conversion stops between two blocks instead of running to
// its end; its partial output goes and the WAV stays.
TEST_F(Mp3ConverterTest, ShutdownStopsARunningConversionAndRemovesItsOutput)
{
    const wxFileName wav = Record("long", 600);
    ASSERT_EQ(converter->Convert(wav, true), 0);
    for (int waited = 0; waited < 20000 && LeftOvers().empty(); waited += 2)
        wxMilliSleep(2);
    ASSERT_FALSE(LeftOvers().empty()) << "the conversion runs";
    const auto started = std::chrono::steady_clock::now();
    converter->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(LeftOvers().empty());
    EXPECT_FALSE(wxFileExists(Mp3(wav)));
    EXPECT_TRUE(wav.FileExists());
    EXPECT_EQ(converter->Convert(wav, true), -1) << "nothing is queued after the shutdown";
}

// Conversions a run asked for and did not finish (the program ended or was
// killed first) are queued again at the next start as they were asked (the
// recorder's WAV goes, the front end's stays); a WAV nobody asked to
// convert stays a WAV; a conversion that failed is not asked again; the
// hidden files of killed conversions go, other hidden files stay.
TEST_F(Mp3ConverterTest, InterruptedConversionsAreResumedAtTheNextStart)
{
    const wxFileName recorded = Record("recorded", 2);
    const wxFileName requested = Record("requested", 1);
    const wxFileName plain = Record("plain", 1);
    const wxFileName broken(folder, "broken", "wav");
    WriteFile(broken.GetFullPath(), "RIFF");
    wxString notes;
    ASSERT_EQ(db.AddCallRecord(broken, "t", "u", "ts", 1, 1, notes, false), 0);
    ASSERT_EQ(converter->Convert(recorded, true), 0);
    ASSERT_EQ(converter->Convert(requested, false), 0);
    ASSERT_EQ(converter->Convert(broken, true), 0);
    converter.reset();  // the exit, before any conversion was handled
    const wxString killed = folder + "/.recorded.mp3.Ab3xY9";
    WriteFile(killed, "half an mp3");
    const wxString own = folder + "/.notes.mp3.txt";
    WriteFile(own, "the user's");

    converter = std::make_unique<MP3Converter>(db);
    EXPECT_EQ(converter->ResumeInterrupted(folder), 3);
    EXPECT_FALSE(wxFileExists(killed));
    EXPECT_TRUE(log.Contains("removed " + killed));
    ASSERT_TRUE(Drain({recorded, requested, broken}));

    EXPECT_EQ(Extension(recorded), "mp3");
    EXPECT_FALSE(recorded.FileExists());
    EXPECT_EQ(Extension(requested), "mp3");
    EXPECT_TRUE(requested.FileExists());
    EXPECT_EQ(Extension(plain), "wav");
    EXPECT_FALSE(wxFileExists(Mp3(plain)));
    EXPECT_EQ(Extension(broken), "wav");
    EXPECT_EQ(LeftOvers(), std::vector<wxString>{".notes.mp3.txt"});

    // Nothing is left to resume at the start after that.
    converter = std::make_unique<MP3Converter>(db);
    EXPECT_EQ(converter->ResumeInterrupted(folder), 0);
}

// The local web API asks from its own thread while the GUI thread handles
// the worker's events: every answer is consistent (ThreadSanitizer watches).
TEST_F(Mp3ConverterTest, QueueQuestionsFromAnotherThreadAreSafe)
{
    std::vector<wxFileName> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(Record(wxString::Format("call %d", i), 1));
    std::atomic<bool> done{false};
    std::atomic<int> badProgress{0};
    std::atomic<bool> queued{false};
    std::thread server([&] {
        for (const wxFileName& f : files) {
            converter->Convert(f, false);
            converter->Convert(f, false);  // "already queued"
        }
        queued.store(true);
        while (!done.load()) {
            for (const wxFileName& f : files) {
                const int progress = converter->GetProgress(MP3Converter::BaseName(f));
                badProgress += progress < 0 || progress > 100;
                converter->IsQueued(MP3Converter::BaseName(f));
            }
        }
    });
    while (!queued.load())
        wxTheApp->ProcessPendingEvents();
    const bool drained = Drain(files);
    done.store(true);
    server.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(badProgress.load(), 0);
    for (const wxFileName& f : files)
        EXPECT_TRUE(wxFileExists(Mp3(f)));
}

}  // namespace
