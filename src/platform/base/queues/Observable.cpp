#include "platform/base/queues/Observable.h"

namespace portavo {

Observation ObserverList::add(std::shared_ptr<void> observer) {
    m_observers.with([&](auto& observers) {
        std::erase_if(observers, [](const auto& other) { return other.expired(); });
        observers.push_back(observer);
    });
    return Observation(std::move(observer));
}

void ObserverList::forEach(const std::function<void(void*)>& visit) const {
    for (const auto& weak : m_observers.get()) {
        if (const auto observer = weak.lock())
            visit(observer.get());
    }
}

} // namespace portavo
