#pragma once

#include "platform/base/queues/Queue.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace portavo {

/// A few threads of one owner's, which run the tasks given to them in the order given. Unlike a
/// concurrent Queue, their number is bounded and the owner can wait for what it gave: for work
/// that should take a fixed share of the machine, such as writing files while more of them come.
/// A thread starts with a task, as long as there are fewer than the bound, and not before, so a
/// pool that gets little work costs few threads.
///
/// add() and waitForAll() may come from any thread but the pool's own. Tasks run side by side and
/// must not throw. The destructor waits for every task given, then ends the threads: after it, no
/// task runs any more.
class WorkerThreads {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    /// Once `queueLimit` tasks are given and not done, add() holds its caller back until half of
    /// them are: what waits stays small, and the caller is not woken for every task.
    explicit WorkerThreads(std::size_t threadCount, std::size_t queueLimit = unbounded);
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    void add(Task task);
    /// Until every task given so far is done.
    void waitForAll();

private:
    void work();

    const std::size_t m_threadCount;
    const std::size_t m_queueLimit;
    std::mutex m_lock;
    /// For the threads: a task is there, or the pool ends.
    std::condition_variable m_work;
    /// For the owner: room in the queue, or nothing left under way.
    std::condition_variable m_room;
    std::deque<Task> m_tasks;
    /// Given and not done: waiting or running.
    std::size_t m_outstanding = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace portavo
