/*
 * Runs one job at a time on a worker thread and joins it on the GUI thread before its result is
 * handed on.
 */
#include "ui/background_call.h"

BackgroundCall::~BackgroundCall()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool BackgroundCall::Start(wxEvtHandler& target, std::function<int()> work, std::function<void(int)> then)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_thread = std::thread([this, &target, work = std::move(work), then = std::move(then)] {
        const int result = work();
        // Queued under the toolkit's lock; the thread ends right after.
        target.CallAfter([this, then, result] {
            if (m_thread.joinable())
                m_thread.join();
            // Cleared before `then` runs, so that it may start the next call itself.
            m_running = false;
            then(result);
        });
    });
    return true;
}
