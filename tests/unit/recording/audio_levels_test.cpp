#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/audio_levels.h"
#include "recording/audio_thread.h"

namespace {

// One 10 ms block (160 samples, little-endian) of what make gives per sample.
template <typename Make>
std::vector<uint8_t> Block(Make make)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 160; ++i) {
        const uint16_t sample = uint16_t(int16_t(make(i)));
        bytes.push_back(uint8_t(sample & 0xFF));
        bytes.push_back(uint8_t(sample >> 8));
    }
    return bytes;
}

double FromDbfs(double dbfs)
{
    return 32767.0 * std::pow(10.0, dbfs / 20.0);
}

// A block's level is its loudest sample, not how much its bytes vary: a
// loud tone reads high (its low bytes alone look like noise), faint noise
// reads empty, and a sample's sign does not matter.
TEST(LevelPeakTest, TheLevelFollowsTheLoudestSample)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> faint(-FromDbfs(-44), FromDbfs(-44));
    const double pi = std::acos(-1.0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int level;
    } const cases[] = {
        {"silence", Block([](int) { return 0; }), 0},
        {"noise at -44 dBFS", Block([&](int) { return std::lround(faint(random)); }), 0},
        {"1000 Hz at -11 dBFS", Block([&](int i) { return std::lround(FromDbfs(-11) * std::sin(2 * pi * 1000 * i / 16000)); }),
         36},
        {"the lowest sample", Block([](int i) { return i == 80 ? -32768 : 0; }), 128},
        {"the highest sample", Block([](int i) { return i == 3 ? 32767 : 0; }), 127},
        {"a quiet hum of 255", Block([](int i) { return i % 2 ? 255 : -255; }), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LevelPeak(c.bytes.data(), c.bytes.size()), c.level);
    }
    // A receive that ends inside a sample leaves that half out.
    const std::vector<uint8_t> halfSample = {0x00, 0x00, 0x80};
    EXPECT_EQ(LevelPeak(halfSample.data(), halfSample.size()), 0);
}

// Each take gives the loudest block noted since the previous take, per
// side, and starts a new window: a loud block followed by quiet ones is not
// lost between two reads of the meters.
TEST(AudioLevelsTest, ATakeGivesTheLoudestBlockSinceTheLastTake)
{
    AudioLevels levels;
    for (int peak : {3, 90, 128, 40})
        levels.Note(AudioLevels::kSpeaker, peak);
    levels.Note(AudioLevels::kMicrophone, 12);
    EXPECT_EQ(levels.Take(AudioLevels::kSpeaker), 128);
    EXPECT_EQ(levels.Take(AudioLevels::kSpeaker), 0);
    EXPECT_EQ(levels.Take(AudioLevels::kMicrophone), 12);
    levels.Note(AudioLevels::kSpeaker, 7);
    EXPECT_EQ(levels.Take(AudioLevels::kSpeaker), 7);
}

// The audio thread notes while the GUI thread takes: over the whole run the
// loudest block is taken exactly once, whenever it came.
TEST(AudioLevelsTest, TheLoudestBlockIsTakenOnceWhileNotesAndTakesRace)
{
    AudioLevels levels;
    std::thread audio([&] {
        for (int i = 0; i < 200000; ++i)
            levels.Note(AudioLevels::kMicrophone, i == 123457 ? 128 : i % 100);
    });
    int loudest = 0, loudTakes = 0;
    for (int i = 0; i < 20000; ++i) {
        const int taken = levels.Take(AudioLevels::kMicrophone);
        loudest = std::max(loudest, taken);
        loudTakes += taken == 128;
    }
    audio.join();
    const int last = levels.Take(AudioLevels::kMicrophone);
    EXPECT_EQ(std::max(loudest, last), 128);
    EXPECT_EQ(loudTakes + (last == 128), 1);
}

}  // namespace
