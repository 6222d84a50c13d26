#pragma once

#include "platform/base/queues/Queue.h"

#include <functional>
#include <memory>

namespace portavo {

/// Calls a function on a queue when its time has come, until the timer is cancelled, replaced or
/// destroyed. Cancelling does not wait for a call that has begun; the function may itself cancel.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer();

    [[nodiscard]] static Timer once(Queue queue, Seconds delay, std::function<void()> function);
    /// Calls never overlap, and those missed meanwhile are dropped. The first comes after
    /// `firstDelay`, or else after one period.
    [[nodiscard]] static Timer repeating(Queue queue, Seconds period,
                                         std::function<void()> function,
                                         std::optional<Seconds> firstDelay = {});

    void cancel();
    /// Whether a call is still to come.
    bool isActive() const;

private:
    struct State;
    explicit Timer(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace portavo
