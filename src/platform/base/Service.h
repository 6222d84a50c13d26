#pragma once

#include "platform/base/Guarded.h"

#include <memory>

namespace portavo {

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
    static void replace(std::shared_ptr<Interface> service) { instance().set(std::move(service)); }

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
