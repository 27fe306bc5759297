/*
 * Add queues a job under the lock and starts the thread on first use; Run takes one job at a time
 * and runs it unlocked, so a job may itself call Add. Stop raises the flag, empties the queue and
 * joins.
 */
#include "webapi/serial_worker.h"

#include <utility>

bool SerialWorker::Add(Job job)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped)
        return false;
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    m_changed.notify_one();
    return true;
}

void SerialWorker::Stop()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        dropped.swap(m_jobs);
        m_changed.notify_one();
    }
    // A job must not call Stop, as the thread would then join itself.
    if (m_thread.joinable())
        m_thread.join();
    // The dropped jobs are destroyed here, outside the lock.
}

void SerialWorker::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
            if (m_stopped)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
