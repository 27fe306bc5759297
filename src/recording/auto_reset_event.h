#pragma once
// An event that one thread signals and another waits for with a timeout;
// a wait that sees it signalled resets it. Any thread may call either.
#include <chrono>
#include <condition_variable>
#include <mutex>

class AutoResetEvent {
public:
    void Signal()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_signalled = true;
        m_changed.notify_all();
    }

    // True when the event was signalled within timeoutMs (it is reset).
    bool WaitFor(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; }))
            return false;
        m_signalled = false;
        return true;
    }

private:
    std::mutex m_lock;  // guards m_signalled
    std::condition_variable m_changed;
    bool m_signalled = false;
};
