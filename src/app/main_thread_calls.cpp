#include "app/main_thread_calls.h"

#include <algorithm>
#include <condition_variable>

#include <wx/app.h>
#include <wx/thread.h>

// One piece of work handed to the main thread: queued, then running or
// cancelled, then finished. The waiting caller and the main thread share it.
class MainThreadCalls::Call {
public:
    // The main thread takes the call; false when it was cancelled first.
    bool Start()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_state != State::Queued)
            return false;
        m_state = State::Running;
        return true;
    }
    void Finish() { SetState(State::Finished); }
    // Only work that has not started can be cancelled.
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_state == State::Queued) {
            m_state = State::Cancelled;
            m_changed.notify_all();
        }
    }
    // Blocks until finished or cancelled; true when the work ran.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_state == State::Finished || m_state == State::Cancelled; });
        return m_state == State::Finished;
    }

private:
    enum class State { Queued, Running, Finished, Cancelled };
    void SetState(State state)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = state;
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Queued;
};

bool MainThreadCalls::Run(const std::function<void()>& work)
{
    auto call = std::make_shared<Call>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_shutDown || !wxTheApp)
            return false;
        if (!wxThread::IsMain())
            m_waiting.push_back(call);
    }
    if (wxThread::IsMain()) {
        work();
        return true;
    }
    wxTheApp->CallAfter([call, work] {
        if (!call->Start())
            return;
        work();
        call->Finish();
    });
    const bool ran = call->Wait();
    std::lock_guard<std::mutex> lock(m_lock);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), call), m_waiting.end());
    return ran;
}

void MainThreadCalls::CancelWaiting()
{
    std::vector<std::shared_ptr<Call>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        waiting = m_waiting;
    }
    for (const std::shared_ptr<Call>& call : waiting)
        call->Cancel();
}

void MainThreadCalls::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shutDown = true;
    }
    CancelWaiting();
}

bool MainThreadCalls::IsShutDown() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shutDown;
}
