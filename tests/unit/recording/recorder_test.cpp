// The recorder: one recording from its temporary file to a named WAV file
// in the recordings folder, a row in the library and the user's notices.
// Real database file, real WAV files, Skype's ports fed by plain TCP
// clients; the call tracker is a fake that answers the title, the user
// handle and the call type, and the tray is a notifier that records what it
// was told. The clocks are stepped by hand: the durations are exact and the
// names carry a known time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/wxsqlite3.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/product.h"
#include "recording/application_recording.h"
#include "recording/recorder.h"
#include "recording/recovery.h"
#include "recording_test_util.h"
#include "storage/contact_rules.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/command_receiver.h"
#include "support/recording_notifier.h"
#include "support/test_support.h"

using rectest::Bytes;
using rectest::WaitUntil;
using testsupport::CapturedLog;
using testsupport::TempDir;
using testsupport::TempHome;
using Rows = std::vector<std::vector<wxString>>;

namespace {

constexpr size_t kBlock = 320;
constexpr size_t kBlockSamples = 160;
// 14 December 2009, 15:45:00 UTC.
constexpr std::time_t kCallTime = 1260805500;
const char* const kTimestamp = "03 45 PM, Monday, 14 December 2009";
const char* const kTimeText = "15.45, 14-12-09";  // time_format 3

Bytes Microphone(size_t firstBlock, size_t blocks)
{
    return rectest::MicrophonePattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
}

Bytes Speaker(size_t firstBlock, size_t blocks)
{
    return rectest::SpeakerPattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
}

// The tray's notices the recorder gives, in the short form the cases below
// compare: "finished:<name>:<id>", "tooltip:<title>", "message:<text>".
std::vector<wxString> Short(const std::vector<RecordingNotifier::Notice>& notices)
{
    std::vector<wxString> texts;
    for (const RecordingNotifier::Notice& n : notices) {
        if (n.kind == "RecordingFinished")
            texts.push_back(wxString::Format("finished:%s:%ld", n.text, n.id));
        else if (n.kind == "StatusTooltip")
            texts.push_back("tooltip:" + n.title);
        else if (n.kind == "ShowMessage" || n.kind == "Message")
            texts.push_back("message:" + n.text);
        else if (n.kind == "RecordDirError")
            texts.push_back("record dir error");
        else if (n.kind == "EncoderFailure")
            texts.push_back("encoder failure");
        else
            texts.push_back(n.kind);
    }
    return texts;
}

// The call tracker as the recorder sees it.
class FakeCalls : public CallInfoSource {
public:
    wxString GetCallTitle(wxString& description) override
    {
        description = this->description;
        return title;
    }
    wxString PeekCallTitle() const override { return title; }
    wxString GetCurrentUserHandle() const override { return "alice.local"; }
    int GetCallType() const override { return kCallTypeIncoming; }

    wxString title = "Bob Smith";
    wxString description;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {

        QMXSettings::Delete();
        db = std::make_unique<QMXDB>();
        ASSERT_EQ(db->Open(), 0);
        wxMkdir(folder, 0700);
        QMXSettings* settings = QMXSettings::Get();
        settings->SetRecordDir(folder);
        settings->SetRecThreshold(0);
        settings->SetTimeFormat(3);
        settings->SetAudioIo(1);
        settings->SetRecordFileFormat(1);

        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
        notify::SetNotifier(&tray);
        recorder = std::make_unique<QMXRecorder>(*db, &calls);
        recorder->SetClocks(
            [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_elapsedMs.load())); },
            [this] { return wallTime.load(); });
    }

    void TearDown() override
    {
        recorder.reset();
        notify::SetNotifier(nullptr);
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
        db.reset();
        QMXSettings::Delete();
    }

    void Advance(int seconds) { m_elapsedMs += seconds * 1000LL; }

    // A call with the given seconds of audio on both ports, recorded and
    // finished.
    void RecordCall(int seconds)
    {
        StartCall();
        FeedSeconds(0, seconds);
        recorder->FinishRecording();
    }

    // A hooked call: both ports listening, the recording open, Skype's two
    // connections made.
    void StartCall(bool connect = true)
    {
        ASSERT_EQ(recorder->InitializeSockets(inPort, outPort), 0);
        ASSERT_EQ(recorder->StartRecording(false), 0);
        ASSERT_EQ(recorder->WaitForConnect(), 0);
        if (!connect)
            return;
        ASSERT_TRUE(microphone.Connect(inPort));
        ASSERT_TRUE(speaker.Connect(outPort));
        const RecordingEngine& engine = recorder->GetEngine();
        ASSERT_TRUE(WaitUntil([&] { return engine.GetInSocket()->IsConnected() && engine.GetOutSocket()->IsConnected(); }));
    }

    // Sends blocks of speaker audio, then as many microphone blocks, and
    // waits until every microphone block has been handed to the encoder:
    // each microphone block is paired with the speaker block of the same
    // number.
    void Feed(size_t firstBlock, size_t blocks)
    {
        const QMXAudioThread* audio = recorder->GetEngine().GetAudioThread();
        ASSERT_TRUE(speaker.SendAll(Speaker(firstBlock, blocks)));
        ASSERT_TRUE(WaitUntil([&] { return audio->GetPlayBufFill() == blocks * kBlock; }));
        const uint64_t before = audio->GetMicrophoneBlocks();
        ASSERT_TRUE(microphone.SendAll(Microphone(firstBlock, blocks)));
        ASSERT_TRUE(WaitUntil([&] { return audio->GetMicrophoneBlocks() == before + blocks; }));
    }

    // Feeds seconds of audio from the given second on, 10 s at a time (what
    // the speaker cache holds easily).
    void FeedSeconds(int first, int seconds)
    {
        for (int done = 0; done < seconds; done += 10)
            Feed(size_t(first + done) * 100, size_t(std::min(10, seconds - done)) * 100);
    }

    static size_t Count(CommandReceiver& receiver, wxEventType type)
    {
        size_t n = 0;
        for (const auto& command : receiver.Drain())
            n += command.type == type;
        return n;
    }
    static std::vector<wxString> Texts(CommandReceiver& receiver, wxEventType type)
    {
        std::vector<wxString> texts;
        for (const auto& command : receiver.Drain())
            if (command.type == type)
                texts.push_back(command.text);
        return texts;
    }

    // The rows of the records table, read through a connection of its own.
    Rows Records(const wxString& columns) const
    {
        wxSQLite3Database connection;
        connection.Open(db->GetFileName());
        Rows rows;
        {
            wxSQLite3ResultSet result = connection.ExecuteQuery("SELECT " + columns + " FROM records ORDER BY id");
            while (result.NextRow()) {
                std::vector<wxString> row;
                for (int i = 0; i < result.GetColumnCount(); ++i)
                    row.push_back(result.GetAsString(i));
                rows.push_back(row);
            }
        }
        connection.Close();
        return rows;
    }

    // The names in the recordings folder (files and folders).
    std::vector<wxString> FolderEntries() const
    {
        std::vector<wxString> entries;
        wxDir dir(folder);
        wxString name;
        for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
             more = dir.GetNext(&name))
            entries.push_back(name);
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    wxString Path(const wxString& base) const { return folder + "/" + base + ".wav"; }

    testsupport::UtcCLocale utc;
    TempHome home;
    TempDir sandbox;
    rectest::SoundConfig sound{sandbox / "alsa.conf"};
    CapturedLog log;
    CommandReceiver application;
    CommandReceiver toolbar;
    RecordingNotifier tray;
    FakeCalls calls;
    std::unique_ptr<QMXDB> db;
    std::unique_ptr<QMXRecorder> recorder;
    rectest::LoopbackPeer microphone;
    rectest::LoopbackPeer speaker;
    unsigned short inPort = 0;
    unsigned short outPort = 0;
    const wxString folder = home.Path() + "/My Tarnels";
    std::atomic<std::time_t> wallTime{kCallTime};

