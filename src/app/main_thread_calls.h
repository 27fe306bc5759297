#pragma once
// Work that must run on the main (GUI) thread, asked for by any thread that
// waits for it: on the main thread it runs at once; elsewhere it is queued to
// the application (CallAfter) and the caller blocks until it has run. The
// owner releases the waiting callers before it waits for their threads (at
// exit), so neither waits for the other.
//
// Threads: Run from any thread; CancelWaiting and Shutdown on the main
// thread. m_lock guards m_shutDown and m_waiting; each call has its own lock
// for its state. No lock is held while the work runs.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MainThreadCalls {
public:
    // Runs work on the main thread. The work may refer to the caller's
    // variables: it runs only while the caller waits. False when it did not
    // run (no application, shut down, or released before it started).
    bool Run(const std::function<void()>& work);
    // Releases every caller whose work has not started yet.
    void CancelWaiting();
    // CancelWaiting; every later Run returns false at once.
    void Shutdown();
    bool IsShutDown() const;

private:
    class Call;
    mutable std::mutex m_lock;
    bool m_shutDown = false;
    std::vector<std::shared_ptr<Call>> m_waiting;
};
