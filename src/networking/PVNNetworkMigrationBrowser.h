#pragma once

#include "networking/PVNetworkProtocol.h"
#include "platform/base/Result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace portavo {

class PVNNetworkSession;

/// Finds the computers on the local network that offer themselves as a source: DNS-SD for
/// PVNMigrationServiceType, through the multicast DNS responder that every browser of the
/// process shares (the embedded libavahi-core; no daemon is asked). Thread-safe.
///
/// Each peer is announced once, whatever the number of interfaces it is seen on and however
/// often it re-announces itself: a repeat would replace the source that is in use. It is
/// announced as gone once it has left every interface. What it advertises is taken with care:
/// a "pass" entry is dropped (the code is this computer's to compute), and a record whose
/// `uuid` is not the one derived from its `key` is ignored, so that no host can take the place
/// of a source that another has advertised.
class PVNNetworkMigrationBrowser {
public:
    /// A peer that appeared: an unconnected session that knows its addresses and key
    /// (connectToPeerNamed() with the service name connects it), its record, its service type
    /// and name, and the two key digests: this computer's and the one the peer advertised.
    using SystemAppeared = std::function<void(
        const std::shared_ptr<PVNNetworkSession>& session, const PVNTxtRecord& txtRecord,
        const std::string& serviceType, const std::string& serviceName,
        const std::string& clientKeyData, const std::string& serverKeyData)>;
    using SystemDisappeared =
        std::function<void(const std::string& serviceType, const std::string& serviceName)>;

    /// The callbacks come one at a time, on a thread of the browser's, never the main queue.
    PVNNetworkMigrationBrowser(SystemAppeared appeared, SystemDisappeared disappeared);
    /// Stops.
    ~PVNNetworkMigrationBrowser();
    PVNNetworkMigrationBrowser(const PVNNetworkMigrationBrowser&) = delete;
    PVNNetworkMigrationBrowser& operator=(const PVNNetworkMigrationBrowser&) = delete;

    /// Whether this computer's own servers (addLocalInstanceName()) are listed too. Call it
    /// before start().
    void setAllowLocalNetworkServer(bool allow);
    /// Browses only on the interfaces of these names; on every interface that can multicast
    /// when none are given. Call it before start().
    void setInterfaces(std::vector<std::string> interfaces);

    /// Starts browsing and returns at once. Fails when no responder can run here.
    Result<void> start();
    /// Returns once no callback runs any more, and none follows. Peers are not announced as gone.
    void stop();

    /// Names a server of this computer, so that it is not taken for another's.
    static void addLocalInstanceName(const std::string& name);
    static bool isLocalInstanceName(const std::string& name);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// Advertises a server of this computer, under PVNMigrationServiceType unless told another type,
/// through a multicast DNS responder of its own. Thread-safe.
class PVNServicePublisher {
public:
    struct Options {
        std::string serviceName;
        std::string serviceType = PVNMigrationServiceType;
        /// The name that the responder answers to; two publishers on one network need
        /// different ones. An empty one is made from the service name.
        std::string hostName;
        std::uint16_t port = 0;
        PVNTxtRecord txtRecord;
        /// As for the browser: every interface that can multicast when none are given.
        std::vector<std::string> interfaces;
    };

    /// Starts advertising and returns at once.
    static Result<std::unique_ptr<PVNServicePublisher>> start(Options options);
    /// Withdraws the advertisement.
    ~PVNServicePublisher();
    PVNServicePublisher(const PVNServicePublisher&) = delete;
    PVNServicePublisher& operator=(const PVNServicePublisher&) = delete;

private:
    PVNServicePublisher() = default;
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace portavo
