// The speech engine and the transcription of recordings on real audio: the
// read-speech clips of pocketsphinx-testdata placed on a recording's two
// sides after silence, the real decoder and model, the real command-line
// decoder as the reference for the words, and MP3s made with the program's
// own converter.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "mp3/mp3_encoding.h"
#include "storage/wav_header.h"
#include "support/test_support.h"
#include "transcription/pocketsphinx_engine.h"
#include "transcription/transcribe.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace transcription;

namespace {

// Samples per second of the clips and of the recordings built from them. Milliseconds become
// samples by ms * kRate / 1000, so 1000 ms are 16000 samples.
constexpr int kRate = 16000;
const wxString kClips = "/usr/share/pocketsphinx/test/data/librivox/";
const wxString kCommandLine = "/usr/bin/pocketsphinx_continuous";
// Left: "he was not an ill disposed young man" after 1 s of silence; right:
// "he might even have been made amiable himself" after 2.5 s.
const wxString kLeftClip = "sense_and_sensibility_01_austen_64kb-0880.wav";
const wxString kRightClip = "sense_and_sensibility_01_austen_64kb-0930.wav";
// The two silences differ, so a transcript with its sides swapped also shows the wrong begin
// times.
constexpr int kLeftSilenceMs = 1000;
constexpr int kRightSilenceMs = 2500;

// Takes a clip as a 44-byte header followed by 16-bit mono samples. The header is skipped unread,
// so a clip with further chunks or another format would give wrong samples.
std::vector<int16_t> ClipSamples(const wxString& name)
{
    const std::string bytes = ReadFile(kClips + name);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// Puts zeros before the clip and pads the end with zeros up to length samples: 2500 ms of silence
// are 2500 * 16000 / 1000 = 40000 zeros. A length shorter than silence and clip together would cut
// the clip's end.
std::vector<int16_t> AfterSilence(const std::vector<int16_t>& clip, int silenceMs, size_t length)
{
    std::vector<int16_t> side(size_t(silenceMs) * kRate / 1000, 0);
    side.insert(side.end(), clip.begin(), clip.end());
    side.resize(length, 0);
    return side;
}

// Writes the plain 44-byte PCM header by hand, for the command-line decoder. The numbers are
// copied in the machine's byte order, which must be little-endian as WAV requires.
std::string MonoWav(const std::vector<int16_t>& samples)
{
    const uint32_t data = uint32_t(samples.size() * 2);
    std::string bytes = "RIFF";
    auto put32 = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&bytes](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data chunk's head make 36, plus the samples.
    put32(data + 36);
    bytes += "WAVEfmt ";
    // In order: chunk size, PCM, one channel, sample rate, bytes per second, bytes per frame and
    // bits per sample. The comma operator guarantees that they are written from left to right.
    put32(16), put16(1), put16(1), put32(kRate), put32(kRate * 2), put16(2), put16(16);
    bytes += "data";
    put32(data);
    bytes.append(reinterpret_cast<const char*>(samples.data()), data);
    return bytes;
}

// A recording of the program's format; the header's sizes as given.
std::string StereoWav(const std::vector<int16_t>& left, const std::vector<int16_t>& right, bool placeholder = false)
{
    uint8_t header[wavheader::kBytes];
    // A frame is two samples of two bytes, hence four bytes for each sample of the left side.
    wavheader::Build(header, placeholder ? 0xFFFFFFFF : uint32_t(left.size() * 4), placeholder);
    std::string bytes(reinterpret_cast<char*>(header), sizeof header);
    // Frames are interleaved with the left sample first. The count comes from the left side, so
    // the right side must be at least as long.
    for (size_t i = 0; i < left.size(); ++i) {
        bytes.append(reinterpret_cast<const char*>(&left[i]), 2);
        bytes.append(reinterpret_cast<const char*>(&right[i]), 2);
    }
    return bytes;
}

// The words the command-line decoder hears in a mono 16 kHz WAV, with the
// same model, one line per utterance.
std::vector<std::string> CommandLineWords(const wxString& wav)
{
    const wxString model = DefaultModelFolder();
    // The quotes keep a path with spaces in one piece. The decoder's error output is thrown away,
    // so only its standard output, the words, is read.
    const wxString command = wxString::Format(
        "'%s' -infile '%s' -hmm '%s/en-us' -lm '%s/en-us.lm.bin' -dict '%s/cmudict-en-us.dict' 2>/dev/null",
        kCommandLine, wav, model, model, model);
    std::vector<std::string> lines;
    FILE* output = popen(command.utf8_string().c_str(), "r");
    // An empty result stands for a failed start as well as for no words heard, so the caller has
    // to check that it got some.
    if (!output)
        return lines;
    char line[4096];
    while (fgets(line, sizeof line, output)) {
        std::string text(line);
        // The line end and trailing spaces would spoil the comparison with the engine's texts. A
        // line left empty is dropped, so an utterance without words gives no entry.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (!text.empty())
            lines.push_back(text);
    }
    pclose(output);
    return lines;
}

std::vector<std::string> Texts(const std::vector<Segment>& segments)
{
    std::vector<std::string> texts;
    for (const Segment& segment : segments)
        texts.push_back(segment.text);
    return texts;
}

// Joins the words of all segments, so that a comparison does not depend on where the utterances
// were divided.
std::vector<std::string> Words(const std::vector<Segment>& segments)
{
    std::vector<std::string> words;
    for (const Segment& segment : segments) {
        std::istringstream in(segment.text);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// Word-level edit distance.
size_t WordErrors(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // A single row of the usual table is kept: after round i, row[j] is the distance between the
    // first i words of a and the first j of b. For a = "ill young man" and b = "ill man" the row
    // goes from 0 1 2 through 1 0 1 and 2 1 1 to 3 2 1, so the result is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Loads the model and builds the recording once for the whole suite, since both are costly to
// repeat. The tests share one engine, so each use of it must leave it ready for the next
// recording.
class TranscriptionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A return from here does not skip the tests by itself. It leaves the reason in
        // skipReason, and SetUp then skips each test before its body can touch the null engine.
        if (!ModelInstalled(DefaultModelFolder())) {
            skipReason = "the speech model (pocketsphinx-en-us) is not installed";
            return;
        }
        if (!wxFileName::FileExists(kClips + kLeftClip) || !wxFileName::FileExists(kClips + kRightClip)) {
            skipReason = "the test speech (pocketsphinx-testdata) is not installed";
            return;
        }
        folder = new TempDir;
        wxString why;
        // The static pointer takes over ownership from the unique_ptr, and TearDownTestSuite
        // deletes it.
        engine = OpenPocketSphinx(DefaultModelFolder(), why).release();
        ASSERT_NE(engine, nullptr) << why;
        const std::vector<int16_t> leftClip = ClipSamples(kLeftClip), rightClip = ClipSamples(kRightClip);
        // Both sides get the same length, as the interleaving needs. It covers the right side's
        // silence and clip and adds half a second (8000 samples) of silence at the end.
        const size_t length = size_t(kRightSilenceMs) * kRate / 1000 + rightClip.size() + kRate / 2;
        sides[0] = AfterSilence(leftClip, kLeftSilenceMs, length);
        sides[1] = AfterSilence(rightClip, kRightSilenceMs, length);
        // Where the clip's samples end in the recording: a clip of 48000 samples after 1000 ms of
        // silence would end at 1000 + 3000 = 4000 ms.
        clipEndMs[0] = kLeftSilenceMs + int64_t(leftClip.size()) * 1000 / kRate;
        clipEndMs[1] = kRightSilenceMs + int64_t(rightClip.size()) * 1000 / kRate;
        recording = *folder / "call.wav";
        WriteFile(recording, StereoWav(sides[0], sides[1]));
    }

    static void TearDownTestSuite()
    {
        // Also runs when the suite was skipped; deleting a null pointer does nothing.
        delete engine;
        engine = nullptr;
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    static Transcript Transcribe(const wxString& path, const std::function<void(int)>& progress = nullptr)
    {
        const std::atomic<bool> stop{false};
        return TranscribeRecording(path, *engine, stop, progress);
    }

    // The recording's WAV transcript, decoded once per test program.
    static const Transcript& WavTranscript()
    {
        // The first test that asks for it pays for the decoding. A failure would be kept just the
        // same, so it shows in each test that checks the outcome.
        static const Transcript transcript = Transcribe(recording);
        return transcript;
    }

    // The command line's words for one side's samples, as a mono WAV.
    static std::vector<std::string> CommandLine(int side)
    {
        const wxString mono = *folder / wxString::Format("side%d.wav", side);
        WriteFile(mono, MonoWav(sides[side]));
        return CommandLineWords(mono);
    }

    static wxString Mp3(int sampleRate, int mode)
    {
        const wxString path = *folder / wxString::Format("call-%d-%d.mp3", sampleRate, mode);
        // The name holds the rate and the mode, so a file made for one test serves the others. A
        // setting added to the parameters must go into the name as well, or a test would get the
        // wrong file.
        if (!wxFileName::FileExists(path)) {
            const std::atomic<bool> stop{false};
            EXPECT_EQ(EncodeWavToMp3(recording, path, Mp3Settings{sampleRate, 128, mode}, stop, nullptr), 0);
        }
        return path;
    }

    // Empty as long as the tests can run.
    static inline std::string skipReason;
    static inline TempDir* folder = nullptr;
    static inline SpeechEngine* engine = nullptr;
    static inline std::vector<int16_t> sides[2];
    static inline int64_t clipEndMs[2] = {0, 0};
    static inline wxString recording;
};

TEST_F(TranscriptionTest, EachSideHasTheCommandLinesWordsForItsOwnSamples)
{
    if (!wxFileName::FileExists(kCommandLine))
        GTEST_SKIP() << "pocketsphinx_continuous (package pocketsphinx) is not installed";
    const Transcript& transcript = WavTranscript();
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    EXPECT_EQ(transcript.channels, 2);
    const std::vector<std::string> expected[2] = {CommandLine(0), CommandLine(1)};
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(expected[side].empty());
        EXPECT_EQ(Texts(transcript.sides[side]), expected[side]);
        // The other side's words must not match, which catches swapped sides and a test whose two
        // clips give the same words.
        EXPECT_NE(Texts(transcript.sides[side]), expected[1 - side]);
    }
}

TEST_F(TranscriptionTest, UtterancesBeginAfterTheSilenceAndEndWithTheSpeech)
{
    const Transcript& transcript = WavTranscript();
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    const int64_t silenceMs[2] = {kLeftSilenceMs, kRightSilenceMs};
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        const std::vector<Segment>& segments = transcript.sides[side];
        ASSERT_FALSE(segments.empty());
        // The begin counts from the start of the recording, silence included: the left side must
        // begin between 850 and 1150 ms, the right between 2350 and 2650 ms.
        EXPECT_NEAR(double(segments.front().beginMs), double(silenceMs[side]), 150);
        // The clips end with a few hundred ms of breath and room noise.
        EXPECT_LE(segments.back().endMs, clipEndMs[side] + 150);
        EXPECT_GE(segments.back().endMs, clipEndMs[side] - 700);
        for (const Segment& segment : segments) {
            EXPECT_LT(segment.beginMs, segment.endMs);
            // The decoder's dictionaries write silence as <sil>, noises in square brackets and
            // other pronunciations of a word with a number in parentheses, as in (2). None of
            // these marks may reach the text.
            EXPECT_EQ(segment.text.find('<'), std::string::npos) << segment.text;
            EXPECT_EQ(segment.text.find('['), std::string::npos) << segment.text;
            EXPECT_EQ(segment.text.find('('), std::string::npos) << segment.text;
        }
    }
}

// The decoder takes the samples in its own blocks, whatever sizes come in.
TEST_F(TranscriptionTest, FeedingInOtherBlockSizesGivesTheSameSegments)
{
    const Transcript& transcript = WavTranscript();
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    // A single sample, an odd size, a power of two, and 100000 samples, which is 6.25 s at once.
    // The last block is cut to what is left.
    for (size_t block : {size_t(1), size_t(333), size_t(2048), size_t(100000)}) {
        SCOPED_TRACE(block);
        std::vector<Segment> segments;
        // Each pass is a recording of its own on the shared engine. Its times must count from this
        // Begin, or they would not match the transcript's.
        ASSERT_TRUE(engine->Begin());
        for (size_t at = 0; at < sides[1].size(); at += block)
            ASSERT_TRUE(engine->Feed(&sides[1][at], std::min(block, sides[1].size() - at), segments));
        ASSERT_TRUE(engine->End(segments));
        ASSERT_EQ(segments.size(), transcript.sides[1].size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].text, transcript.sides[1][i].text);
            EXPECT_EQ(segments[i].beginMs, transcript.sides[1][i].beginMs);
            EXPECT_EQ(segments[i].endMs, transcript.sides[1][i].endMs);
        }
    }
}