private:
    std::atomic<long long> m_elapsedMs{0};
};

// Skype's two streams through the ports: the named file holds exactly that
// audio (left the microphone, right the speaker) and the row describes it.
TEST_F(RecorderTest, ACallThroughSkypesPortsBecomesANamedRecording)
{
    StartCall();
    const wxString temp = recorder->GetTempPath();
    EXPECT_EQ(temp, folder + wxString::Format("/%lld.wav", static_cast<long long>(kCallTime)));
    struct stat st {};
    ASSERT_EQ(stat(temp.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Feed(0, 300);
    Advance(12);  // the call lasted longer than its audio: the audio counts

    recorder->FinishRecording();

    const wxString base = wxString("Bob Smith, ") + kTimeText;
    EXPECT_EQ(FolderEntries(), std::vector<wxString>{base + ".wav"});
    const rectest::WavReadBack wav = rectest::ReadWav(Path(base));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.frames, long(300 * kBlockSamples));
    EXPECT_TRUE(wav.left == Microphone(0, 300));
    EXPECT_TRUE(wav.right == Speaker(0, 300));
    // 44-byte header, 300 blocks of 10 ms in two channels.
    const wxString size = wxString::Format("%d", 44 + 300 * 640);
    EXPECT_EQ(Records("*"), (Rows{{"1", base, "bob, smith", folder, "0", size, "alice.local", kTimestamp,
                                   "3", "0", "wav", "1", ""}}));
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"finished:" + base + ":1"});
    EXPECT_TRUE(Texts(application, CMD_SHOW_MESSAGE).empty());
    EXPECT_TRUE(log.Contains("record file name is " + Path(base)));
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), 1);
}

// The partner's name becomes a bare file name in the recordings folder,
// whatever it holds, and its words the tags.
TEST_F(RecorderTest, TitlesBecomeSafeFileNamesAndTags)
{
    const struct {
        const char* title;
        const char* description;
        const char* name;
        const char* tags;
    } cases[] = {
        {"a/b:c", "", "a b c", "a, b, c"},
        {"John Q. Public", "", "John Q Public", "john, q, public"},
        {"Mary-Ann O'Neil_2", "", "Mary-Ann O'Neil_2", "mary, ann, oneil, 2"},
        {"../../etc/passwd", "", "  etc passwd", "etc, passwd"},
        {"..", "", "Unknown", "unknown"},
        {"*?\\\"<>|", "", "Unknown", "unknown"},
        // Controls would split log lines and names; overrides would show
        // the name in another order than it has.
        {"Eve\n\t\x1b[0mBot\xe2\x80\xaegpj.exe\xe2\x81\xa6", "", "Eve[0mBotgpjexe", "eve0mbotgpjexe"},
        {"\xe2\x80\xae\r\n\x7f", "", "Unknown", "unknown"},
        {"Conference Call", "Ann Bob+Carol ", "Conference Call", "conference, call, ann, bob, carol"},
    };
    long id = 0;
    std::map<std::string, int> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        calls.title = wxString::FromUTF8(c.title);
        calls.description = c.description;
        RecordCall(3);
        ++id;
        // Names that come out alike are numbered.
        const int earlier = seen[c.name]++;
        const wxString base = wxString::FromUTF8(c.name) + ", " + kTimeText +
                              (earlier > 0 ? wxString::Format(" (%d)", earlier) : wxString());
        EXPECT_TRUE(wxFileExists(Path(base)));
        const Rows rows = Records("name, tags, path");
        ASSERT_EQ(rows.size(), size_t(id));
        EXPECT_EQ(rows.back(), (std::vector<wxString>{base, c.tags, folder}));
        EXPECT_EQ(Short(tray.Notices()).back(), wxString::Format("finished:%s:%ld", base, id));
    }
    // Every recording is a file directly in the folder.
    for (const wxString& entry : FolderEntries())
        EXPECT_TRUE(wxFileExists(folder + "/" + entry)) << entry;
    EXPECT_EQ(FolderEntries().size(), std::size(cases));
}

// Under a pattern without seconds two calls with Bob in the same minute get
// the same name: the later one is numbered and neither file is replaced. A
// time_format outside the table names files with the first pattern.
TEST_F(RecorderTest, TakenNamesAreNumberedAndUnknownPatternsFallBack)
{
    QMXSettings::Get()->SetTimeFormat(9);
    calls.title = "Bob";
    RecordCall(2);
    RecordCall(3);
    RecordCall(4);
    EXPECT_EQ(FolderEntries(), (std::vector<wxString>{"Bob, 15.45 (1).wav", "Bob, 15.45 (2).wav", "Bob, 15.45.wav"}));
    EXPECT_EQ(Records("name, duration"), (Rows{{"Bob, 15.45", "2"}, {"Bob, 15.45 (1)", "3"}, {"Bob, 15.45 (2)", "4"}}));

    QMXSettings::Get()->SetTimeFormat(12);
    RecordCall(1);
    EXPECT_TRUE(wxFileExists(Path(wxString("Bob, ") + kTimestamp)));
}

