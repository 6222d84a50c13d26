#pragma once

#include "platform/base/queues/Clock.h"

#include <memory>

namespace portavo {

/// A counting semaphore on the Clock. Copies name the same semaphore, so a closure that may
/// outlive the waiter captures it by value.
class Semaphore {
public:
    explicit Semaphore(long count = 0);

    void signal() const;
    void wait() const;
    /// False if the time ran out.
    bool waitFor(Seconds limit) const;

    /// As wait() and waitFor(), but the main thread runs the main queue meanwhile.
    bool waitRunningMainQueue(std::optional<Seconds> limit = {}) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// A flag to wait for: once set it releases every waiter, present and future, until it is reset.
/// Copies name the same event.
class Event {
public:
    Event();

    void set() const;
    void reset() const;
    bool isSet() const;

    void wait() const;
    /// False if the time ran out.
    bool waitFor(Seconds limit) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace portavo
