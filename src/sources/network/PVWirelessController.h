#pragma once

#include "networking/PVConnectionMethod.h"
#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Semaphore.h"

#include <optional>
#include <vector>

namespace portavo {

class PVSystem_Daemon;

/// How a source can move onto an access point that this computer hosts.
enum class PVNSwapProcess : std::int64_t {
    Unknown = 0,
    Unsupported = 1,
    /// The source joins by itself on a channel that both have, once it has the name and password.
    SourceJoins = 2,
    /// The person moves the source; the wait has no limit.
    Manual = 3,
};

/// What a source says of its wireless radio.
struct PVNWirelessInfo {
    std::int64_t swapProcess = 0;
    std::vector<int> supportedChannels;
};

/// What the switch asks of the source and of its session. Calls block while the source answers.
class PVWirelessSwitchSource {
public:
    virtual ~PVWirelessSwitchSource() = default;

    /// Of the connection's proxy.
    virtual std::uint64_t protocolVersion() const = 0;
    /// None if the question could not be sent.
    virtual std::optional<PVNWirelessInfo> wirelessInfo() = 0;
    /// Whether the source will join the access point; none if the offer could not be sent.
    virtual std::optional<bool> offerAccessPoint(const std::string& ssid,
                                                 const std::string& password) = 0;
    /// Pushes the session off the link in use.
    virtual void closeActiveConnection() = 0;
    virtual PVConnectionMethod effectiveConnectionMethod() const = 0;
    /// Whether the session has a link over the access point.
    virtual bool hasSWAPConnection() const = 0;
    virtual void attemptingWirelessSwitch(bool attempting) = 0;
};

/// Moves a network source and this computer onto a software access point that this computer
/// hosts, in place of the network that they share. One attempt at a time, which blocks its
/// caller; stopWirelessNetworkSwitch() may come from any thread.
class PVWirelessController : public Service<PVWirelessController> {
public:
    static std::shared_ptr<PVWirelessController> createDefault();
    static PVWirelessController& sharedController() { return *shared(); }

    /// Succeeds once the source has come back over the access point. Its errors are in the
    /// domain of the wireless radio.
    virtual Result<void> attemptAccessPointAssocationWithSystem(PVSystem_Daemon& system,
                                                                Seconds timeout = 30s);
    Result<void> attemptAccessPointAssocation(PVWirelessSwitchSource& source, Seconds timeout);
    /// Ends a wait that has no limit, as when the person declines to move the source.
    void stopWirelessNetworkSwitch();

    Result<void> prepareSourceMachine(PVWirelessSwitchSource& source, const std::string& ssid,
                                      const std::string& password);
    /// A timeout of 0 waits until the source is back or the switch is stopped.
    Result<void> waitForReconnection(PVWirelessSwitchSource& source, Seconds timeout);

private:
    /// Only while a wait without limit runs.
    Guarded<std::optional<Semaphore>> m_wirelessNetworkSwitchCancellation;
};

} // namespace portavo