// A name too long for a file name is shortened, on a character boundary
// (two-byte letters here), so that the time and any numbering still fit.
TEST_F(RecorderTest, ALongNameIsShortenedToAFileNameThatFits)
{
    const wxString letter = wxString::FromUTF8("\xc3\xa4");  // two bytes in UTF-8
    calls.title = wxString(300, letter[0]);
    RecordCall(2);
    RecordCall(2);

    const std::vector<wxString> entries = FolderEntries();
    ASSERT_EQ(entries.size(), 2u);
    const wxString tail = wxString(", ") + kTimeText + ".wav";
    for (const wxString& entry : entries) {
        const std::string bytes = entry.utf8_string();
        EXPECT_LE(bytes.size(), 255u) << bytes;
        const wxString title = entry.BeforeFirst(',');
        EXPECT_GT(title.length(), 100u);
        EXPECT_EQ(title, wxString(title.length(), letter[0]));
    }
    EXPECT_TRUE(entries[1].EndsWith(tail)) << entries[1];
    EXPECT_TRUE(entries[0].EndsWith(wxString(", ") + kTimeText + " (1).wav")) << entries[0];
    EXPECT_EQ(Records("id").size(), 2u);
}

TEST_F(RecorderTest, ARecordingShorterThanTheThresholdLeavesNothing)
{
    QMXSettings::Get()->SetRecThreshold(10);
    RecordCall(4);

    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_TRUE(Records("id").empty());
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"finished::0"});
    EXPECT_TRUE(log.Contains("call record discarded since duration 4 is less than threshold 10"));

    // As long as the threshold is kept.
    RecordCall(10);
    EXPECT_EQ(Records("duration"), (Rows{{"10"}}));
    EXPECT_EQ(FolderEntries().size(), 1u);
}

// 3 s recorded, 3 s paused, 3 s recorded: 6 s in the record, and the audio
// Skype sent during the pause is not in the file.
TEST_F(RecorderTest, APauseIsNeitherCountedNorRecorded)
{
    StartCall();
    Feed(0, 300);
    Advance(30);
    recorder->Pause();
    Feed(300, 300);
    Advance(30);
    recorder->Resume();
    Feed(600, 300);
    Advance(30);
    recorder->FinishRecording();

    const rectest::WavReadBack wav = rectest::ReadWav(Path(wxString("Bob Smith, ") + kTimeText));
    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(wav.left == rectest::Concat(Microphone(0, 300), Microphone(600, 300)));
    EXPECT_TRUE(wav.right == rectest::Concat(Speaker(0, 300), Speaker(600, 300)));
    EXPECT_EQ(Records("duration"), (Rows{{"6"}}));
    EXPECT_EQ(Count(toolbar, CMD_RECORDING_PAUSED), 1u);
    const std::vector<wxString> notices = Short(tray.Notices());
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0], "tooltip:Recording paused...");
    EXPECT_EQ(notices[1], "tooltip:Recording in progress...");
    EXPECT_TRUE(log.Contains("encoding paused"));
    EXPECT_TRUE(log.Contains("encoding resumed"));
}

// Skype connected both ports but sent nothing on the speaker port, or Skype
// went away during the call: the recording is kept with the audio that came,
// and the user is told about the link error instead of the usual notice.
TEST_F(RecorderTest, NoSpeakerAudioOrALostSkypeIsReportedAsASkypeLinkError)
{
    const wxString link = product::ServiceBaseUrl() + "/blog/2009/05/skype-link-error/";
    for (const bool skypeLeft : {false, true}) {
        SCOPED_TRACE(skypeLeft ? "Skype left" : "no speaker audio");
        StartCall();
        if (skypeLeft) {
            FeedSeconds(0, 5);
            recorder->NoteLinkLost();
        } else {
            ASSERT_TRUE(microphone.SendAll(Microphone(0, 500)));
            const QMXAudioThread* audio = recorder->GetEngine().GetAudioThread();
            ASSERT_TRUE(WaitUntil([&] { return audio->GetMicrophoneBlocks() == 500; }));
        }
        Advance(40);
        recorder->FinishRecording();

        EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
                  std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> Recording stopped prematurely due to "
                                        "Skype link error. Click <a href='" + link + "'>here</a> for more "
                                        "information.</font>"});
        EXPECT_EQ(Texts(toolbar, CMD_TOOLBAR_STATUS),
                  std::vector<wxString>{"Skype link error. <a href='" + link + "'>More</a>."});
        EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"tooltip:Skype link error..."});
        EXPECT_EQ(Records("duration").back(), std::vector<wxString>{"5"});
        application.Clear();
        toolbar.Clear();
        tray.Clear();
    }
    // The next recording is told as usual.
    RecordCall(1);
    EXPECT_EQ(Short(tray.Notices()).back(), wxString::Format("finished:Bob Smith, %s (2):3", kTimeText));
}

// Skype never connected: the stop ends both accepts, the user is told the
// recording could not be started, and a file without audio never enters the
// library, however long the call lasted.
TEST_F(RecorderTest, PortsSkypeNeverConnectedAreReportedAsAFailedStart)
{
    StartCall(false);
    Advance(6);
    recorder->FinishRecording();

    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_TRUE(Records("id").empty());
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> Recording could not be started. "
                                    "Please restart Tarnel and try again.</font>"});
    EXPECT_EQ(Texts(toolbar, CMD_TOOLBAR_STATUS), std::vector<wxString>{"Start recording failed"});
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"tooltip:restart and try again..."});
}

// Skype connected one port of the call only: that side is recorded, the row
// lists it, the link check sees the bytes that came, and the finished
// notice says which side is silent (no failed start, no link error).
TEST_F(RecorderTest, ACallWithOneSideOnlyIsKeptAndTheNoticeSaysWhichSideIsSilent)
{
    const struct {
        const char* name;
        bool microphoneConnects;
        const char* note;
    } cases[] = {
        {"speaker only", false, "Skype did not connect your side of the call: it is silent in the recording."},
        {"microphone only", true,
         "Skype did not connect the other party's side of the call: it is silent in the recording."},
    };
    long id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCall(false);
        rectest::LoopbackPeer& peer = c.microphoneConnects ? microphone : speaker;
        ASSERT_TRUE(peer.Connect(c.microphoneConnects ? inPort : outPort));
        const Bytes sent = c.microphoneConnects ? Microphone(0, 300) : Speaker(0, 300);
        ASSERT_TRUE(peer.SendAll(sent));
        const QMXEncoder* encoder = recorder->GetEngine().GetEncoder();
        ASSERT_TRUE(WaitUntil([&] { return encoder->GetDataBytes() >= 2 * sent.size(); }));
        EXPECT_EQ(recorder->GetCallBytesReceived(), sent.size());
        Advance(5);
        recorder->FinishRecording();
        ++id;

        const wxString base = wxString("Bob Smith, ") + kTimeText + (id > 1 ? " (1)" : "");
        const rectest::WavReadBack wav = rectest::ReadWav(Path(base));
        ASSERT_TRUE(wav.ok);
        EXPECT_TRUE((c.microphoneConnects ? wav.left : wav.right) == sent);
        EXPECT_TRUE(rectest::IsSilent(c.microphoneConnects ? wav.right : wav.left));
        EXPECT_EQ(Records("name, duration").back(), (std::vector<wxString>{base, "3"}));
        EXPECT_TRUE(Texts(application, CMD_SHOW_MESSAGE).empty());
        const std::vector<RecordingNotifier::Notice> notices = tray.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, "RecordingFinished");
        EXPECT_EQ(notices[0].text, base);
        EXPECT_EQ(notices[0].id, id);
        EXPECT_EQ(notices[0].title.ToStdString(), std::string(c.note));
        tray.Clear();
        microphone.Close();
        speaker.Close();
    }
}

