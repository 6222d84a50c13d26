/*
 * Lets the wireless switch question and steer a network source. Questions to the remote computer
 * travel as actions through the source's proxy, while the state of the link is asked of the system
 * object. The proxy is fetched anew in each call that needs it, and a missing one gives a default,
 * no value or no effect.
 */
#include "sources/network/PVNetworkWirelessSource.h"

#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/actions/PVNWirelessConnectAction.h"
#include "networking/actions/PVNWirelessInfoAction.h"
#include "sources/network/PVSystem_Daemon_Network.h"

namespace portavo {

std::uint64_t PVNetworkWirelessSource::protocolVersion() const {
    auto proxy = m_system.networkProxy();
    return proxy ? proxy->protocolVersion() : 1;
}

std::optional<PVNWirelessInfo> PVNetworkWirelessSource::wirelessInfo() {
    auto proxy = m_system.remoteProxy();
    PVNWirelessInfoAction action;
    // The reply comes back in the action object that was sent, so it is read only after
    // sendAction() has succeeded.
    if (!proxy || !proxy->sendAction(action))
        return std::nullopt;
    PVNWirelessInfo info{.swapProcess = action.swapProcess()};
    for (std::int64_t channel : action.supportedChannels())
        info.supportedChannels.push_back(static_cast<int>(channel));
    return info;
}

std::optional<bool> PVNetworkWirelessSource::offerAccessPoint(const std::string& ssid,
                                                              const std::string& password) {
    auto proxy = m_system.remoteProxy();
    PVNWirelessConnectAction action(ssid, password);
    if (!proxy || !proxy->sendAction(action))
        return std::nullopt;
    // False means that the reply held no true "connecting"; no value means that there was no proxy
    // or the sending failed.
    return action.result()["connecting"].isTrue();
}

void PVNetworkWirelessSource::closeActiveConnection() {
    if (auto proxy = m_system.networkProxy())
        proxy->closeActiveConnection();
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
