#pragma once

#include "platform/base/queues/Queue.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace portavo {

/// The one thread behind everything that happens at a time of the Clock. Private to this folder.
class Scheduler {
public:
    using Ticket = std::pair<Clock::TimePoint, std::uint64_t>;

    static Scheduler& shared();

    Clock::TimePoint now() const;
    Seconds offset() const { return m_offset; }
    void advance(Seconds duration);

    /// The task runs on the scheduler's thread and must not block.
    Ticket schedule(Clock::TimePoint time, Task task);
    /// Does not wait for a task that has begun.
    void cancel(const Ticket& ticket);

private:
    Scheduler() = default;
    [[noreturn]] void run();

    std::atomic<Seconds> m_offset{0s};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Ticket, Task> m_tasks;
    std::uint64_t m_ticketsIssued = 0;
};

/// Calls `wake` once the limit has passed, unless the deadline is gone by then. `wake` may run
/// just after that, so it must own what it touches.
class Deadline {
public:
    /// Without a limit it never passes.
    Deadline(std::optional<Seconds> limit, Task wake);
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline();

    bool hasPassed() const { return m_ticket && Clock::now() >= m_ticket->first; }

private:
    std::optional<Scheduler::Ticket> m_ticket;
};

} // namespace portavo