// A recordings folder that cannot take the temporary file (a system folder
// that refuses new files even to root), or that cannot be made at all (its
// parent refuses it, or is a file), does not lose the call: it is recorded
// in the data folder's rescue folder, named and listed there, and the user
// is told where it is.
TEST_F(RecorderTest, ARecordingsFolderThatTakesNoFileSendsTheRecordingToTheDataFolder)
{
    const wxString file = sandbox / "a file";
    ASSERT_TRUE(wxFile().Create(file));
    const wxString folders[] = {"/sys", "/sys/My Tarnels", file + "/My Tarnels"};
    const wxString rescued = home.Path() + "/.local/share/Tarnel/Rescued recordings";
    int saved = 0;
    for (const wxString& folder : folders) {
        SCOPED_TRACE(folder);
        QMXSettings::Get()->SetRecordDir(folder);
        StartCall();
        EXPECT_TRUE(recorder->GetTempPath().StartsWith(rescued + "/")) << recorder->GetTempPath();
        FeedSeconds(0, 2);
        recorder->FinishRecording();

        const wxString base = wxString("Bob Smith, ") + kTimeText + (saved > 0 ? wxString::Format(" (%d)", saved) : "");
        ++saved;
        const rectest::WavReadBack wav = rectest::ReadWav(rescued + "/" + base + ".wav");
        ASSERT_TRUE(wav.ok);
        EXPECT_TRUE(wav.left == Microphone(0, 200));
        EXPECT_TRUE(wav.right == Speaker(0, 200));
        EXPECT_EQ(Records("name, path, duration").back(), (std::vector<wxString>{base, rescued, "2"}));
        EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE).back(),
                  "<font color='#ff0000'><b>Error:</b> The recording could not be saved in the recordings folder. "
                  "It is kept as " + rescued + "/" + base + ".wav and listed in your library.</font>");
        EXPECT_TRUE(log.Contains("the recordings folder " + folder + " cannot take the recording"));
        EXPECT_EQ(wxDir(rescued).HasFiles("??????????.wav"), false) << "no temporary file is left";
        microphone.Close();
        speaker.Close();
    }
}

// A recording the user starts with no call and no sound server records the
// sound card named like Skype's audio-in device (saying that only the
// microphone is recorded), and ends with the usual notice: without Skype's
// ports there is no link error.
TEST_F(RecorderTest, AUserStartedRecordingWithoutSoundServerCapturesSkypesAudioInDevice)
{
    const wxString fifo = sandbox / "mic.fifo";
    ASSERT_EQ(mkfifo(fifo.fn_str(), 0600), 0);
    const int pipeFd = open(fifo.fn_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipeFd, 0);
    rectest::SoundConfig device(sandbox / "alsa-mic.conf", rectest::FileCaptureDevice("tarnel_test_mic", fifo));
    const Bytes signal = Microphone(0, 100);
    ASSERT_EQ(write(pipeFd, signal.data(), signal.size()), ssize_t(signal.size()));
    recorder->SetAudioInDeviceSource([] { return wxString("tarnel_test_mic"); });

    const int started = recorder->StartRecording(true);
    const QMXEncoder* encoder = recorder->GetEngine().GetEncoder();
    const bool captured =
        started == 0 && WaitUntil([&] { return encoder->GetDataBytes() >= signal.size() * 2; });
    close(pipeFd);  // the device reads nothing more; the capture can stop
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(captured);
    Advance(1);
    recorder->FinishRecording();

    const rectest::WavReadBack wav = rectest::ReadWav(Path(wxString("Bob Smith, ") + kTimeText));
    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(rectest::Slice(wav.left, 0, signal.size()) == signal);
    EXPECT_TRUE(rectest::IsSilent(wav.right));
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<b>No sound server:</b> only your microphone is recorded, from the sound card."});
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{wxString("finished:Bob Smith, ") + kTimeText + ":1"});
}

