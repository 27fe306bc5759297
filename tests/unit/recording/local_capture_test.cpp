#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "recording/audio_levels.h"
#include "recording/recording_engine.h"
#include "recording_test_util.h"
#include "support/command_receiver.h"
#include "support/test_support.h"

using rectest::Bytes;
using rectest::CountLines;
using testsupport::CapturedLog;
using testsupport::TempDir;

namespace {

// 1.5 s of a known signal: it fits a pipe's default 64 KiB at once.
constexpr size_t kSignalSamples = 24000;

// A recording the user starts without a Skype call records the sound card.
// The sound card here is an ALSA "file" device whose samples come from a
// named pipe that the test fills with the signal before the capture starts
// (the device itself never waits, so the pipe is what bounds it). A second
// device with other samples must not be chosen: the capture takes the device
// named like Skype's audio-in device.
TEST(LocalCaptureTest, MicrophoneIsRecordedBitExactWithASilentSpeakerChannel)
{
    const struct {
        int audioIo;
        const char* startedLine;
        const char* deviceLine;
    } cases[] = {
        {1, "(blocking reads)", "capture device \"tarnel_test_mic\" is PortAudio input device "},
        {2, "(callback)", "capture device \"tarnel_test_mic\" is PortAudio input device "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startedLine);
        TempDir dir;
        CapturedLog log;
        CommandReceiver toolbar;
        appcmd::SetToolbarTarget(&toolbar);
        const wxString fifo = dir / "mic.fifo";
        ASSERT_EQ(mkfifo(fifo.fn_str(), 0600), 0);
        // Read-write: opening never blocks, and the device's reads block
        // (instead of ending) until the test closes it.
        const int pipeFd = open(fifo.fn_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(pipeFd, 0);
        const wxString other = dir / "other.raw";
        testsupport::WriteFile(other, std::string(64000, '\x11'));
        rectest::SoundConfig sound(dir / "alsa.conf",
                                   rectest::FileCaptureDevice("tarnel_test_other", other)
                                       + rectest::FileCaptureDevice("tarnel_test_mic", fifo));
        const Bytes signal = rectest::MicrophonePattern(0, kSignalSamples);
        ASSERT_EQ(write(pipeFd, signal.data(), signal.size()), ssize_t(signal.size()));

        const wxString path = dir / "local.wav";
        RecordingEngine engine;
        ASSERT_EQ(engine.StartEncoding(path), 0);
        ASSERT_EQ(engine.startAudioThread(AudioSettings{c.audioIo, "tarnel_test_mic"}), 0);
        const bool captured = rectest::WaitUntil(
            [&] { return engine.GetEncoder()->GetDataBytes() >= kSignalSamples * 4; });
        close(pipeFd);  // the device reads nothing more; the capture can stop
        engine.StopAudio();
        engine.StopEncoding();
        appcmd::SetToolbarTarget(nullptr);
        ASSERT_TRUE(captured);

        const rectest::WavReadBack wav = rectest::ReadWav(path);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 16000);
        EXPECT_TRUE(rectest::Slice(wav.left, 0, signal.size()) == signal);
        EXPECT_TRUE(rectest::IsSilent(wav.right));
        EXPECT_EQ(CountLines(log, c.startedLine), 1u);
        EXPECT_EQ(CountLines(log, c.deviceLine), 1u);
        EXPECT_EQ(CountLines(log, "audio in device id -1"), 0u);
        EXPECT_EQ(CountLines(log, "StartCapture failed"), 0u);
        EXPECT_GT(AudioLevels::Shared().Take(AudioLevels::kMicrophone), 0);
    }
}

}  // namespace

