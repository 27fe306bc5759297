// The pieces of the recorder's statistics: the processor times read from
// the kernel's file, the load between two readings, and the text.
#include <clocale>

#include <gtest/gtest.h>

#include "recording/statistics.h"
#include "support/test_support.h"

using platform::ProcessorTimes;

TEST(ProcessorTimesTest, SumsTheFirstLineAndCountsIowaitAsIdle)
{
    testsupport::TempDir dir;
    const wxString stat = dir / "stat";
    // user nice system idle iowait irq softirq steal guest guest_nice
    testsupport::WriteFile(stat, "cpu  100 5 50 1000 20 3 2 0 40 0\ncpu0 50 2 25 500 10 1 1 0 20 0\n");
    const ProcessorTimes times = platform::ReadProcessorTimes(stat.fn_str());
    EXPECT_EQ(times.total, 1180u);
    EXPECT_EQ(times.idle, 1020u);

    const ProcessorTimes none = platform::ReadProcessorTimes((dir / "missing").fn_str());
    EXPECT_EQ(none.total, 0u);
    EXPECT_EQ(none.idle, 0u);
    EXPECT_GT(platform::ReadProcessorTimes().total, 0u) << "this machine's /proc/stat";
}

TEST(ProcessorLoadTest, IsTheBusyShareSinceThePreviousReading)
{
    recording::ProcessorLoad load;
    const struct {
        ProcessorTimes now;
        double load;
    } readings[] = {
        {{1000, 750}, 0.25},  // the first: since boot
        {{1400, 850}, 0.75},  // 400 ticks, 100 idle
        {{1400, 850}, 1.0},   // no time passed
        {{1500, 950}, 0.0},   // all idle
    };
    for (const auto& r : readings)
        EXPECT_DOUBLE_EQ(load.Next(r.now), r.load) << r.now.total;
}

TEST(StatisticsTextTest, HasEveryMemberAndAPointInEveryLocale)
{
    const recording::EngineCounters counters{96000, 95680, 640, 5000000000ULL};
    const wxString expected =
        "'du':12, 'cl':0.153000, 'bs':96000, 'br':95680, 'bq':640, 'be':5000000000, 'w':'None'";
    EXPECT_EQ(recording::FormatStatistics(12, 0.153, counters), expected);
    // A locale whose decimal separator is a comma (the dependency script
    // makes one) must not reach the text.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    const wxString inGerman = recording::FormatStatistics(12, 0.153, counters);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(inGerman, expected);
}
