#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "recording/audio_levels.h"
#include "recording/recording_engine.h"
#include "recording_test_util.h"
#include "support/command_receiver.h"
#include "support/test_support.h"

using rectest::Bytes;
using rectest::CountLines;
using rectest::WaitUntil;
using testsupport::CapturedLog;
using testsupport::TempDir;

namespace {

constexpr size_t kBlock = 320;
constexpr size_t kBlockSamples = 160;

Bytes Microphone(size_t firstBlock, size_t blocks)
{
    return rectest::MicrophonePattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
}

Bytes Speaker(size_t firstBlock, size_t blocks)
{
    return rectest::SpeakerPattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
}

Bytes Silence(size_t blocks)
{
    return Bytes(blocks * kBlock, 0);
}

// A recording of a hooked call: the WAV file, Skype's two ports with their
// accept threads and the audio thread (blocking-read capture, which finds no
// sound device here), with two plain TCP clients in Skype's place.
class AudioThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
        // Peaks an earlier test left are not this test's.
        AudioLevels::Shared().Take(AudioLevels::kMicrophone);
        AudioLevels::Shared().Take(AudioLevels::kSpeaker);
    }
    void TearDown() override
    {
        engine.Cleanup();
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
    }

    void StartCall()
    {
        ASSERT_EQ(engine.StartEncoding(path), 0);
        ASSERT_EQ(engine.InitializeSockets(inPort, outPort), 0);
        ASSERT_EQ(engine.WaitForConnect(AudioSettings{1, wxString()}), 0);
    }
    void ConnectBoth()
    {
        ASSERT_TRUE(microphone.Connect(inPort));
        ASSERT_TRUE(speaker.Connect(outPort));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetInSocket()->IsConnected() && engine.GetOutSocket()->IsConnected(); }));
    }
    static bool Received(const QMXSocket* socket, size_t bytes)
    {
        return WaitUntil([&] { return socket->GetByteCount() >= bytes; });
    }
    rectest::WavReadBack Finish()
    {
        engine.StopAudio();
        engine.StopEncoding();
        return rectest::ReadWav(path);
    }
    // A fresh recording for the next case of a table.
    void NextCase()
    {
        TearDown();
        microphone.Close();
        speaker.Close();
        SetUp();
    }
    void ExpectNoLoss()
    {
        EXPECT_EQ(CountLines(log, "Ring Buffer overrun"), 0u);
        EXPECT_FALSE(engine.GetEncoder()->RingOverrun());
    }

    TempDir dir;
    rectest::SoundConfig sound{dir / "alsa.conf"};
    CapturedLog log;
    CommandReceiver application;
    CommandReceiver toolbar;
    rectest::LoopbackPeer microphone;
    rectest::LoopbackPeer speaker;
    RecordingEngine engine;
    unsigned short inPort = 0;
    unsigned short outPort = 0;
    const wxString path = dir / "call.wav";
};

// Both sides streamed at once, in pieces that do not follow the blocks: the
// left channel is the microphone stream and the right channel, without the
// silence paired with microphone blocks that found no speaker audio, is the
// speaker stream. Every microphone block is counted once.
TEST_F(AudioThreadTest, BothStreamsArriveWholeInTheirOwnChannels)
{
    StartCall();
    ConnectBoth();
    constexpr size_t kBlocks = 500;
    std::thread mic([&] { microphone.SendAll(Microphone(0, kBlocks), 700); });
    std::thread spk([&] { speaker.SendAll(Speaker(0, kBlocks), 460); });
    mic.join();
    spk.join();
    ASSERT_TRUE(Received(engine.GetInSocket(), kBlocks * kBlock));
    ASSERT_TRUE(Received(engine.GetOutSocket(), kBlocks * kBlock));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.left.size(), wav.right.size());
    EXPECT_TRUE(rectest::Slice(wav.left, 0, kBlocks * kBlock) == Microphone(0, kBlocks));
    EXPECT_TRUE(rectest::IsSilent(wav.left, kBlocks * kBlock));
    EXPECT_TRUE(rectest::WithoutSilentBlocks(wav.right) == Speaker(0, kBlocks));
    EXPECT_EQ(engine.GetAudioThread()->GetMicrophoneBlocks(), kBlocks);
    ExpectNoLoss();
    const CallSides sides = engine.GetAudioThread()->GetCallSides();
    EXPECT_EQ(sides.microphone, StreamArrival::kInTime);
    EXPECT_EQ(sides.speaker, StreamArrival::kInTime);
}

