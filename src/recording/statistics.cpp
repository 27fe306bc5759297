/*
 * Turns pairs of processor time readings into a busy share and formats it with a recording's
 * counters.
 */
#include "recording/statistics.h"

#include <charconv>

namespace recording {

double ProcessorLoad::Next(const platform::ProcessorTimes& now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint64_t total = now.total - m_previous.total;
    const uint64_t idle = now.idle - m_previous.idle;
    // Replaced under the same lock, so the next call measures from here.
    m_previous = now;
    if (total == 0)
        return 1.0;
    // With 400 units passed, 300 of them idle, the load is 0.25.
    return 1.0 - double(idle) / double(total);
}

wxString FormatStatistics(long seconds, double load, const EngineCounters& counters)
{
    // "%f" would follow the locale's decimal separator; a comma there
    // would break the object text.
    char fixed[64];
    const auto written = std::to_chars(fixed, fixed + sizeof fixed, load, std::chars_format::fixed, 6);
    // to_chars writes no terminating zero; written.ptr marks the end.
    const wxString loadText(fixed, written.ptr);
    return wxString::Format("'du':%ld, 'cl':%s, 'bs':%llu, 'br':%llu, 'bq':%llu, 'be':%llu, 'w':'None'", seconds,
                            loadText, (unsigned long long)counters.inBytes, (unsigned long long)counters.outBytes,
                            (unsigned long long)counters.queued, (unsigned long long)counters.encoded);
}

}  // namespace recording
