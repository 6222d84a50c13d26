/*
 * Calls a function through a queue at set times. arm() gives the Scheduler a task that only posts
 * fire() to the queue; fire() calls the function and, with a period, arms the next round. These
 * closures share ownership of the State, so it can outlive its Timer, and isActive tells a late
 * one to do nothing.
 */
#include "platform/base/queues/Timer.h"

#include "platform/base/queues/Scheduler.h"

namespace portavo {

struct Timer::State : std::enable_shared_from_this<State> {
    State(Queue queue, std::optional<Seconds> period, std::function<void()> function)
        : queue(std::move(queue)), period(period), function(std::move(function)) {}

    void arm(Clock::TimePoint time) {
        // Shares its lock with cancel(): either cancel() finds the new ticket, or this finds
        // isActive false and schedules nothing.
        std::lock_guard lock(mutex);
        if (!isActive)
            return;
        ticket = Scheduler::shared().schedule(time, [self = shared_from_this(), time] {
            self->queue.async([self, time] { self->fire(time); });
        });
    }

    void fire(Clock::TimePoint due) {
        // A timer without a period turns inactive before its call, a repeating one stays active.
        if (!(period ? isActive.load() : isActive.exchange(false)))
            return;
        const Clock::TimePoint start = Clock::now();
        function();
        // With a period of 10, a call due at 100 that starts at 103 is followed by one at 110; if
        // it starts at 125, by one at 135.
        if (period)
            arm((due + *period > start ? due : start) + *period);
    }

    void cancel() {
        std::lock_guard lock(mutex);
        isActive = false;
        Scheduler::shared().cancel(ticket);
    }

    const Queue queue;
    const std::optional<Seconds> period;
    const std::function<void()> function;
    std::atomic<bool> isActive = true;
    std::mutex mutex;
    Scheduler::Ticket ticket;
};

Timer::Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
    cancel();
    m_state = std::move(other.m_state);
    return *this;
}

Timer::~Timer() {
    cancel();
}

Timer Timer::once(Queue queue, Seconds delay, std::function<void()> function) {
    auto state = std::make_shared<State>(std::move(queue), std::nullopt, std::move(function));
    state->arm(Clock::now() + delay);
    return Timer(std::move(state));
}

Timer Timer::repeating(Queue queue, Seconds period, std::function<void()> function,
                       std::optional<Seconds> firstDelay) {
    auto state = std::make_shared<State>(std::move(queue), period, std::move(function));
    state->arm(Clock::now() + firstDelay.value_or(period));
    return Timer(std::move(state));
}

void Timer::cancel() {
    if (m_state)
        m_state->cancel();
}

bool Timer::isActive() const {
    return m_state && m_state->isActive;
}

} // namespace portavo