TEST_F(TranscriptionTest, ProgressRisesToAHundred)
{
    std::vector<int> seen;
    const Transcript transcript = Transcribe(recording, [&seen](int percent) { seen.push_back(percent); });
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Equal neighbours pass as sorted, so a percentage may be reported twice but must not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Exactly 50 has to be reported; a rise that jumps over it fails.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end());
}

// An MP3 of the recording hears nearly the same words at the same times.
// Measured: the same words at 16 kHz and at 22050 Hz (resampled), first
// begins within 20 ms of the WAV's.
TEST_F(TranscriptionTest, StereoMp3sGiveTheWavsWords)
{
    const Transcript& wav = WavTranscript();
    ASSERT_EQ(wav.outcome, TranscribeOutcome::Done) << wav.why;
    for (int rate : {16000, 22050}) {
        SCOPED_TRACE(rate);
        // Mode 0 gives an MP3 of two channels, so the sides can be compared one by one.
        const Transcript mp3 = Transcribe(Mp3(rate, 0));
        ASSERT_EQ(mp3.outcome, TranscribeOutcome::Done) << mp3.why;
        EXPECT_EQ(mp3.channels, 2);
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side);
            const std::vector<std::string> expected = Words(wav.sides[side]), heard = Words(mp3.sides[side]);
            // One word in five may differ, rounded down: with eight expected words 8 / 5 allows
            // one error, with fewer than five none.
            EXPECT_LE(WordErrors(expected, heard), expected.size() / 5) << ::testing::PrintToString(heard);
            // Checked before front() is used below, which must not be called on an empty vector.
            ASSERT_FALSE(mp3.sides[side].empty());
            EXPECT_NEAR(double(mp3.sides[side].front().beginMs), double(wav.sides[side].front().beginMs), 100);
        }
    }
}

