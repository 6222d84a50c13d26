/*
 * Runs tasks on a bounded set of threads. add() queues a task, and work(), the loop of each
 * thread, runs it and counts it done. m_outstanding covers waiting and running tasks alike, and
 * add() and waitForAll() wait for it to fall.
 */
#include "platform/base/queues/WorkerThreads.h"

namespace portavo {

WorkerThreads::WorkerThreads(std::size_t threadCount, std::size_t queueLimit)
    : m_threadCount(threadCount), m_queueLimit(queueLimit) {}

WorkerThreads::~WorkerThreads() {
    waitForAll();
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void WorkerThreads::add(Task task) {
    std::unique_lock lock(m_lock);
    if (m_threads.size() < m_threadCount)
        m_threads.emplace_back([this] { work(); });
    // With a limit of 8, a caller that finds 8 outstanding waits until 4 are left.
    if (m_outstanding >= m_queueLimit)
        m_room.wait(lock, [&] { return m_outstanding <= m_queueLimit / 2; });
    ++m_outstanding;
    m_tasks.push_back(std::move(task));
    m_work.notify_one();
}

void WorkerThreads::waitForAll() {
    std::unique_lock lock(m_lock);
    m_room.wait(lock, [&] { return m_outstanding == 0; });
}

void WorkerThreads::work() {
    std::unique_lock lock(m_lock);
    while (true) {
        m_work.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        // Destroys the task's captures before it counts as done, so they are gone when
        // waitForAll() returns.
        std::exchange(task, nullptr)();
        lock.lock();
        --m_outstanding;
        if (m_outstanding == 0 || m_outstanding == m_queueLimit / 2)
            m_room.notify_all();
    }
}

} // namespace portavo