// Another application's stream on the microphone starts a recording only
// when the setting is on, the application is chosen (names compare without
// case; no names: all), nothing is recorded and no Skype call is in
// progress; its closing ends the recording, and a recording the user ended
// is not started again while the same stream stays open. When the Skype
// call ends, the applications still on the microphone are recorded again.
TEST_F(RecorderTest, ApplicationStreamsStartAndEndTheirRecordings)
{
    using Event = ApplicationStreamEvent;
    const Event zoomOpens{Event::kOpened, 1, "zoom"};
    const Event zoomCloses{Event::kClosed, 1, ""};
    const Event otherOpens{Event::kOpened, 2, "Other"};
    const Event otherCloses{Event::kClosed, 2, ""};
    const Event serverLost{Event::kServerLost, 0, ""};
    enum Step { kNone, kUserStops, kUserRecords, kSkypeCallStarts, kSkypeCallEnds };
    const struct {
        const char* what;
        bool enabled;
        const char* chosen;
        bool skypeInCall;
        Step before;  // what happens before the events
        std::vector<std::pair<Event, Step>> events;  // each event, then what happens after it
        std::vector<bool> recordsApplication;  // after each event
    } cases[] = {
        {"setting off", false, "", false, kNone, {{zoomOpens, kNone}}, {false}},
        {"no names: every application", true, "", false, kNone,
         {{zoomOpens, kNone}, {zoomCloses, kNone}}, {true, false}},
        {"chosen without case", true, "Teams\n ZOOM \n", false, kNone, {{zoomOpens, kNone}}, {true}},
        {"not chosen", true, "Teams", false, kNone, {{zoomOpens, kNone}}, {false}},
        {"during a Skype call", true, "", true, kNone, {{zoomOpens, kNone}}, {false}},
        {"the user records already", true, "", false, kUserRecords, {{zoomOpens, kNone}}, {false}},
        {"stopped by the user, then another application", true, "", false, kNone,
         {{zoomOpens, kUserStops}, {otherOpens, kNone}, {zoomCloses, kNone}, {otherCloses, kNone}},
         {false, false, true, false}},
        {"the server went away", true, "", false, kNone,
         {{zoomOpens, kUserStops}, {serverLost, kNone}, {otherOpens, kNone}}, {false, false, true}},
        {"a Skype call took over, then ended", true, "", false, kNone,
         {{zoomOpens, kSkypeCallStarts}, {otherOpens, kSkypeCallEnds}, {zoomCloses, kNone}}, {false, true, true}},
        {"opened during a Skype call that then ended", true, "", true, kNone,
         {{zoomOpens, kSkypeCallEnds}, {zoomCloses, kNone}}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMXSettings::Get()->SetRecordApplications(c.enabled);
        QMXSettings::Get()->SetRecordApplicationNames(wxString(c.chosen));
        ApplicationRecording applications(*recorder);
        bool skypeInCall = c.skypeInCall;
        applications.SetSkypeCallCheck([&] { return skypeInCall; });
        if (c.before == kUserRecords)
            ASSERT_EQ(recorder->StartRecording(true), 0);
        for (size_t i = 0; i < c.events.size(); ++i) {
            applications.OnStreamEvent(c.events[i].first);
            const Step step = c.events[i].second;
            if (step == kUserStops && recorder->IsRecording())
                recorder->FinishRecording();
            if (step == kSkypeCallStarts) {
                // What the call tracker does when a Skype call begins.
                skypeInCall = true;
                if (recorder->RecordsApplication())
                    recorder->EndApplicationRecording();
            } else if (step == kSkypeCallEnds) {
                skypeInCall = false;
                applications.OnSkypeCallsEnded();
            }
            EXPECT_EQ(recorder->RecordsApplication(), c.recordsApplication[i]) << "after event " << i;
        }
        if (recorder->IsRecording())
            recorder->FinishRecording();
    }
}

// An application's rule (handle "app:<name>", stored in the library and
// compared without case) goes before the list of chosen applications:
// never is not recorded even when listed, always is recorded although not
// listed (but not with the setting off), ask shows the record prompt once
// and records only when the prompt is accepted while the stream is open.
TEST_F(RecorderTest, ApplicationRulesDecideBeforeTheList)
{
    using Event = ApplicationStreamEvent;
    enum Accept { kNoAccept, kAcceptWhileOpen, kAcceptAfterClose };
    const struct {
        const char* what;
        const char* rule;  // nullptr: no rule
        bool enabled;
        const char* chosen;
        Accept accept;
        bool recordedAtOpen;
        bool prompted;
        bool recordedAfterAccept;
    } cases[] = {
        {"never, although listed", "never", true, "zoom", kAcceptWhileOpen, false, false, false},
        {"always, although not listed", "always", true, "Teams", kNoAccept, true, false, true},
        {"always, setting off", "always", false, "", kNoAccept, false, false, false},
        {"ask, accepted", "ask", true, "", kAcceptWhileOpen, false, true, true},
        {"ask, accepted after the call", "ask", true, "", kAcceptAfterClose, false, true, false},
        {"ask, never accepted", "ask", true, "", kNoAccept, false, true, false},
        {"no rule, not listed", nullptr, true, "Teams", kAcceptWhileOpen, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMXSettings::Get()->SetRecordApplications(c.enabled);
        QMXSettings::Get()->SetRecordApplicationNames(wxString(c.chosen));
        ASSERT_EQ(db->DeleteContactRule("app:Zoom"), 0);
        ContactRule rule = ContactRule::Ask;
        if (c.rule) {
            ASSERT_TRUE(storage::ParseContactRule(c.rule, rule));
            ASSERT_EQ(db->SetContactRule("app:ZOOM", rule, "Zoom"), 0);
        }
        ApplicationRecording applications(*recorder);
        applications.SetRuleLookup([this](const wxString& handle) {
            std::optional<ContactRule> found;
            db->GetContactRule(handle, found);
            return found;
        });
        const auto promptsSince = [this](size_t first) {
            const std::vector<RecordingNotifier::Notice> notices = tray.Notices();
            std::vector<wxString> prompts;
            for (size_t i = first; i < notices.size(); ++i)
                if (notices[i].kind == "RecordPrompt")
                    prompts.push_back(notices[i].text + "|" + notices[i].title);
            return prompts;
        };
        const size_t before = tray.Notices().size();
        applications.OnStreamEvent(Event{Event::kOpened, 1, "Zoom"});
        EXPECT_EQ(recorder->RecordsApplication(), c.recordedAtOpen);
        const std::vector<wxString> prompts = promptsSince(before);
        EXPECT_EQ(prompts, c.prompted ? std::vector<wxString>{"app:Zoom|Zoom"} : std::vector<wxString>{});
        // The same stream considered again is not asked about twice.
        applications.OnSkypeCallsEnded();
        EXPECT_EQ(promptsSince(before), prompts);
        if (c.accept == kAcceptAfterClose)
            applications.OnStreamEvent(Event{Event::kClosed, 1, ""});
        if (c.accept != kNoAccept)
            EXPECT_EQ(applications.AcceptOffer(), c.recordedAfterAccept);
        EXPECT_EQ(recorder->RecordsApplication(), c.recordedAfterAccept);
        applications.OnStreamEvent(Event{Event::kClosed, 1, ""});
        EXPECT_FALSE(recorder->IsRecording());
    }
}

// What an application calls itself becomes a title that is safe to show,
// name a file after and log.
TEST(ApplicationNameTest, NamesAreCleanedAndListsSplit)
{
    const struct {
        const wxString given;
        const wxString clean;
    } names[] = {
        {"Zoom", "Zoom"},
        {"  Firefox \t", "Firefox"},
        {"evil\nline\x1b[2J", "evilline[2J"},
        {wxString::FromUTF8("gpj\u202e.exe"), "gpj.exe"},
        {"", "Unknown application"},
        {"\x01\x02", "Unknown application"},
        {wxString(100, 'a'), wxString(ApplicationRecording::kMaxNameChars, 'a')},
    };
    for (const auto& n : names)
        EXPECT_EQ(ApplicationRecording::CleanName(n.given), n.clean) << n.given;

    EXPECT_EQ(QMXSettings::ApplicationNameList("Zoom\n\n  Teams  \r\n \n"),
              (std::vector<wxString>{"Zoom", "Teams"}));
    EXPECT_TRUE(ApplicationRecording::IsChosen("anything", " \n"));
    EXPECT_FALSE(ApplicationRecording::IsChosen("Zoom Workplace", "Zoom"));
}

// With MP3 chosen the record is first a WAV record, then the file goes to
// the converter; with upload on, the uploader gets the new record at once.
TEST_F(RecorderTest, ANewRecordingIsHandedToConversionAndUpload)
{
    QMXSettings* settings = QMXSettings::Get();
    settings->SetRecordFileFormat(2);
    settings->SetAssociatedStatus(true);
    settings->SetAutoUpload(true);
    std::vector<wxString> converted;
    std::vector<UploadRequest> uploads;
    int convertResult = 0;
    recorder->SetMp3Converter([&](const wxFileName& file, bool deleteWav) {
        long id = 0;
        EXPECT_EQ(db->GetRecordId(file, id), 0) << "the record exists before the conversion";
        converted.push_back(file.GetFullPath() + (deleteWav ? " delete" : " keep"));
        return convertResult;
    });
    recorder->SetUploader([&](const UploadRequest& upload) {
        uploads.push_back(upload);
        return 0;
    });
    db->AddPendingNote("03 46 PM", "call back");

    RecordCall(7);

    const wxString base = wxString("Bob Smith, ") + kTimeText;
    EXPECT_EQ(converted, std::vector<wxString>{Path(base) + " delete"});
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].recordId, 1);
    EXPECT_EQ(uploads[0].file.GetFullPath(), Path(base));
    EXPECT_EQ(uploads[0].tags, "bob, smith");
    EXPECT_EQ(uploads[0].duration, 7);
    EXPECT_EQ(uploads[0].userHandle, "alice.local");
    EXPECT_EQ(uploads[0].timestamp, kTimestamp);
    EXPECT_EQ(uploads[0].callType, 1);
    EXPECT_EQ(uploads[0].notes, "03 46 PM : call back\n");
    EXPECT_EQ(Records("ext"), (Rows{{"wav"}}));
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"finished:" + base + ":1"});

    // A file the converter cannot take stays a WAV file, and WAV becomes the
    // format until the user changes it.
    convertResult = -1;
    RecordCall(7);
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> Recording saved as wav since MP3 "
                                    "conversion failed. Please try with default settings.</font>"});
    EXPECT_EQ(settings->GetRecordFileFormat(), 1);
    EXPECT_EQ(Short(tray.Notices()).back(), "tooltip:Check recording paramters...");
    EXPECT_TRUE(log.Contains("could not convert file to mp3"));
    EXPECT_EQ(uploads.size(), 2u);
}

