#pragma once

#include "platform/base/Guarded.h"

#include <functional>
#include <memory>
#include <mutex>

namespace portavo {

namespace service_detail {
/// Notes how to bring back the real instance of an interface that a test replaced.
void noteReplaced(std::function<void()> restore);
} // namespace service_detail

/// For tests, which run one after another in one process: brings back the real service of every
/// interface that was replaced.
void restoreReplacedServices();

/// Gives an interface its process-wide instance:
///
///     class Power : public Service<Power> {
///     public:
///         static std::shared_ptr<Power> createDefault();
///         virtual bool isOnBattery() const = 0;
///     };
///
///     Power::shared()->isOnBattery();
template <typename Interface>
class Service {
public:
    virtual ~Service() = default;

    static std::shared_ptr<Interface> shared() {
        return instance().with([](std::shared_ptr<Interface>& service) {
            if (!service)
                service = Interface::createDefault();
            return service;
        });
    }

    /// For tests. Null brings back the real service.
    static void replace(std::shared_ptr<Interface> service) {
        static std::once_flag noted;
        std::call_once(noted, [] { service_detail::noteReplaced([] { replace(nullptr); }); });
        instance().set(std::move(service));
    }

private:
    // Only the interface derives from its own Service.
    Service() = default;
    friend Interface;

    static Guarded<std::shared_ptr<Interface>>& instance() {
        static auto& guarded = *new Guarded<std::shared_ptr<Interface>>;
        return guarded;
    }
};

} // namespace portavo