TEST_F(TranscriptionTest, AMonoMp3IsOneChannel)
{
    // Mode 3 gives an MP3 of one channel. Its words all belong in the first side, and the second
    // stays empty.
    const Transcript mp3 = Transcribe(Mp3(16000, 3));
    ASSERT_EQ(mp3.outcome, TranscribeOutcome::Done) << mp3.why;
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_FALSE(mp3.sides[0].empty());
    EXPECT_TRUE(mp3.sides[1].empty());
}

TEST_F(TranscriptionTest, SilenceGivesNoSegments)
{
    // Three seconds, 48000 zeros for each side. Hearing nothing is a finished transcript without
    // segments, not a failure.
    const std::vector<int16_t> silence(size_t(3 * kRate), 0);
    const wxString path = *folder / "silence.wav";
    WriteFile(path, StereoWav(silence, silence));
    const Transcript transcript = Transcribe(path);
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    EXPECT_TRUE(transcript.sides[0].empty());
    EXPECT_TRUE(transcript.sides[1].empty());
}

// A recording still being written has placeholder sizes: all of its
// samples are read all the same.
TEST_F(TranscriptionTest, AWavWithPlaceholderSizesIsReadToItsEnd)
{
    const Transcript& wav = WavTranscript();
    ASSERT_EQ(wav.outcome, TranscribeOutcome::Done) << wav.why;
    const wxString path = *folder / "growing.wav";
    std::string bytes = StereoWav(sides[0], sides[1], true);
    // This takes away the last sample of the right side. That side ends in half a second of
    // padding, so its words stay the same.
    bytes.resize(bytes.size() - 2);  // a frame half written
    WriteFile(path, bytes);
    const Transcript transcript = Transcribe(path);
    ASSERT_EQ(transcript.outcome, TranscribeOutcome::Done) << transcript.why;
    EXPECT_EQ(Texts(transcript.sides[1]), Texts(wav.sides[1]));
}