namespace {

// A callback stream that opens and starts but never delivers audio (the
// device waits on a pipe nobody writes) is a failed start, said in the log,
// not a recording that silently stays empty.
TEST(LocalCaptureTest, ACallbackStreamThatDeliversNothingIsAFailedStart)
{
    TempDir dir;
    CapturedLog log;
    const wxString fifo = dir / "mic.fifo";
    ASSERT_EQ(mkfifo(fifo.fn_str(), 0600), 0);
    const int pipeFd = open(fifo.fn_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipeFd, 0);
    rectest::SoundConfig sound(dir / "alsa.conf", rectest::FileCaptureDevice("tarnel_test_mic", fifo));

    RecordingEngine engine;
    ASSERT_EQ(engine.StartEncoding(dir / "local.wav"), 0);
    ASSERT_EQ(engine.startAudioThread(AudioSettings{2, "tarnel_test_mic"}), 0);
    const bool reported = rectest::WaitUntil([&] { return CountLines(log, "delivers no audio") == 1; });
    close(pipeFd);  // lets the device's blocked read end, so the stream can stop
    ASSERT_TRUE(reported);
    ASSERT_TRUE(rectest::WaitUntil([&] { return CountLines(log, "StartCapture failed") == 1; }));
    engine.StopAudio();
    engine.StopEncoding();
    EXPECT_EQ(CountLines(log, "capture started from"), 0u);
}

}  // namespace

namespace {

// Skype connects the speaker port of a call but never the microphone port:
// once the connection wait is over, the speaker audio that waited is written
// first with silence beside it, then the sound card (named like Skype's
// audio-in device) takes the microphone side from where the call is. (The
// test's device delivers what it was given at once and runs wild once it is
// closed: only what came before is checked.)
TEST(LocalCaptureTest, TheSoundCardTakesTheMicrophoneSideSkypeNeverConnected)
{
    for (const int audioIo : {1, 2}) {
        SCOPED_TRACE(audioIo);
        TempDir dir;
        CapturedLog log;
        CommandReceiver application;
        CommandReceiver toolbar;
        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
        const wxString fifo = dir / "mic.fifo";
        ASSERT_EQ(mkfifo(fifo.fn_str(), 0600), 0);
        const int pipeFd = open(fifo.fn_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(pipeFd, 0);
        rectest::SoundConfig sound(dir / "alsa.conf", rectest::FileCaptureDevice("tarnel_test_mic", fifo));
        const Bytes signal = rectest::MicrophonePattern(0, kSignalSamples);
        ASSERT_EQ(write(pipeFd, signal.data(), signal.size()), ssize_t(signal.size()));

        const wxString path = dir / "call.wav";
        RecordingEngine engine;
        unsigned short inPort = 0;
        unsigned short outPort = 0;
        rectest::LoopbackPeer speaker;
        ASSERT_EQ(engine.StartEncoding(path), 0);
        ASSERT_EQ(engine.InitializeSockets(inPort, outPort), 0);
        ASSERT_EQ(engine.WaitForConnect(AudioSettings{audioIo, "tarnel_test_mic"}), 0);
        ASSERT_TRUE(speaker.Connect(outPort));
        const Bytes early = rectest::SpeakerPattern(0, 200 * 160);
        ASSERT_TRUE(speaker.SendAll(early));
        const QMXEncoder* encoder = engine.GetEncoder();
        const bool captured = rectest::WaitUntil(
            [&] { return encoder->GetDataBytes() >= (early.size() + signal.size()) * 2; });
        close(pipeFd);  // lets a read waiting on the device end
        engine.StopAudio();
        engine.StopEncoding();
        const CallSides sides = engine.GetAudioThread()->GetCallSides();
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
        ASSERT_TRUE(captured);

        const rectest::WavReadBack wav = rectest::ReadWav(path);
        ASSERT_TRUE(wav.ok);
        EXPECT_TRUE(rectest::Slice(wav.left, 0, early.size()) == Bytes(early.size(), 0));
        EXPECT_TRUE(rectest::Slice(wav.right, 0, early.size()) == early);
        EXPECT_TRUE(rectest::Slice(wav.left, early.size(), signal.size()) == signal);
        EXPECT_TRUE(rectest::Slice(wav.right, early.size(), signal.size()) == Bytes(signal.size(), 0));
        EXPECT_EQ(sides.microphone, StreamArrival::kNever);
        EXPECT_EQ(sides.speaker, StreamArrival::kInTime);
        EXPECT_TRUE(sides.microphoneFromSoundCard);
        EXPECT_EQ(CountLines(log, "your side of the call is recorded from the sound card"), 1u);
    }
}

}  // namespace
