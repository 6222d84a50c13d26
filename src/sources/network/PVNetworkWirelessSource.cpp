#include "sources/network/PVNetworkWirelessSource.h"

#include "sources/network/PVSystem_Daemon_Network.h"

namespace portavo {

std::uint64_t PVNetworkWirelessSource::protocolVersion() const {
    // TODO(network): the proxy's protocolVersion(), which the pairing settles.
    return m_system.networkProxy() ? m_system.session()->protocolVersion() : 1;
}

// TODO(network): PVNWirelessInfoAction and PVNWirelessConnectAction through the proxy's
// sendAction(). Until then neither can be sent, and every attempt ends with error 301.

std::optional<PVNWirelessInfo> PVNetworkWirelessSource::wirelessInfo() {
    return std::nullopt;
}

std::optional<bool> PVNetworkWirelessSource::offerAccessPoint(const std::string&,
                                                              const std::string&) {
    return std::nullopt;
}

void PVNetworkWirelessSource::closeActiveConnection() {
    m_system.session()->closeActiveConnection();
}

PVConnectionMethod PVNetworkWirelessSource::effectiveConnectionMethod() const {
    return m_system.effectiveConnectionMethod();
}

bool PVNetworkWirelessSource::hasSWAPConnection() const {
    return m_system.hasSWAPConnection();
}

void PVNetworkWirelessSource::attemptingWirelessSwitch(bool attempting) {
    m_system.attemptingWirelessSwitch(attempting);
}

} // namespace portavo
