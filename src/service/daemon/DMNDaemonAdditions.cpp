#include "service/daemon/DMNDaemonAdditions.h"

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "service/daemon/PVDaemonPeer.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/PVDMigrateFromProtocol.h"
#include "utils/PVLogging.h"

namespace portavo {

DMNDaemonAdditions::DMNDaemonAdditions() = default;
DMNDaemonAdditions::~DMNDaemonAdditions() = default;

void DMNDaemonAdditions::registerAdditions(PortavoDaemon&) {
    // TODO(network): register a new PVNNetworkDral_DiscoveryPlugin, then a new
    // PVNVaultbox_DiscoveryPlugin, with PVSystemScanner::registerDiscoveryPlugin().
}

void DMNDaemonAdditions::createListeners(PortavoDaemon& daemon) {
    auto listener = ipc::Listener::create(PVDMigrateFromProtocol::serviceName, daemon);
    if (!listener) {
        PVLogging::error("portavod: Cannot offer {}: {}", PVDMigrateFromProtocol::serviceName,
                         listener.error().description());
        return;
    }
    m_migrateFromListener = std::move(*listener);
}

void DMNDaemonAdditions::resumeListeners(PortavoDaemon&) {
    if (m_migrateFromListener)
        m_migrateFromListener->resume();
}

void DMNDaemonAdditions::client(PVDVending&, const ipc::Listener& listener,
                                ipc::Connection& connection) {
    if (&listener != m_migrateFromListener.get())
        return;
    const auto peer = connection.peer();
    if (!peer || !PVDaemonPeer::isPrivileged(peer->effectiveUserId)) {
        PVLogging::error("portavod: <Security> Migration Server mode requires privileged caller.");
        return;
    }
    PVLogging::info("portavod: New connection for Migrate From");
    // TODO(service): vend a new PVDMigrateFrom_QPCClientConnection, remote interface
    // "MigrationPairingEventsListener". Until then the connection is refused.
}

void DMNDaemonAdditions::updateServiceStateAfterRemoval(PVDQPCClientConnection&) {
    // TODO(service): for a PVDMigrateFrom_QPCClientConnection, log "portavod: Ensuring Network
    // Server is stopped…" and call its stopServingRemoteDrals().
}

} // namespace portavo
