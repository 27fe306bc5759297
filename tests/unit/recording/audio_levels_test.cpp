#include <thread>

#include <gtest/gtest.h>

#include "recording/audio_levels.h"

namespace {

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