TEST_F(TranscriptionTest, UnreadableRecordingsFailWithTheirReason)
{
    const wxString textFile = *folder / "notes.wav";
    WriteFile(textFile, std::string(200, 'x'));
    const wxString garbage = *folder / "noise.mp3";
    WriteFile(garbage, testsupport::PatternBytes(20000));
    const wxString truncated = *folder / "cut.mp3";
    // Half of a real MP3 begins with frames that decode well. It must still fail as cut short, and
    // not pass for a complete, shorter recording.
    const std::string whole = ReadFile(Mp3(16000, 0));
    WriteFile(truncated, whole.substr(0, whole.size() / 2));
    const wxString other = *folder / "call.ogg";
    WriteFile(other, "OggS");
    const struct {
        wxString path;
        const char* reason;
    } cases[] = {
        {*folder / "missing.wav", "does not exist"},
        {textFile, "not a recording of the program's format"},
        {garbage, "does not decode"},
        {truncated, "cut short"},
        {other, "not a recording (.wav or .mp3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Transcript transcript = Transcribe(c.path);
        EXPECT_EQ(transcript.outcome, TranscribeOutcome::Failed);
        // The table holds a part of each message, so the wording around it may change.
        EXPECT_TRUE(transcript.why.Contains(c.reason)) << transcript.why;
        // Words heard before the failure must not be handed out; the cut MP3 is the case that
        // could have some.
        EXPECT_TRUE(transcript.sides[0].empty() && transcript.sides[1].empty());
    }
}

TEST_F(TranscriptionTest, TheStopFlagStopsBetweenBlocks)
{
    std::atomic<bool> stop{false};
    int last = -1;
    const Transcript transcript = TranscribeRecording(recording, *engine, stop, [&](int percent) {
        last = percent;
        // The stop is set from inside the progress call, at the first report of 10 % or more. That
        // the last report stays below 50 shows that the work ended soon afterwards.
        if (percent >= 10)
            stop = true;
    });
    EXPECT_EQ(transcript.outcome, TranscribeOutcome::Stopped);
    EXPECT_LT(last, 50);
    // The engine serves the next recording as before.
    const Transcript next = Transcribe(recording);
    ASSERT_EQ(next.outcome, TranscribeOutcome::Done) << next.why;
    const Transcript& wav = WavTranscript();
    EXPECT_EQ(Texts(next.sides[0]), Texts(wav.sides[0]));
}

TEST_F(TranscriptionTest, AModelFolderWithoutItsPartsIsRefused)
{
    TempDir empty;
    wxString why;
    // The folder exists but is empty, so the check has to look for the model's parts and not just
    // for the folder.
    EXPECT_FALSE(ModelInstalled(empty.Path()));
    // A refusal is a null engine together with a reason in why.
    EXPECT_EQ(OpenPocketSphinx(empty.Path(), why), nullptr);
    EXPECT_TRUE(why.Contains("not installed")) << why;
}

}  // namespace