// The library refuses the row (a full disk under the data folder): the
// recording is kept, the user is told it is not listed and where it is,
// never that it was finished; the next start lists it with its call's
// facts. A finished WAV the user put in the folder stays unlisted.
TEST_F(RecorderTest, ARecordingWhoseRowCannotBeAddedIsListedAtTheNextStart)
{
    QMXSettings::Get()->SetRecordFileFormat(2);
    std::vector<wxString> converted;
    recorder->SetMp3Converter([&](const wxFileName& file, bool) {
        converted.push_back(file.GetFullPath());
        return 0;
    });
    {
        wxSQLite3Database connection;
        connection.Open(db->GetFileName());
        connection.ExecuteUpdate("CREATE TRIGGER full BEFORE INSERT ON records "
                                 "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;");
        connection.Close();
    }
    RecordCall(3);

    const wxString base = wxString("Bob Smith, ") + kTimeText;
    EXPECT_EQ(rectest::ReadWav(Path(base)).frames, long(3 * 16000));
    EXPECT_TRUE(Records("name").empty());
    EXPECT_TRUE(converted.empty());
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> The recording was saved as " + Path(base)
                                    + " but could not be added to your library. Please check the space available "
                                      "on your hard disk; Tarnel adds it to your library at its next start.</font>"});
    for (const wxString& notice : Short(tray.Notices()))
        EXPECT_FALSE(notice.StartsWith("finished:")) << "no success is reported";
    EXPECT_TRUE(log.Contains("AddCallRecord failed"));

    {
        wxSQLite3Database connection;
        connection.Open(db->GetFileName());
        connection.ExecuteUpdate("DROP TRIGGER full;");
        connection.Close();
    }
    const rectest::WavReadBack recorded = rectest::ReadWav(Path(base));
    testsupport::WriteFile(Path("Mine"), testsupport::ReadFile(Path(base)));
    const auto recovered = recording::RecoverUnfinishedRecordings(*db, folder);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].path, Path(base));
    EXPECT_EQ(Records("name, userhandle, timestamp, duration, type, tags"),
              (Rows{{base, "alice.local", kTimestamp, "3", "1", "bob, smith"}}));
    const rectest::WavReadBack after = rectest::ReadWav(Path(base));
    EXPECT_TRUE(after.left == recorded.left && after.right == recorded.right) << "the audio is untouched";
    EXPECT_TRUE(recording::RecoverUnfinishedRecordings(*db, folder).empty()) << "listed once";
}

