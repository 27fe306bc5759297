/*
 * Adds up the stretches between Start or Resume and Pause; the open stretch is measured at each
 * read, so no timer runs.
 */
#include "recording/duration_clock.h"

DurationClock::DurationClock() = default;

void DurationClock::SetTimeSource(TimeSource now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_now = std::move(now);
}

void DurationClock::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_banked = {};
    m_runningSince = Now();
    m_running = true;
}

void DurationClock::Pause()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running)
        return;
    m_banked += Now() - m_runningSince;
    m_running = false;
}

void DurationClock::Resume()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Moving m_runningSince while running would lose the time since the last start.
    if (m_running)
        return;
    m_runningSince = Now();
    m_running = true;
}

long DurationClock::ElapsedMs() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto total = m_banked;
    if (m_running)
        total += Now() - m_runningSince;
    // With 5000 ms banked and 1200.9 ms running this gives 6200.
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(total).count());
}
