#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "app/app_commands.h"
#include "recording/encoder.h"
#include "recording_test_util.h"
#include "support/command_receiver.h"
#include "support/test_support.h"

using rectest::Bytes;
using rectest::CountLines;
using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr size_t kBlockSamples = 160;

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { appcmd::SetApplicationTarget(&application); }
    void TearDown() override { appcmd::SetApplicationTarget(nullptr); }

    // Queues blocks [first, first + count) of both patterns.
    static void Feed(QMXEncoder& encoder, size_t first, size_t count)
    {
        for (size_t b = first; b < first + count; ++b) {
            const Bytes microphone = rectest::MicrophonePattern(b * kBlockSamples, kBlockSamples);
            const Bytes speaker = rectest::SpeakerPattern(b * kBlockSamples, kBlockSamples);
            ASSERT_EQ(encoder.Encode(microphone.data(), speaker.data(), 320), 0);
        }
    }
    static Bytes Microphone(size_t firstBlock, size_t blocks)
    {
        return rectest::MicrophonePattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
    }
    static Bytes Speaker(size_t firstBlock, size_t blocks)
    {
        return rectest::SpeakerPattern(firstBlock * kBlockSamples, blocks * kBlockSamples);
    }

    TempDir dir;
    CapturedLog log;
    CommandReceiver application;
};