// Another program holds the library (an exclusive transaction on the file)
// while calls end: each recording ends at once, is named and reported
// finished, never failed; its row waits with the notes and partner of its
// call, and once the library is free the rows go in, in order, and the
// recordings go on to conversion and upload.
TEST_F(RecorderTest, RecordingsEndedWhileAnotherProgramHoldsTheLibraryAreListedOnceItIsFree)
{
    QMXSettings* settings = QMXSettings::Get();
    settings->SetRecordFileFormat(2);
    settings->SetAssociatedStatus(true);
    settings->SetAutoUpload(true);
    std::vector<wxString> converted;
    std::vector<UploadRequest> uploads;
    recorder->SetMp3Converter([&](const wxFileName& file, bool) {
        long id = 0;
        EXPECT_EQ(db->GetRecordId(file, id), 0) << "the record exists before the conversion";
        converted.push_back(file.GetFullPath());
        return 0;
    });
    recorder->SetUploader([&](const UploadRequest& upload) {
        uploads.push_back(upload);
        return 0;
    });
    wxSQLite3Database otherProgram;
    otherProgram.Open(db->GetFileName());
    otherProgram.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);

    const auto started = std::chrono::steady_clock::now();
    db->AddPendingNote("03 46 PM", "call back");
    db->SetPendingPartner("bob.smith", "Bob Smith");
    RecordCall(3);
    calls.title = "Carl Lind";
    RecordCall(2);
    // SQLite would wait a minute on the file for each.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    db->AddPendingNote("03 50 PM", "for the next call");

    const wxString bob = wxString("Bob Smith, ") + kTimeText;
    const wxString carl = wxString("Carl Lind, ") + kTimeText;
    EXPECT_EQ(rectest::ReadWav(Path(bob)).frames, long(3 * 16000));
    EXPECT_EQ(rectest::ReadWav(Path(carl)).frames, long(2 * 16000));
    EXPECT_EQ(Short(tray.Notices()), (std::vector<wxString>{"finished:" + bob + ":0", "finished:" + carl + ":0"}));
    EXPECT_TRUE(Texts(application, CMD_SHOW_MESSAGE).empty()) << "nothing failed";
    EXPECT_FALSE(log.Contains("AddCallRecord failed"));
    EXPECT_TRUE(converted.empty());
    EXPECT_TRUE(uploads.empty());
    recorder->ListWaitingRecordings();
    EXPECT_TRUE(recorder->RowsWaitForLibrary()) << "still held";
    EXPECT_EQ(otherProgram.ExecuteScalar("SELECT count(*) FROM records;"), 0);

    otherProgram.Rollback();
    otherProgram.Close();
    recorder->ListWaitingRecordings();
    EXPECT_FALSE(recorder->RowsWaitForLibrary());
    EXPECT_EQ(Records("id, name, duration, notes"),
              (Rows{{"1", bob, "3", "03 46 PM : call back\n"}, {"2", carl, "2", ""}}));
    QMXDB::RecordPartner partner;
    ASSERT_EQ(db->GetRecordPartner(1, partner), 0);
    EXPECT_EQ(partner.handle, "bob.smith");
    EXPECT_EQ(db->GetRecordPartner(2, partner), -1);
    EXPECT_EQ(converted, (std::vector<wxString>{Path(bob), Path(carl)}));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].recordId, 1);
    EXPECT_EQ(uploads[0].notes, "03 46 PM : call back\n");
    EXPECT_EQ(uploads[1].recordId, 2);
    EXPECT_TRUE(recording::RecoverUnfinishedRecordings(*db, folder).empty()) << "listed once";

    // The note typed after those calls ended goes with the next one.
    calls.title = "Dora Next";
    RecordCall(1);
    EXPECT_EQ(Records("notes").back(), std::vector<wxString>{"03 50 PM : for the next call\n"});
}

// A recordings folder deleted since the last recording is made again (0700);
// one that cannot be made, when the rescue folder cannot be made either,
// refuses the start with the folder error.
TEST_F(RecorderTest, AMissingRecordingsFolderIsMadeAgainAtTheStart)
{
    QMXSettings::Get()->SetRecordDir(home.Path() + "/gone");
    ASSERT_EQ(recorder->StartRecording(true), 0);
    struct stat st {};
    ASSERT_EQ(stat((home.Path() + "/gone").fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    recorder->AbandonRecording();

    // One that cannot be made records into the rescue folder (another test
    // shows it); only when that cannot be made either does the start fail.
    testsupport::WriteFile(home.Path() + "/a-file", "not a folder");
    QMXSettings::Get()->SetRecordDir(home.Path() + "/a-file/sub");
    testsupport::WriteFile(QMXRecorder::RescueFolder(), "not a folder either");
    EXPECT_EQ(recorder->StartRecording(true), -1);
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_EQ(Short(tray.Notices()), std::vector<wxString>{"record dir error"});
    EXPECT_TRUE(log.Contains("could not create tmp file for recording"));
}

// The recordings folder deleted during a call, with the temporary file in
// it: the audio is not lost. The recorder still holds the file and writes it
// into the data folder under the name it would have had, lists it there and
// tells the user where it is.
TEST_F(RecorderTest, ARecordingWhoseFolderVanishedIsSavedInTheDataFolder)
{
    StartCall();
    FeedSeconds(0, 3);
    ASSERT_TRUE(wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE));
    FeedSeconds(3, 1);
    recorder->FinishRecording();

    const wxString rescued = home.Path() + "/.local/share/Tarnel/Rescued recordings";
    const wxString base = wxString("Bob Smith, ") + kTimeText;
    const rectest::WavReadBack wav = rectest::ReadWav(rescued + "/" + base + ".wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(wav.left == Microphone(0, 400));
    EXPECT_TRUE(wav.right == Speaker(0, 400));
    EXPECT_EQ(Records("name, path, duration"), (Rows{{base, rescued, "4"}}));
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> The recording could not be saved in "
                                    "the recordings folder. It is kept as " + rescued + "/" + base +
                                    ".wav and listed in your library.</font>"});
    for (const wxString& notice : Short(tray.Notices()))
        EXPECT_FALSE(notice.StartsWith("finished:")) << "no success is reported";
}

// A recording that cannot be moved into the recordings folder (here the
// folder setting was changed during the call to one that cannot exist)
// keeps its temporary name where it is, and is listed under it; the user is
// told where it is instead of being told it was cancelled.
TEST_F(RecorderTest, ARecordingThatCannotBeMovedIntoPlaceKeepsItsTemporaryName)
{
    StartCall();
    const wxString temp = recorder->GetTempPath();
    FeedSeconds(0, 2);
    testsupport::WriteFile(home.Path() + "/a-file", "not a folder");
    QMXSettings::Get()->SetRecordDir(home.Path() + "/a-file/sub");
    recorder->FinishRecording();

    EXPECT_EQ(rectest::ReadWav(temp).frames, long(2 * 16000));
    EXPECT_EQ(Records("name, path, duration"),
              (Rows{{wxFileName(temp).GetName(), folder, "2"}}));
    EXPECT_TRUE(log.Contains("tmp file rename failed"));
    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> The recording could not be saved in "
                                    "the recordings folder. It is kept as " + temp +
                                    " and listed in your library.</font>"});
    for (const wxString& notice : Short(tray.Notices()))
        EXPECT_FALSE(notice.StartsWith("finished:")) << "no success or cancellation is reported";
}

// A start that fails half-way (the wait for Skype's connections, here
// without sockets) is undone: nothing records, the temporary file is gone,
// and the next call is recorded normally.
TEST_F(RecorderTest, AnAbandonedStartLeavesNothingAndTheNextCallRecords)
{
    ASSERT_EQ(recorder->StartRecording(false), 0);
    EXPECT_EQ(recorder->WaitForConnect(), -1);
    EXPECT_TRUE(log.Contains("WaitForConnect: the sockets are not initialized"));
    recorder->AbandonRecording();
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_EQ(recorder->GetRecordingId(), 0u);
    EXPECT_TRUE(FolderEntries().empty());

    RecordCall(2);
    EXPECT_EQ(Records("name, duration"), (Rows{{wxString("Bob Smith, ") + kTimeText, "2"}}));
}

