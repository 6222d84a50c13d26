#include "engine/report/PVUsageTracing.h"
#include "networking/PVNWirelessController.h"
#include "sources/network/PVWirelessController.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

/// A radio that can host an access point, on the channels it is given.
class FakeRadio : public PVNWirelessController {
public:
    std::optional<std::string> appropriateWirelessSoftAPInterface() const override {
        return "wlan0";
    }
    std::vector<int> supportedChannelsForInterface(const std::string&) const override {
        return channels;
    }
    Result<void> startAccessPointWithName(const std::string&, const std::string&,
                                          const std::vector<int>& on) override {
        startedOn = on;
        m_hostingAP.set(true);
        return {};
    }
    void stopAccessPoint() override {
        ++stops;
        m_hostingAP.set(false);
    }

    std::vector<int> channels{1, 6, 11};
    std::optional<std::vector<int>> startedOn;
    std::atomic<int> stops = 0;
};

/// A source on the shared Wi-Fi that leaves it when its link is closed, and comes back on the
/// access point once `joins` is set.
class FakeSource : public PVWirelessSwitchSource {
public:
    std::uint64_t protocolVersion() const override { return version; }
    std::optional<PVNWirelessInfo> wirelessInfo() override {
        ++actions;
        return info;
    }
    std::optional<bool> offerAccessPoint(const std::string& ssid,
                                         const std::string& password) override {
        ++actions;
        offered = !ssid.empty() && !password.empty();
        return accepts;
    }
    void closeActiveConnection() override { onWiFi = false; }
    PVConnectionMethod effectiveConnectionMethod() const override {
        return onWiFi ? PVConnectionMethod::WiFi : PVConnectionMethod::None;
    }
    bool hasSWAPConnection() const override { return joins; }
    void attemptingWirelessSwitch(bool attempting) override {
        (attempting ? announcedStart : announcedEnd) = true;
    }

    std::uint64_t version = 4;
    std::optional<PVNWirelessInfo> info =
        PVNWirelessInfo{.swapProcess = 2, .supportedChannels = {6}};
    std::optional<bool> accepts = true;
    std::atomic<bool> onWiFi = true;
    std::atomic<bool> joins = false;
    std::atomic<int> actions = 0;
    bool offered = false;
    bool announcedStart = false;
    bool announcedEnd = false;
};

class WirelessSwitch : public ::testing::Test {
protected:
    WirelessSwitch() { PVNWirelessController::replace(radio); }
    ~WirelessSwitch() override { PVNWirelessController::replace(nullptr); }

    std::int64_t codeOf(const Result<void>& result) const {
        return result ? 0 : result.error().code();
    }

    std::shared_ptr<FakeRadio> radio = std::make_shared<FakeRadio>();
    FakeSource source;
    PVWirelessController controller;
};

TEST_F(WirelessSwitch, RefusalsEndTheAttemptWithTheirCode) {
    const struct {
        const char* name;
        std::function<void(FakeSource&, FakeRadio&)> setUp;
        std::int64_t code;
        bool started;
    } cases[] = {
        {"version 1", [](FakeSource& s, FakeRadio&) { s.version = 1; }, 300, false},
        {"not sent", [](FakeSource& s, FakeRadio&) { s.info.reset(); }, 301, false},
        {"unknown", [](FakeSource& s, FakeRadio&) { s.info->swapProcess = 0; }, 1, false},
        {"unsupported", [](FakeSource& s, FakeRadio&) { s.info->swapProcess = 1; }, 300, false},
        {"no common channel", [](FakeSource&, FakeRadio& r) { r.channels = {1, 11}; }, 302, false},
        {"refused", [](FakeSource& s, FakeRadio&) { s.accepts = false; }, 304, false},
        {"offer not sent", [](FakeSource& s, FakeRadio&) { s.accepts.reset(); }, 301, false},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        FakeSource fresh;
        auto radioHere = std::make_shared<FakeRadio>();
        PVNWirelessController::replace(radioHere);
        expected.setUp(fresh, *radioHere);
        PVUsageTracing::sharedInstance().swapAssociationDuration = -2;
        EXPECT_EQ(codeOf(controller.attemptAccessPointAssocation(fresh, 30s)), expected.code);
        EXPECT_EQ(radioHere->startedOn.has_value(), expected.started);
        // Nothing was waited for, so nothing was measured.
        EXPECT_EQ(PVUsageTracing::sharedInstance().swapAssociationDuration, -2);
    }
    FakeSource old;
    old.version = 1;
    (void)controller.attemptAccessPointAssocation(old, 30s);
    EXPECT_EQ(old.actions, 0) << "nothing is asked of a version 1 source";
}

TEST_F(WirelessSwitch, SourceThatJoinsInTimeIsOnTheAccessPoint) {
    std::thread joiner([&] {
        while (source.onWiFi)
            std::this_thread::sleep_for(10ms);
        Clock::advance(12s);
        source.joins = true;
    });
    const auto start = Clock::now();
    const Result<void> result = controller.attemptAccessPointAssocation(source, 30s);
    joiner.join();
    EXPECT_OK(result);
    EXPECT_TRUE(source.offered);
    EXPECT_EQ(radio->startedOn, std::vector<int>{6});
    EXPECT_TRUE(source.announcedStart && source.announcedEnd);
    EXPECT_FALSE(radio->attemptingWirelessSwitch());
    EXPECT_GE(PVUsageTracing::sharedInstance().swapAssociationDuration, 12.0);
    EXPECT_LT(Clock::since(start), 20s);
}

TEST_F(WirelessSwitch, SourceThatNeverComesBackLeavesTheAccessPoint) {
    std::thread clock([&] {
        for (int second = 0; second < 60 && radio->stops == 0; ++second) {
            std::this_thread::sleep_for(5ms);
            Clock::advance(1s);
        }
    });
    EXPECT_EQ(codeOf(controller.attemptAccessPointAssocation(source, 5s)), 303);
    clock.join();
    EXPECT_EQ(radio->stops, 1);
    EXPECT_EQ(PVUsageTracing::sharedInstance().swapAssociationDuration, -1.0);
}

TEST_F(WirelessSwitch, DeclineEndsAWaitThatHasNoLimit) {
    source.info->swapProcess = 3;
    std::thread person([&] {
        while (source.onWiFi)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        controller.stopWirelessNetworkSwitch();
    });
    const auto start = Clock::now();
    EXPECT_EQ(codeOf(controller.attemptAccessPointAssocation(source, 30s)), 303);
    person.join();
    EXPECT_LT(Clock::since(start), 2s);
    EXPECT_FALSE(source.offered) << "the person moves the source";
    EXPECT_EQ(radio->stops, 1);
    // No wait runs now, so a late decline changes nothing.
    controller.stopWirelessNetworkSwitch();
}

TEST(WirelessRadio, ThisComputerHasNone) {
    PVNWirelessController& none = PVNWirelessController::sharedController();
    EXPECT_EQ(none.appropriateWirelessSoftAPInterface(), std::nullopt);
    EXPECT_FALSE(none.startAccessPointWithName("n", "p", {6}));
    EXPECT_NE(none.randomAcessPointPassword(), none.randomAcessPointPassword());
}

} // namespace
} // namespace portavo::test
