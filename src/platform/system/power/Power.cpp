#include "platform/system/power/Power.h"

#include "platform/base/queues/Timer.h"
#include "platform/base/text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace portavo {

namespace {

constexpr Seconds pollingPeriod = 2s;

struct Battery {
    bool isDischarging = false;
    int charge = 0;
};

std::string firstLineOf(const std::filesystem::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

/// The battery of the machine itself, as opposed to that of a mouse or a keyboard.
std::optional<Battery> findBattery(const HostPath& supplies) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(supplies.bytes, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::filesystem::path& supply = entry->path();
        if (firstLineOf(supply / "type") != "Battery" || firstLineOf(supply / "scope") == "Device")
            continue;
        return Battery{
            .isDischarging = firstLineOf(supply / "status") == "Discharging",
            .charge = static_cast<int>(std::clamp<std::int64_t>(
                text::leadingInteger(firstLineOf(supply / "capacity")), 0, 100)),
        };
    }
    return std::nullopt;
}

bool isOnACPower(const HostPath& supplies) {
    const auto battery = findBattery(supplies);
    return !battery || !battery->isDischarging;
}

class LinuxPower final : public Power {
public:
    explicit LinuxPower(HostPath supplies) : m_supplies(std::move(supplies)) {}

    bool isRunningOnACPower() const override { return isOnACPower(m_supplies); }

    std::optional<int> batteryCharge() const override {
        const auto battery = findBattery(m_supplies);
        return battery ? std::optional(battery->charge) : std::nullopt;
    }

    // These files send no notifications.
    Observation observePowerSource(std::function<void(bool)> observer) const override {
        auto poll = [supplies = m_supplies, observer = std::move(observer),
                     last = isRunningOnACPower()]() mutable {
            const bool now = isOnACPower(supplies);
            if (std::exchange(last, now) != now)
                observer(now);
        };
        return Observation(
            std::make_shared<Timer>(Timer::repeating(Queue::main(), pollingPeriod, poll)));
    }

private:
    const HostPath m_supplies;
};

} // namespace

std::shared_ptr<Power> Power::createDefault() {
    return createReading(HostPath("/sys/class/power_supply"));
}

std::shared_ptr<Power> Power::createReading(HostPath supplies) {
    return std::make_shared<LinuxPower>(std::move(supplies));
}

} // namespace portavo
