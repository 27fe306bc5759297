/*
 * Keeps for each kind the time of its last line and counts the refusals that follow within a
 * second. The count is written by the next refusal after that second or by Flush, whichever comes
 * first.
 */
#include "webapi/refusal_log.h"

#include <wx/log.h>

namespace webapi {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);

}  // namespace

void RefusalLog::Refused(const std::string& kind, const wxString& text, Clock::time_point now)
{
    Kind& k = m_kinds[kind];
    // Refusals at 0.0, 0.3, 0.6 and 1.2 s log the first, count two, then write the summary and the
    // fourth.
    if (k.logged != Clock::time_point{} && now - k.logged < kInterval) {
        ++k.counted;
        k.last = text;
        return;
    }
    if (k.counted > 0)
        Summarise(k, now);
    wxLogError("%s", text);
    k.logged = now;
}

void RefusalLog::Flush(Clock::time_point now)
{
    for (auto& [name, kind] : m_kinds)
        if (kind.counted > 0 && now - kind.logged >= kInterval)
            Summarise(kind, now);
}

void RefusalLog::Summarise(Kind& kind, Clock::time_point now)
{
    wxLogError("%s (%u refused like it since the last line)", kind.last, kind.counted);
    kind.counted = 0;
    kind.logged = now;
}

}  // namespace webapi
