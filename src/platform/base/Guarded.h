#pragma once

#include <mutex>
#include <utility>

namespace portavo {

/// A value that can be reached only under its own lock.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    /// The old value is destroyed outside the lock.
    void set(T value) { exchange(std::move(value)); }

    T exchange(T value) {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

    /// Calls the function with the value, under the lock, and passes on a copy of its result.
    template <typename Function>
    auto with(Function&& function) {
        std::lock_guard lock(m_mutex);
        return function(m_value);
    }

    template <typename Function>
    auto with(Function&& function) const {
        std::lock_guard lock(m_mutex);
        return function(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace portavo
