// The refusals' lines: the first of a kind at once, the rest of its second
// summed up in one line when the second is over.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "webapi/refusal_log.h"

using webapi::RefusalLog;

TEST(RefusalLogTest, CountsWhatASecondHoldsInOneLine)
{
    testsupport::CapturedLog log;
    RefusalLog refusals;
    const RefusalLog::Clock::time_point start{std::chrono::hours(1)};
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    const struct {
        int ms;
        const char* kind;  // null: a flush
        const char* text;
    } steps[] = {
        {0, "invalid host", "invalid host a"},
        {10, "invalid host", "invalid host b"},
        {20, "invalid access key", "invalid access key"},  // another kind: at once
        {500, "invalid host", "invalid host c"},
        {900, nullptr, nullptr},                            // not a second yet
        {1000, nullptr, nullptr},                           // "c" stands for two
        {1500, "invalid host", "invalid host d"},           // within the summary's second
        {2600, "invalid host", "invalid host e"},           // sums up "d", then logs "e"
    };
    for (const auto& step : steps) {
        if (step.kind)
            refusals.Refused(step.kind, step.text, at(step.ms));
        else
            refusals.Flush(at(step.ms));
    }
    std::vector<wxString> lines;
    for (const auto& line : log.Lines())
        lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<wxString>{
                         "invalid host a",
                         "invalid access key",
                         "invalid host c (2 refused like it since the last line)",
                         "invalid host d (1 refused like it since the last line)",
                         "invalid host e",
                     }));
}
