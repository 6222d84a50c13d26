#pragma once

#include "networking/PVNWirelessController.h"

namespace portavo::test {

/// A radio on a wireless network, behind the wireless controller for as long as it lives.
class FakeWirelessNetwork {
public:
    FakeWirelessNetwork() { PVNWirelessController::replace(m_radio); }
    ~FakeWirelessNetwork() { PVNWirelessController::replace(nullptr); }
    FakeWirelessNetwork(const FakeWirelessNetwork&) = delete;
    FakeWirelessNetwork& operator=(const FakeWirelessNetwork&) = delete;

    /// As the radio tells it, on a thread of its own.
    void join(std::string ssid, std::string bssid) {
        m_radio->join(std::move(ssid), std::move(bssid));
    }
    void leave() { m_radio->join({}, {}); }

private:
    class Radio final : public PVNWirelessController {
    public:
        void join(const std::string& ssid, const std::string& bssid) {
            std::thread([&] { setCurrentWirelessNetwork(ssid, bssid); }).join();
        }
    };
    std::shared_ptr<Radio> m_radio = std::make_shared<Radio>();
};

} // namespace portavo::test
