/*
 * Feeds Power a made-up tree of battery files and checks that the machine's own battery decides
 * the power source and the charge, and that an observer hears of a change.
 */
#include "platform/system/power/Power.h"

#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

TEST(Power, FollowsTheMachinesOwnBattery) {
    const ScratchRoot root;
    const auto power = Power::createReading(root.hostPath());
    putFile("/mouse/type", "Battery\n");
    // This scope marks the battery of an attached device, so its discharging says nothing about
    // the machine.
    putFile("/mouse/scope", "Device\n");
    putFile("/mouse/status", "Discharging\n");
    EXPECT_TRUE(power->isRunningOnACPower());
    EXPECT_EQ(power->batteryCharge(), std::nullopt);

    putFile("/BAT0/type", "Battery\n");
    putFile("/BAT0/status", "Discharging\n");
    putFile("/BAT0/capacity", "57\n");
    EXPECT_FALSE(power->isRunningOnACPower());
    EXPECT_EQ(power->batteryCharge(), 57);

    const auto pluggedIn = std::make_shared<std::atomic<bool>>(false);
    const Observation observation =
        power->observePowerSource([pluggedIn](bool onACPower) { *pluggedIn = onACPower; });
    putFile("/BAT0/status", "Charging\n");
    // Steps the test's clock forward, so that the changed file is noticed without a real wait.
    Clock::advance(2s);
    EXPECT_TRUE(eventually([&] { return pluggedIn->load(); }));
}

} // namespace
} // namespace portavo::test
