#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// A wireless network as this computer knows it.
struct WirelessNetworkProfile {
    /// The network's name, as bytes.
    Data ssid{};
    /// Bits of the client's security types.
    std::uint64_t supportedSecurityTypes = 0;
    bool autoJoinDisabled = false;

    bool operator==(const WirelessNetworkProfile&) const = default;
};

/// Told by the wireless client of changes on its interfaces, on a thread of the client's.
class WirelessClientDelegate {
public:
    virtual ~WirelessClientDelegate() = default;
    /// The interface joined another network or left its own.
    virtual void ssidDidChangeForWiFiInterfaceWithName(const std::string& interface) = 0;
};

/// The wireless client: this computer's wireless interfaces, the networks that it joins by itself,
/// and their passwords. The machines here have no radio: the default client has no interface,
/// knows no network and can add none, and a test puts another behind the interface. Passwords go
/// only to the system keychain.
///
/// activate() before using the known networks and invalidate() after it, from one thread. The
/// interfaces may be asked of at any time, from any thread.
class WirelessClient : public Service<WirelessClient> {
public:
    static std::shared_ptr<WirelessClient> createDefault();

    /// The names of the wireless interfaces, in the system's order.
    virtual std::vector<std::string> interfaceNames() const = 0;
    /// Ends the access point that the interface hosts, if it hosts one.
    virtual void stopHostAPMode(const std::string& interface) = 0;
    /// The name of the network that the interface is on; none when it is on none.
    virtual std::optional<std::string> ssidOfInterface(const std::string&) const {
        return std::nullopt;
    }

    /// The one delegate, held weakly. Replaces the one before.
    void setDelegate(std::weak_ptr<WirelessClientDelegate> delegate);
    /// Starts telling the delegate when an interface's network changes. Without an interface
    /// there is nothing to follow, and nothing is told.
    virtual Result<void> startMonitoringSSIDChanges() { return {}; }
    /// Stops telling the delegate anything.
    virtual void stopMonitoringAllEvents() {}

    virtual void activate() = 0;
    virtual void invalidate() = 0;

    virtual std::optional<WirelessNetworkProfile>
    knownNetworkProfileMatching(const WirelessNetworkProfile& profile) const = 0;
    virtual Result<void> addKnownNetworkProfile(const WirelessNetworkProfile& profile) = 0;

    /// Later passwords go to the system's keychain rather than a user's.
    virtual void useSystemKeychainDomain() = 0;
    /// The keychain's status; 0 is success.
    virtual int setPasswordForNetwork(const Data& ssid, const std::string& password) = 0;

protected:
    /// For an interface that saw its network change while monitoring runs.
    void notifySSIDDidChange(const std::string& interface) const;

private:
    Guarded<std::weak_ptr<WirelessClientDelegate>> m_delegate;
};

} // namespace portavo