// Skype's speaker stream 2 s ahead of the microphone: the cache holds those
// 64000 bytes and every microphone block is paired with the next speaker
// block; what is left is written as speaker-only blocks at the end.
TEST_F(AudioThreadTest, SpeakerTwoSecondsAheadPairsEveryMicrophoneBlock)
{
    StartCall();
    ConnectBoth();
    ASSERT_TRUE(speaker.SendAll(Speaker(0, 200)));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetPlayBufFill() == 64000; }));
    std::thread mic([&] { microphone.SendAll(Microphone(0, 150), 320); });
    ASSERT_TRUE(speaker.SendAll(Speaker(200, 150), 320));
    mic.join();
    ASSERT_TRUE(Received(engine.GetInSocket(), 150 * kBlock));
    ASSERT_TRUE(Received(engine.GetOutSocket(), 350 * kBlock));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(350 * kBlockSamples));
    EXPECT_TRUE(wav.left == rectest::Concat(Microphone(0, 150), Silence(200)));
    EXPECT_TRUE(wav.right == Speaker(0, 350));
    ExpectNoLoss();
}

// After a stall of the process (stopped, swapped out) both of Skype's
// sockets hold the same backlog, and both arrive at once: they are paired
// by their position in the streams, so the sides stay aligned and the file
// is as long as the call, with no silence put in on either side.
TEST_F(AudioThreadTest, ABacklogOnBothSocketsIsPairedByPosition)
{
    StartCall();
    ConnectBoth();
    constexpr size_t kBlocks = 300;
    std::thread mic([&] { microphone.SendAll(Microphone(0, kBlocks)); });
    std::thread spk([&] { speaker.SendAll(Speaker(0, kBlocks)); });
    mic.join();
    spk.join();
    ASSERT_TRUE(Received(engine.GetInSocket(), kBlocks * kBlock));
    ASSERT_TRUE(Received(engine.GetOutSocket(), kBlocks * kBlock));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetMicrophoneBlocks() == kBlocks; }));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(kBlocks * kBlockSamples));
    EXPECT_TRUE(wav.left == Microphone(0, kBlocks));
    EXPECT_TRUE(wav.right == Speaker(0, kBlocks));
    ExpectNoLoss();
}

// A speaker side that falls silent while the microphone goes on gets
// silence in its place once a moment has passed, and its audio joins where
// the call is when it sends again.
TEST_F(AudioThreadTest, ASpeakerThatFallsSilentGetsSilenceInItsPlace)
{
    StartCall();
    ConnectBoth();
    auto send = [&](size_t firstBlock, size_t blocks, bool withSpeaker) {
        if (withSpeaker) {
            ASSERT_TRUE(speaker.SendAll(Speaker(firstBlock, blocks)));
            ASSERT_TRUE(Received(engine.GetOutSocket(), (firstBlock + blocks) * kBlock));
        }
        ASSERT_TRUE(microphone.SendAll(Microphone(firstBlock, blocks)));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetMicrophoneBlocks() == firstBlock + blocks; }));
    };
    send(0, 50, true);
    send(50, 100, false);
    // The speaker's stream goes on where it stopped; the call has moved on.
    ASSERT_TRUE(speaker.SendAll(Speaker(50, 50)));
    ASSERT_TRUE(Received(engine.GetOutSocket(), 100 * kBlock));
    ASSERT_TRUE(microphone.SendAll(Microphone(150, 50)));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetMicrophoneBlocks() == 200; }));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(200 * kBlockSamples));
    EXPECT_TRUE(wav.left == Microphone(0, 200));
    EXPECT_TRUE(wav.right == rectest::Concat(rectest::Concat(Speaker(0, 50), Silence(100)), Speaker(50, 50)));
    ExpectNoLoss();
}

