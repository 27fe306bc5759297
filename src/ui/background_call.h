#pragma once
// One piece of work run off the GUI thread (a request to the online service
// that must not freeze the windows), whose result is handed back on the GUI
// thread to the handler that asked for it.
//
// Threads: Start, IsRunning and the destructor on the GUI thread. The work
// runs on the call's own thread and touches no window; its result reaches
// `then` through the target's CallAfter, so it is dropped with the target's
// pending events if the target goes first. The owner keeps the call as a
// member of the target: the destructor waits for the work, so nothing is
// queued to a target that is being destroyed.
#include <functional>
#include <thread>

#include <wx/event.h>

class BackgroundCall {
public:
    BackgroundCall() = default;
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // Runs work on a thread of its own, then `then` with its result on the
    // GUI thread. False (nothing started) while an earlier call runs.
    bool Start(wxEvtHandler& target, std::function<int()> work, std::function<void(int)> then);
    // From Start until just before `then` runs.
    bool IsRunning() const { return m_running; }

private:
    std::thread m_thread;
    bool m_running = false;  // GUI thread only
};
