#pragma once

#include "platform/base/Service.h"
#include "platform/base/queues/Observable.h"
#include "platform/files/Path.h"

#include <optional>

namespace portavo {

/// The machine's power supply. It is only ever read. Thread-safe.
class Power : public Service<Power> {
public:
    static std::shared_ptr<Power> createDefault();
    /// Reads the supplies from a folder laid out like Linux's "/sys/class/power_supply".
    static std::shared_ptr<Power> createReading(HostPath supplies);

    /// True for a machine without a battery.
    virtual bool isRunningOnACPower() const = 0;
    /// In percent; none without a battery.
    virtual std::optional<int> batteryCharge() const = 0;
    /// The observer is called on the main queue when isRunningOnACPower() has changed.
    virtual Observation observePowerSource(std::function<void(bool onACPower)> observer) const = 0;
};

} // namespace portavo