// A recording that ends before any audio thread ran (the wait for Skype's
// connections never started) leaves no temporary file behind.
TEST_F(RecorderTest, ARecordingThatNeverHadAudioLeavesNoTemporaryFile)
{
    ASSERT_EQ(recorder->InitializeSockets(inPort, outPort), 0);
    ASSERT_EQ(recorder->StartRecording(false), 0);
    EXPECT_EQ(FolderEntries().size(), 1u);
    recorder->FinishRecording();

    EXPECT_TRUE(log.Contains("null audio thread"));
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_TRUE(Records("id").empty());

    recorder->FinishRecording();
    EXPECT_TRUE(log.Contains("recording not in progress"));
}

}  // namespace

// The statistics count what came from each of Skype's ports and what the
// encoder wrote; with no recording open the counts are zero, and the end of
// a recording logs them.
TEST_F(RecorderTest, TheStatisticsCountEachPortsBytesAndTheEndLogsThem)
{
    // The members after the processor load, which varies.
    auto counts = [](const wxString& statistics) { return statistics.Mid(size_t(statistics.Find("'bs'"))); };
    EXPECT_EQ(counts(recorder->GetStatistics()), "'bs':0, 'br':0, 'bq':0, 'be':0, 'w':'None'");

    StartCall();
    Feed(0, 300);
    Advance(4);
    const uint64_t encoded = 300 * 2 * kBlock;
    const wxString written = wxString::Format("'be':%llu", (unsigned long long)encoded);
    ASSERT_TRUE(WaitUntil([&] { return recorder->GetStatistics().Contains(written); })) << recorder->GetStatistics();
    EXPECT_EQ(counts(recorder->GetStatistics()),
              wxString::Format("'bs':%zu, 'br':%zu, 'bq':0, 'be':%llu, 'w':'None'", 300 * kBlock, 300 * kBlock,
                               (unsigned long long)encoded));
    EXPECT_TRUE(recorder->GetStatistics().StartsWith("'du':4, 'cl':"));

    recorder->FinishRecording();
    EXPECT_TRUE(log.Contains(wxString::Format("'bs':%zu, 'br':%zu, 'bq':0, 'be':", 300 * kBlock, 300 * kBlock)));
    EXPECT_EQ(counts(recorder->GetStatistics()), "'bs':0, 'br':0, 'bq':0, 'be':0, 'w':'None'");
}

// A folder with less room than a quarter hour of recording is warned about
// once per recording: at the start, or at the minute's check that finds the
// room short; a folder with room, or one whose free space cannot be read,
// gets no warning.
// A recording is named and dated when it started, not when it was saved
// (as one repaired after a crash is): a call from 15:45 that ends at 15:47
// is "15.45".
TEST_F(RecorderTest, ARecordingIsNamedAndDatedWhenItStarted)
{
    StartCall();
    FeedSeconds(0, 1);
    wallTime += 125;
    recorder->FinishRecording();

    const wxString base = wxString("Bob Smith, ") + kTimeText;
    EXPECT_EQ(FolderEntries(), std::vector<wxString>{base + ".wav"});
    EXPECT_EQ(Records("name, timestamp"), (Rows{{base, kTimestamp}}));
}

// A disk that is full before the call starts is named as such, not as a
// failure to restart the program for.
TEST_F(RecorderTest, ADiskFullBeforeTheCallIsToldAsAFullDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a full file system of its own needs root to be mounted";
    const wxString full = sandbox / "full";
    ASSERT_TRUE(wxMkdir(full, 0700));
    ASSERT_EQ(mount("tmpfs", full.fn_str(), "tmpfs", 0, "size=64k,mode=0700"), 0);
    {
        std::FILE* filler = std::fopen((full + "/filler").fn_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> bytes(4096, 1);
        while (std::fwrite(bytes.data(), 1, bytes.size(), filler) == bytes.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    QMXSettings::Get()->SetRecordDir(full);
    ASSERT_EQ(recorder->InitializeSockets(inPort, outPort), 0);
    EXPECT_LT(recorder->StartRecording(false), 0);
    recorder->AbandonRecording();
    ASSERT_EQ(umount2(full.fn_str(), MNT_DETACH), 0);

    EXPECT_EQ(Texts(application, CMD_SHOW_MESSAGE),
              std::vector<wxString>{"<font color='#ff0000'><b>Error:</b> The call could not be recorded: the disk that "
                                    "holds " + full + " is full. Please make room on it.</font>"});
    EXPECT_TRUE(tray.Notices().empty()) << "no notice of an encoder failure";
}

TEST_F(RecorderTest, LowDiskSpaceIsWarnedOncePerRecording)
{
    const uint64_t quarterHour = uint64_t(QMXEncoder::kBytesPerSecond) * 60 * LowDiskWatch::kWarnMinutes;
    uint64_t freeBytes = quarterHour;
    bool readable = true;
    std::vector<wxString> asked;
    LowDiskWatch& watch = recorder->GetLowDiskWatch();
    watch.SetFreeSpaceQuery([&](const wxString& where, uint64_t& bytes) {
        asked.push_back(where);
        bytes = freeBytes;
        return readable;
    });
    const auto warned = [&] {
        size_t warnings = 0;
        for (const RecordingNotifier::Notice& notice : tray.Notices())
            warnings += notice.kind == "Always" && notice.text.StartsWith("Low disk space: ");
        return warnings;
    };

    StartCall();
    EXPECT_EQ(asked, std::vector<wxString>{folder});
    watch.Check();
    EXPECT_EQ(warned(), 0u) << "exactly a quarter hour is enough";
    freeBytes = quarterHour - 1;
    watch.Check();
    watch.Check();
    EXPECT_EQ(warned(), 1u);
    FeedSeconds(0, 1);
    recorder->FinishRecording();
    watch.Check();
    EXPECT_EQ(warned(), 1u) << "no check after the recording";

    freeBytes = 25 * 1000000;
    StartCall();
    EXPECT_EQ(warned(), 2u) << "the next recording is warned at its start";
    EXPECT_TRUE(log.Contains("low disk space: 25 MB free in " + folder));
    recorder->AbandonRecording();

    readable = false;
    StartCall();
    watch.Check();
    EXPECT_EQ(warned(), 2u);
    recorder->AbandonRecording();
}