// A microphone block that arrives as 100 and then 220 bytes is one block,
// paired with the speaker block waiting for it; the meters get the blocks'
// peak samples, held until the toolbar takes them.
TEST_F(AudioThreadTest, MicrophoneBlockIsAssembledFromPartialReceives)
{
    StartCall();
    ConnectBoth();
    Bytes speakerBlock(kBlock, 0x10);
    speakerBlock[200] = 0x00;  // the sample -25344: level 99
    speakerBlock[201] = 0x9D;
    ASSERT_TRUE(speaker.SendAll(speakerBlock));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetPlayBufFill() == kBlock; }));
    Bytes microphoneBlock(kBlock, 0x05);
    microphoneBlock[50] = 0x00;  // the sample -19712: level 77
    microphoneBlock[51] = 0xB3;
    ASSERT_TRUE(microphone.SendAll(rectest::Slice(microphoneBlock, 0, 100)));
    ASSERT_TRUE(Received(engine.GetInSocket(), 100));
    ASSERT_TRUE(microphone.SendAll(rectest::Slice(microphoneBlock, 100, 220)));
    ASSERT_TRUE(Received(engine.GetInSocket(), kBlock));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(kBlockSamples));
    EXPECT_TRUE(wav.left == microphoneBlock);
    EXPECT_TRUE(wav.right == speakerBlock);
    EXPECT_EQ(engine.GetAudioThread()->GetMicrophoneBlocks(), 1u);
    EXPECT_EQ(AudioLevels::Shared().Take(AudioLevels::kMicrophone), 77);
    EXPECT_EQ(AudioLevels::Shared().Take(AudioLevels::kSpeaker), 99);
}

// 40 s of speaker audio while the microphone stays quiet, sent much faster
// than real time: the full cache is written out as speaker-only blocks
// (twice what the encoder's queue holds) and later audio queues again;
// nothing is lost or reordered.
TEST_F(AudioThreadTest, SpeakerOnlyAudioBeyondTheCacheIsKeptWhole)
{
    StartCall();
    ConnectBoth();
    constexpr size_t kBlocks = 4000;
    ASSERT_TRUE(speaker.SendAll(Speaker(0, kBlocks), 32000));
    ASSERT_TRUE(Received(engine.GetOutSocket(), kBlocks * kBlock));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(kBlocks * kBlockSamples));
    EXPECT_TRUE(rectest::IsSilent(wav.left));
    EXPECT_TRUE(wav.right == Speaker(0, kBlocks));
    ExpectNoLoss();
}

// The microphone connection ends first: the speaker stream goes on being
// read and recorded.
TEST_F(AudioThreadTest, SpeakerGoesOnAfterTheMicrophoneStreamEnds)
{
    StartCall();
    ConnectBoth();
    ASSERT_TRUE(microphone.SendAll(Microphone(0, 100)));
    microphone.Close();
    ASSERT_TRUE(Received(engine.GetInSocket(), 100 * kBlock));
    ASSERT_TRUE(speaker.SendAll(Speaker(0, 300), 320));
    ASSERT_TRUE(Received(engine.GetOutSocket(), 300 * kBlock));
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(rectest::Slice(wav.left, 0, 100 * kBlock) == Microphone(0, 100));
    EXPECT_TRUE(rectest::IsSilent(wav.left, 100 * kBlock));
    EXPECT_TRUE(rectest::WithoutSilentBlocks(wav.right) == Speaker(0, 300));
}

