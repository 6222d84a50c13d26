/*
 * Keeps timed tasks in a map ordered by due time and runs them one after another on a single
 * detached thread, which sleeps until the first is due. Scheduling a new first task or advancing
 * the clock wakes that thread early. A Deadline is a ticket that its destructor cancels.
 */
#include "platform/base/queues/Scheduler.h"

#include <thread>

namespace portavo {

Scheduler& Scheduler::shared() {
    static auto& scheduler = *new Scheduler;
    return scheduler;
}

Clock::TimePoint Scheduler::now() const {
    return std::chrono::steady_clock::now() + offset();
}

void Scheduler::advance(Seconds duration) {
    std::lock_guard lock(m_mutex);
    m_offset = offset() + duration;
    m_changed.notify_one();
}

Scheduler::Ticket Scheduler::schedule(Clock::TimePoint time, Task task) {
    std::lock_guard lock(m_mutex);
    if (m_ticketsIssued == 0)
        std::thread([this] { run(); }).detach();
    // The count keeps tickets for the same time distinct and in the order they were issued.
    const Ticket ticket(time, ++m_ticketsIssued);
    m_tasks.emplace(ticket, std::move(task));
    if (m_tasks.begin()->first == ticket)
        m_changed.notify_one();
    return ticket;
}

void Scheduler::cancel(const Ticket& ticket) {
    std::unique_lock lock(m_mutex);
    const auto canceled = m_tasks.extract(ticket);
    lock.unlock(); // What the task holds may cancel other tasks as it goes.
}

void Scheduler::run() {
    constexpr Seconds longestWait = 1h;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Seconds left = m_tasks.empty() ? longestWait : m_tasks.begin()->first.first - now();
        if (left > 0s) {
            m_changed.wait_for(lock, std::min(left, longestWait));
            continue;
        }
        Task task = std::move(m_tasks.extract(m_tasks.begin()).mapped());
        lock.unlock();
        // The callable is destroyed within this statement, while the lock is free: its captures
        // may call cancel(), which takes the lock.
        std::exchange(task, nullptr)();
        lock.lock();
    }
}

Deadline::Deadline(std::optional<Seconds> limit, Task wake) {
    if (limit)
        m_ticket = Scheduler::shared().schedule(Clock::now() + *limit, std::move(wake));
}

Deadline::~Deadline() {
    if (m_ticket)
        Scheduler::shared().cancel(*m_ticket);
}

} // namespace portavo
