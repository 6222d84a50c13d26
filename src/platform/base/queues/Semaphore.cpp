#include "platform/base/queues/Semaphore.h"

#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Scheduler.h"

namespace portavo {
namespace {

struct Monitor {
    std::mutex mutex;
    std::condition_variable changed;

    void change(auto&& edit) {
        std::lock_guard lock(mutex);
        edit();
        changed.notify_all();
    }
};

/// Asks `take`, under the lock, until it succeeds or the time is up.
bool await(const std::shared_ptr<Monitor>& monitor, std::optional<Seconds> limit, auto take) {
    const Deadline deadline(limit, [monitor] { monitor->change([] {}); });
    std::unique_lock lock(monitor->mutex);
    while (!take()) {
        if (deadline.hasPassed())
            return false;
        monitor->changed.wait(lock);
    }
    return true;
}

} // namespace

struct Semaphore::State : Monitor {
    long count = 0;

    bool take() {
        if (count == 0)
            return false;
        --count;
        return true;
    }
};

Semaphore::Semaphore(long count) : m_state(std::make_shared<State>()) {
    m_state->count = count;
}

void Semaphore::signal() const {
    const auto state = m_state; // The waiter may destroy this object as soon as it wakes.
    state->change([&] { ++state->count; });
    MainQueue::wake();
}

void Semaphore::wait() const {
    await(m_state, std::nullopt, [&] { return m_state->take(); });
}

bool Semaphore::waitFor(Seconds limit) const {
    return await(m_state, limit, [&] { return m_state->take(); });
}

bool Semaphore::waitRunningMainQueue(std::optional<Seconds> limit) const {
    if (!MainQueue::isMainThread())
        return await(m_state, limit, [&] { return m_state->take(); });
    const auto tryTake = [&] {
        std::lock_guard lock(m_state->mutex);
        return m_state->take();
    };
    return MainQueue::runUntil(tryTake, limit);
}

struct Event::State : Monitor {
    bool isSet = false;
    /// Lets a waiter see a set() that a reset() has already undone.
    std::uint64_t timesSet = 0;

    auto wasSetFromNowOn() {
        std::lock_guard lock(mutex);
        return [this, before = timesSet] { return isSet || timesSet != before; };
    }
};

Event::Event() : m_state(std::make_shared<State>()) {}

void Event::set() const {
    const auto state = m_state; // A waiter may destroy this object as soon as it wakes.
    state->change([&] {
        state->isSet = true;
        ++state->timesSet;
    });
}

void Event::reset() const {
    m_state->change([&] { m_state->isSet = false; });
}

bool Event::isSet() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->isSet;
}

void Event::wait() const {
    await(m_state, std::nullopt, m_state->wasSetFromNowOn());
}

bool Event::waitFor(Seconds limit) const {
    return await(m_state, limit, m_state->wasSetFromNowOn());
}

} // namespace portavo