// A port that Skype resets during the call leaves its side silent from
// there, and says so once in the log; an orderly close at the end of a
// call says nothing.
TEST_F(AudioThreadTest, APortResetDuringTheCallIsLoggedOnce)
{
    struct Case {
        const char* what;
        bool microphoneEnds;
        bool reset;
        const char* line;
    } const cases[] = {
        {"microphone reset", true, true, "Skype's microphone port was reset"},
        {"speaker reset", false, true, "Skype's speaker port was reset"},
        {"microphone closed", true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        CapturedLog caseLog;
        StartCall();
        ConnectBoth();
        ASSERT_TRUE(speaker.SendAll(Speaker(0, 20)));
        ASSERT_TRUE(microphone.SendAll(Microphone(0, 20)));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetMicrophoneBlocks() == 20; }));
        rectest::LoopbackPeer& ending = c.microphoneEnds ? microphone : speaker;
        if (c.reset)
            ending.Reset();
        else
            ending.Close();
        rectest::LoopbackPeer& going = c.microphoneEnds ? speaker : microphone;
        ASSERT_TRUE(going.SendAll(c.microphoneEnds ? Speaker(20, 20) : Microphone(20, 20)));
        ASSERT_TRUE(Received(c.microphoneEnds ? engine.GetOutSocket() : engine.GetInSocket(), 40 * kBlock));
        const rectest::WavReadBack wav = Finish();
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(CountLines(caseLog, "port was reset"), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(CountLines(caseLog, c.line), 1u);
        }
    }
}

// Skype connects the speaker port at once and the microphone port a second
// later, within the wait: the speaker audio waits for the microphone and
// the two are paired as usual from the first block, and the sound card is
// not tried meanwhile (no "StartCapture failed" at the start of a call).
TEST_F(AudioThreadTest, PortsConnectingWithinTheWaitArePairedAsUsual)
{
    StartCall();
    ASSERT_TRUE(speaker.Connect(outPort));
    ASSERT_TRUE(speaker.SendAll(Speaker(0, 100)));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // Skype's latency, not a wait for a condition
    ASSERT_TRUE(microphone.Connect(inPort));
    ASSERT_TRUE(microphone.SendAll(Microphone(0, 100)));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetMicrophoneBlocks() == 100; }));
    const CallSides sides = engine.GetAudioThread()->GetCallSides();
    const rectest::WavReadBack wav = Finish();

    ASSERT_TRUE(wav.ok);
    EXPECT_TRUE(wav.left == Microphone(0, 100));
    EXPECT_TRUE(wav.right == Speaker(0, 100));
    EXPECT_EQ(sides.microphone, StreamArrival::kInTime);
    EXPECT_EQ(sides.speaker, StreamArrival::kInTime);
    EXPECT_EQ(CountLines(log, "StartCapture failed"), 0u);
    EXPECT_EQ(CountLines(log, "capture"), 0u);
}

// Skype connects only one of the two ports: once the connection wait is
// over that side is recorded alone, sample for sample, with silence on the
// other channel (there is no sound card here to stand in for the
// microphone). It is logged once, the sides report it, and the stop ends the
// other port's accept.
TEST_F(AudioThreadTest, OneSideNeverConnectingIsRecordedAlone)
{
    const struct {
        const char* name;
        bool microphoneConnects;
        const char* logged;
    } cases[] = {
        {"speaker only", false,
         "Skype did not connect the microphone port within 2 s: recording the other party's side alone"},
        {"microphone only", true, "Skype did not connect the speaker port within 2 s: recording your side alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        CapturedLog caseLog;
        StartCall();
        rectest::LoopbackPeer& peer = c.microphoneConnects ? microphone : speaker;
        QMXSocket* connected = c.microphoneConnects ? engine.GetInSocket() : engine.GetOutSocket();
        ASSERT_TRUE(peer.Connect(c.microphoneConnects ? inPort : outPort));
        const Bytes sent = c.microphoneConnects ? Microphone(0, 300) : Speaker(0, 300);
        ASSERT_TRUE(peer.SendAll(sent, 320));
        ASSERT_TRUE(Received(connected, sent.size()));
        // Written as it comes, not kept for a partner that never comes.
        ASSERT_TRUE(WaitUntil([&] { return engine.GetEncoder()->GetDataBytes() >= 2 * sent.size(); }));
        const CallSides sides = engine.GetAudioThread()->GetCallSides();
        const rectest::WavReadBack wav = Finish();

        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.frames, long(300 * kBlockSamples));
        EXPECT_TRUE((c.microphoneConnects ? wav.left : wav.right) == sent);
        EXPECT_TRUE(rectest::IsSilent(c.microphoneConnects ? wav.right : wav.left));
        EXPECT_EQ(sides.microphone, c.microphoneConnects ? StreamArrival::kInTime : StreamArrival::kNever);
        EXPECT_EQ(sides.speaker, c.microphoneConnects ? StreamArrival::kNever : StreamArrival::kInTime);
        EXPECT_FALSE(sides.microphoneFromSoundCard);
        EXPECT_EQ(CountLines(caseLog, c.logged), 1u);
        EXPECT_EQ(CountLines(caseLog, "StartCapture failed"), 0u);
        EXPECT_TRUE(engine.AcceptFailed());
        ExpectNoLoss();
    }
}

