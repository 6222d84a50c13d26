#pragma once

#include <memory>
#include <string_view>

namespace portavo {

namespace ipc {
class Connection;
class Listener;
} // namespace ipc

class PortavoDaemon;
class PVDQPCClientConnection;

/// What an addition makes of one new connection.
struct PVDVending {
    /// None unless the addition owns the listener and lets the peer in.
    std::shared_ptr<PVDQPCClientConnection> endpoint;
    /// The name of the callback protocol that the endpoint calls; empty for none.
    std::string_view remoteInterface;
    /// Cleared by an addition whose service calls nothing back.
    bool requiresRemoteInterface = true;
};

/// A plug-in of the daemon that offers named services. The daemon knows no service by name.
/// Every operation is called by the daemon alone, in the order listed.
class DralMigrationDaemonAdditionsProtocol {
public:
    virtual ~DralMigrationDaemonAdditionsProtocol() = default;

    /// Once, when the addition has been registered.
    virtual void registerAdditions(PortavoDaemon& daemon) = 0;
    /// Makes the listeners, with the daemon as their delegate, and does not resume them.
    virtual void createListeners(PortavoDaemon& daemon) = 0;
    virtual void resumeListeners(PortavoDaemon& daemon) = 0;
    /// On the listener's thread. An addition that does not own the listener, or refuses the
    /// peer, leaves `vended` as it is.
    virtual void client(PVDVending& vended, const ipc::Listener& listener,
                        ipc::Connection& connection) = 0;
    /// On the service queue, after the endpoint's connection has gone.
    virtual void updateServiceStateAfterRemoval(PVDQPCClientConnection& endpoint) = 0;
};

} // namespace portavo
