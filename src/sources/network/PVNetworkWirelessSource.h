#pragma once

#include "sources/network/PVWirelessController.h"

namespace portavo {

class PVSystem_Daemon_Network;

/// A network source as the wireless switch sees it: its questions go through the source's
/// network proxy. Lives no longer than the system it is made for.
class PVNetworkWirelessSource final : public PVWirelessSwitchSource {
public:
    explicit PVNetworkWirelessSource(PVSystem_Daemon_Network& system) : m_system(system) {}

    std::uint64_t protocolVersion() const override;
    std::optional<PVNWirelessInfo> wirelessInfo() override;
    std::optional<bool> offerAccessPoint(const std::string& ssid,
                                         const std::string& password) override;
    void closeActiveConnection() override;
    PVConnectionMethod effectiveConnectionMethod() const override;
    bool hasSWAPConnection() const override;
    void attemptingWirelessSwitch(bool attempting) override;

private:
    PVSystem_Daemon_Network& m_system;
};

} // namespace portavo