// A port that connects after the wait joins the recording where the call
// is: the other side recorded alone until then keeps its place, and from
// then on the two are paired as usual.
TEST_F(AudioThreadTest, AStreamThatConnectsLateJoinsWhereTheCallIs)
{
    const struct {
        const char* name;
        bool microphoneFirst;
        const char* joined;
    } cases[] = {
        {"microphone late", false, "Skype connected the microphone port late: your side joins the recording now"},
        {"speaker late", true,
         "Skype connected the speaker port late: the other party's side joins the recording now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        CapturedLog caseLog;
        StartCall();
        // Two seconds of the first side alone.
        if (c.microphoneFirst) {
            ASSERT_TRUE(microphone.Connect(inPort));
            ASSERT_TRUE(microphone.SendAll(Microphone(0, 200), 320));
        } else {
            ASSERT_TRUE(speaker.Connect(outPort));
            ASSERT_TRUE(speaker.SendAll(Speaker(0, 200), 320));
        }
        ASSERT_TRUE(WaitUntil([&] { return engine.GetEncoder()->GetDataBytes() >= 200 * 2 * kBlock; }));
        // The second side comes; then a second of both, the speaker ahead.
        if (c.microphoneFirst)
            ASSERT_TRUE(speaker.Connect(outPort));
        else
            ASSERT_TRUE(microphone.Connect(inPort));
        ASSERT_TRUE(WaitUntil([&] { return CountLines(caseLog, c.joined) == 1; }));
        const size_t speakerFrom = c.microphoneFirst ? 0 : 200;
        const size_t microphoneFrom = c.microphoneFirst ? 200 : 0;
        ASSERT_TRUE(speaker.SendAll(Speaker(speakerFrom, 100)));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetPlayBufFill() == 100 * kBlock; }));
        ASSERT_TRUE(microphone.SendAll(Microphone(microphoneFrom, 100)));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetAudioThread()->GetPlayBufFill() == 0; }));
        const CallSides sides = engine.GetAudioThread()->GetCallSides();
        const rectest::WavReadBack wav = Finish();

        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.frames, long(300 * kBlockSamples));
        if (c.microphoneFirst) {
            EXPECT_TRUE(wav.left == Microphone(0, 300));
            EXPECT_TRUE(wav.right == rectest::Concat(Silence(200), Speaker(0, 100)));
            EXPECT_EQ(sides.speaker, StreamArrival::kLate);
        } else {
            EXPECT_TRUE(wav.left == rectest::Concat(Silence(200), Microphone(0, 100)));
            EXPECT_TRUE(wav.right == Speaker(0, 300));
            EXPECT_EQ(sides.microphone, StreamArrival::kLate);
        }
        EXPECT_FALSE(engine.AcceptFailed());
        ExpectNoLoss();
    }
}

TEST_F(AudioThreadTest, UnknownCaptureMethodStartsNoAudioThread)
{
    ASSERT_EQ(engine.StartEncoding(path), 0);
    for (const int audioIo : {0, 3}) {
        SCOPED_TRACE(audioIo);
        const size_t before = CountLines(log, "could not create AudioThread");
        EXPECT_EQ(engine.startAudioThread(AudioSettings{audioIo, wxString()}), -1);
        EXPECT_EQ(CountLines(log, "could not create AudioThread"), before + 1);
        EXPECT_EQ(engine.GetAudioThread(), nullptr);
    }
    ASSERT_EQ(engine.InitializeSockets(inPort, outPort), 0);
    EXPECT_EQ(engine.WaitForConnect(AudioSettings{0, wxString()}), -1);
    EXPECT_EQ(CountLines(log, "startAudioThread failed"), 1u);
}

}  // namespace
