#pragma once

#include "platform/base/Guarded.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace portavo {

/// Keeps an observer registered for as long as it lives. It may outlive what it observes.
///
/// Ending it does not wait for a call that has begun on another thread, so an observer that can
/// be called from other threads holds its object through weakly().
class [[nodiscard]] Observation {
public:
    Observation() = default;
    explicit Observation(std::shared_ptr<void> observer) : m_observer(std::move(observer)) {}
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept = default;

    void end() { m_observer.reset(); }
    bool isActive() const { return m_observer != nullptr; }

private:
    std::shared_ptr<void> m_observer;
};

/// The part of a Signal that does not depend on its arguments.
class ObserverList {
public:
    Observation add(std::shared_ptr<void> observer);
    void forEach(const std::function<void(void* observer)>& visit) const;

private:
    Guarded<std::vector<std::weak_ptr<void>>> m_observers;
};

/// Something that happens. Observers are called in the order they came, on the announcing thread
/// and with no lock held, so they may observe, end observations and announce in their turn.
template <typename... Arguments>
class Signal {
public:
    using Observer = std::function<void(const Arguments&...)>;

    Observation observe(Observer observer) const {
        return m_observers.add(std::make_shared<Observer>(std::move(observer)));
    }

    void announce(const Arguments&... arguments) const {
        m_observers.forEach(
            [&](void* observer) { (*static_cast<Observer*>(observer))(arguments...); });
    }

private:
    mutable ObserverList m_observers;
};

/// A thread-safe property that tells its observers of every store, also of an unchanged value.
/// A const reference to one can be read and observed, but not set.
template <typename T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T value) : m_value(std::move(value)) {}

    T get() const { return m_value.get(); }

    void set(const T& value) {
        m_value.set(value);
        m_stored.announce(value);
    }

    Observation observe(std::function<void(const T&)> observer) const {
        return m_stored.observe(std::move(observer));
    }

    /// Also calls the observer at once, with the present value.
    Observation observeNow(const std::function<void(const T&)>& observer) const {
        Observation observation = observe(observer);
        observer(get());
        return observation;
    }

private:
    Guarded<T> m_value;
    Signal<T> m_stored;
};

} // namespace portavo