// The file as another program reads it: 2 channels, 16000 Hz, 16 bits,
// 64000 data bytes per second, the microphone on the left and the speaker on
// the right, sample for sample. While recording, the header carries the
// placeholder sizes until 2 s of audio are in the file, then the sizes of
// what is written, brought up to date every 2 s, so that a copy taken at
// any moment (what a crash leaves) plays that far; the file is private to
// the user.
TEST_F(EncoderTest, OutsideReaderSeesBothChannelsExactly)
{
    for (const size_t blocks : {size_t(0), size_t(1), size_t(100), size_t(1234)}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        const wxString path = dir / wxString::Format("rec%zu.wav", blocks);
        QMXEncoder encoder;
        ASSERT_EQ(encoder.StartEncoding(path), 0);
        Feed(encoder, 0, blocks);
        ASSERT_TRUE(rectest::WaitUntil([&] { return encoder.GetDataBytes() == blocks * 640; }));
        const std::string during = ReadFile(path);
        // Written to the file half a second at a time; the header follows
        // in steps of two seconds.
        const uint32_t flushed = uint32_t(blocks * 640 / 32000 * 32000);
        const uint32_t said = flushed / 128000 * 128000;
        EXPECT_EQ(rectest::Le32At(during, 4), said == 0 ? 0xFFFFFFFFu : said + 36);
        EXPECT_EQ(rectest::Le32At(during, 40), said);
        const wxString copy = path + ".copy";
        WriteFile(copy, during);
        const rectest::WavReadBack partial = rectest::ReadWav(copy);
        ASSERT_TRUE(partial.ok);
        EXPECT_EQ(partial.frames, long(said / 4));
        EXPECT_TRUE(partial.left == rectest::Slice(Microphone(0, blocks), 0, said / 2));

        encoder.StopEncoding();
        const std::string file = ReadFile(path);
        const uint32_t data = uint32_t(blocks * 640);
        EXPECT_EQ(file.size(), 44u + data);
        EXPECT_EQ(rectest::Le32At(file, 4), data + 36);
        EXPECT_EQ(rectest::Le32At(file, 40), data);
        EXPECT_EQ(encoder.GetDataBytes(), data + 44);
        EXPECT_FALSE(encoder.EncodingFailed());

        const rectest::WavReadBack wav = rectest::ReadWav(path);
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 16000);
        EXPECT_EQ(wav.sampleWidth, 2);
        EXPECT_EQ(wav.frames, long(blocks * kBlockSamples));
        EXPECT_TRUE(wav.left == Microphone(0, blocks));
        EXPECT_TRUE(wav.right == Speaker(0, blocks));

        struct stat st {};
        ASSERT_EQ(stat(path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(CountLines(log, ""), 0u);
}

TEST_F(EncoderTest, BlocksArrivingWhilePausedAreDropped)
{
    const wxString path = dir / "paused.wav";
    QMXEncoder encoder;
    ASSERT_EQ(encoder.StartEncoding(path), 0);
    Feed(encoder, 0, 50);
    encoder.Pause();
    EXPECT_TRUE(encoder.IsPaused());
    Feed(encoder, 50, 30);
    encoder.Resume();
    EXPECT_FALSE(encoder.IsPaused());
    Feed(encoder, 80, 20);
    encoder.StopEncoding();

    const rectest::WavReadBack wav = rectest::ReadWav(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(70 * kBlockSamples));
    EXPECT_TRUE(wav.left == rectest::Concat(Microphone(0, 50), Microphone(80, 20)));
    EXPECT_TRUE(wav.right == rectest::Concat(Speaker(0, 50), Speaker(80, 20)));
}

// A full disk, made by a file-size limit that ends the file in the middle
// of a frame: the failure is logged, the recording is asked to stop, and the
// header completed at the stop covers exactly the whole frames that made it.
TEST_F(EncoderTest, FullDiskStopsTheRecordingAndLeavesAReadableFile)
{
    const wxString path = dir / "full.wav";
    constexpr rlim_t kLimit = 44 + 16000 + 302;
    QMXEncoder encoder;
    encoder.SetRecordingId(42);
    ASSERT_EQ(encoder.StartEncoding(path), 0);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Feed(encoder, 0, 100);
    const bool failed = rectest::WaitUntil([&] { return encoder.EncodingFailed(); });
    encoder.StopEncoding();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    ASSERT_TRUE(failed);

    EXPECT_EQ(CountLines(log, "fwrite failed"), 1u);
    EXPECT_EQ(CountLines(log, "encoding failed, stopping recording"), 1u);
    size_t stops = 0;
    for (const auto& command : application.Drain()) {
        stops += command.type == CMD_STOP_RECORDING;
        EXPECT_EQ(command.value, 42) << "the stop names its recording";
    }
    EXPECT_EQ(stops, 1u);

    const std::string file = ReadFile(path);
    EXPECT_EQ(file.size(), kLimit);
    const uint32_t wholeFrames = 16300;
    EXPECT_EQ(rectest::Le32At(file, 40), wholeFrames);
    EXPECT_EQ(rectest::Le32At(file, 4), wholeFrames + 36);
    const rectest::WavReadBack wav = rectest::ReadWav(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames, long(wholeFrames / 4));
    EXPECT_TRUE(wav.left == rectest::Slice(Microphone(0, 100), 0, wholeFrames / 2));
    EXPECT_TRUE(wav.right == rectest::Slice(Speaker(0, 100), 0, wholeFrames / 2));
}

// Calls that would corrupt the file are refused and queue nothing; a second
// stop changes nothing; a file that cannot be created fails the start.
TEST_F(EncoderTest, RefusedCallsChangeNothing)
{
    const wxString path = dir / "refused.wav";
    QMXEncoder encoder;
    ASSERT_EQ(encoder.StartEncoding(path), 0);
    const Bytes block(320, 0x11);
    const struct {
        const uint8_t* microphone;
        const uint8_t* speaker;
        int length;
        const char* warning;
    } cases[] = {
        {nullptr, block.data(), 320, "null buffer pointer"},
        {block.data(), nullptr, 320, "null buffer pointer"},
        {block.data(), block.data(), 321, "len is 321, ignoring"},
        {block.data(), block.data(), 160, "len is 160, ignoring"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        const size_t before = CountLines(log, c.warning);
        EXPECT_EQ(encoder.Encode(c.microphone, c.speaker, c.length), -1);
        EXPECT_EQ(CountLines(log, c.warning), before + 1);
        EXPECT_EQ(encoder.GetRingFill(), 0u);
    }
    encoder.StopEncoding();
    encoder.StopEncoding();
    EXPECT_EQ(CountLines(log, "stop encoding in progress"), 1u);
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.size(), 44u);
    EXPECT_EQ(rectest::Le32At(file, 4), 36u);
    EXPECT_EQ(rectest::Le32At(file, 40), 0u);

    QMXEncoder nowhere;
    EXPECT_EQ(nowhere.StartEncoding(dir / "missing/folder/x.wav"), -1);
    EXPECT_EQ(CountLines(log, "fopen failed"), 1u);
    EXPECT_FALSE(wxFileExists(dir / "missing/folder/x.wav"));
}

}  // namespace
