#pragma once
// SerialWorker: one thread that runs the jobs handed to it one at a time, in
// the order they came. The web API's server gives it the requests that wait
// for the online service, so that it can go on answering the others.
//
// Threads: Add and Stop from any thread. The jobs run on the worker's own
// thread, started by the first Add. m_lock guards m_jobs, m_stopped and the
// start of m_thread, which no longer changes once m_stopped is set.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialWorker {
public:
    using Job = std::function<void()>;

    SerialWorker() = default;
    ~SerialWorker() { Stop(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues job; false (and the job dropped) once stopped.
    bool Add(Job job);
    // Waits for the job that runs (it is not interrupted: it ends on its
    // own terms), drops the jobs that have not started and ends the thread.
    // Every later Add is refused.
    void Stop();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_stopped = false;
    std::thread m_thread;
};
