#pragma once

#include "platform/base/Guarded.h"

#include <memory>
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

/// This computer's wireless radio. Thread-safe.
// TODO(network): join networks, host an access point, and tell the delegates.
class PVNWirelessController {
public:
    static PVNWirelessController& sharedController();

    void addDelegate(std::weak_ptr<PVNWirelessChangesProtocol> delegate);

private:
    Guarded<std::vector<std::weak_ptr<PVNWirelessChangesProtocol>>> m_delegates;
};

} // namespace portavo
