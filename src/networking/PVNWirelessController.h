#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/queues/Observable.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

inline constexpr std::string_view PVNWirelessErrorDomain = "PVNWirelessErrorDomain";

enum class PVNWirelessError {
    Unknown = 1,
    ScanFailed = 100,
    NoNetworksFound = 101,
    AssociationTimeout = 102,
    AssociationFailed = 103,
    AlreadyHosting = 200,
    HostingFailed = 201,
    NotSupported = 300,
    NetworkActionFailure = 301,
    NoCommonChannels = 302,
    HostingTimeout = 303,
    SourceRefusedConnection = 304,
};

/// Hears, on any thread, what happens to this computer's wireless link.
class PVNWirelessChangesProtocol {
public:
    virtual ~PVNWirelessChangesProtocol() = default;

    virtual void associatedWithWirelessNetwork(const std::string& name) = 0;
    virtual void disassociatedFromCurrentNetwork() = 0;
    virtual void willAttemptWirelessNetworkSwitch(bool manual) = 0;
    virtual void didAttemptWirelessNetworkSwitch(bool succeeded) = 0;
    virtual void wirelessAccessPointCreated(const std::string& name,
                                            const std::string& password) = 0;
    virtual void wirelessAccessPointDestroyed() = 0;
};

/// This computer's wireless radio, and the software access point that it may host. The machines
/// that Portavo runs on here have no radio: the default controller says so, and a test puts one
/// that has behind the interface. Thread-safe.
class PVNWirelessController : public Service<PVNWirelessController> {
public:
    /// The controller that answers for a computer without a radio.
    static std::shared_ptr<PVNWirelessController> createDefault();
    static PVNWirelessController& sharedController() { return *shared(); }
    static Error wirelessErrorWithCode(PVNWirelessError code);

    // The radio

    /// None without a radio that can host an access point.
    virtual std::optional<std::string> appropriateWirelessSoftAPInterface() const;
    /// The channels that the interface can host on.
    virtual std::vector<int> supportedChannelsForInterface(const std::string& interface) const;
    /// Both made afresh for each access point.
    virtual std::string randomAcessPointSSID() const;
    virtual std::string randomAcessPointPassword() const;
    /// Hosts an access point on one of the channels. Tells the delegates once it stands.
    virtual Result<void> startAccessPointWithName(const std::string& name,
                                                  const std::string& password,
                                                  const std::vector<int>& channels);
    /// Tells the delegates if there was one.
    virtual void stopAccessPoint();
    /// Whether this computer hosts an access point now.
    const Observable<bool>& hostingAP() const { return m_hostingAP; }

    // The network that this computer is on

    /// The name of the wireless network that this computer is on; empty while it is on none,
    /// which is always so without a radio.
    const Observable<std::string>& currentWirelessSSID() const { return m_currentWirelessSSID; }
    /// The hardware address of the station that it is associated with; empty while none.
    const Observable<std::string>& currentWirelessBSSID() const { return m_currentWirelessBSSID; }

    // The switch of a source onto the access point

    bool attemptingWirelessSwitch() const { return m_attemptingWirelessSwitch; }
    void setAttemptingWirelessSwitch(bool attempting) { m_attemptingWirelessSwitch = attempting; }

    void addDelegate(std::weak_ptr<PVNWirelessChangesProtocol> delegate);
    /// `process` is the source's way of switching; a manual one waits for the person.
    void notifyDelegatesWillAttemptNetworkSwitch(std::int64_t process);
    void notifyDelegatesDidAttemptNetworkSwitch(bool succeeded);

protected:
    void notifyDelegates(const std::function<void(PVNWirelessChangesProtocol&)>& tell);
    /// For a controller with a radio, when it joins a network (an empty name: when it leaves
    /// one). Stores the station before the name, so that whoever hears of the name finds both.
    void setCurrentWirelessNetwork(const std::string& ssid, const std::string& bssid);
    Observable<bool> m_hostingAP{false};

private:
    std::atomic<bool> m_attemptingWirelessSwitch = false;
    Observable<std::string> m_currentWirelessSSID;
    Observable<std::string> m_currentWirelessBSSID;
    Guarded<std::vector<std::weak_ptr<PVNWirelessChangesProtocol>>> m_delegates;
};

} // namespace portavo
