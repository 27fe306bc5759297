#pragma once
// The stop-watch of a recording: milliseconds recorded, not counting the
// time spent paused. It runs on a monotonic clock, so a change of the
// system time never changes a recording's duration.
//
// Threads: Start, Pause and Resume run on the thread that drives the
// recorder (the GUI thread); ElapsedMs may be read from any thread (the
// statistics of the local web API). m_lock guards every member.
#include <chrono>
#include <functional>
#include <mutex>

class DurationClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using TimeSource = std::function<TimePoint()>;

    DurationClock();
    // Where the clock reads the time (tests step it by hand).
    void SetTimeSource(TimeSource now);

    // Starts from 0, running.
    void Start();
    void Pause();
    void Resume();
    long ElapsedMs() const;

private:
    TimePoint Now() const { return m_now ? m_now() : std::chrono::steady_clock::now(); }

    mutable std::mutex m_lock;
    TimeSource m_now;
    std::chrono::steady_clock::duration m_banked{0};  // time recorded before the last pause
    TimePoint m_runningSince{};
    bool m_running = false;
};
