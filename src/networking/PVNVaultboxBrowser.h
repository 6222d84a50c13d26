#pragma once

#include "platform/base/Result.h"
#include "platform/base/text/Url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// The DNS-SD service type under which a network backup device advertises its shares.
inline constexpr char PVNVaultboxServiceType[] = "_vaultbox._tcp";

// What a device's advertisement holds: "model" its model identifier, and for each share N from 0
// "shareN" its name and "flagsN" its share flags as a number (decimal, or hexadecimal after
// "0x"). A share is reached at the address at which the device was found, on the port it
// advertises.
inline constexpr char PVNVaultboxModelKey[] = "model";
inline constexpr char PVNVaultboxShareKeyPrefix[] = "share";
inline constexpr char PVNVaultboxFlagsKeyPrefix[] = "flags";

/// Finds network backup devices and their shares on the local network, through the multicast
/// DNS responder that every browser of the process shares. Thread-safe.
///
/// A device is announced once, with the name it advertises under, whatever the number of
/// interfaces it is seen on; then each of its shares. A share that a later advertisement adds is
/// announced then. The device is announced as gone once it has left every interface.
class PVNVaultboxBrowser {
public:
    struct Callbacks {
        /// The host name that the device answers to, its advertised name, its model.
        std::function<void(const std::string& host, const std::string& name,
                           const std::optional<std::string>& modelID)>
            deviceAppeared;
        /// The share's address is "smb://<address>/<share>", with the port unless it is 445; its
        /// name is the device's advertised name.
        std::function<void(const std::string& host, const Url& shareURL, const std::string& name,
                           std::uint64_t flags)>
            shareAppeared;
        std::function<void(const std::string& host, const std::string& modelID)> modelIDFound;
        std::function<void(const std::string& name)> deviceDisappeared;
    };

    /// The callbacks come one at a time, on a thread of the browser's, never the main queue.
    explicit PVNVaultboxBrowser(Callbacks callbacks);
    /// Stops.
    ~PVNVaultboxBrowser();
    PVNVaultboxBrowser(const PVNVaultboxBrowser&) = delete;
    PVNVaultboxBrowser& operator=(const PVNVaultboxBrowser&) = delete;

    /// Browses only on the interfaces of these names; on every interface that can multicast
    /// when none are given. Call it before start().
    void setInterfaces(std::vector<std::string> interfaces);
    /// Starts browsing and returns at once.
    Result<void> start();
    /// Returns once no callback runs any more, and none follows.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace portavo
