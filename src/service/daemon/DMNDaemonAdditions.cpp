#include "service/daemon/DMNDaemonAdditions.h"

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "service/daemon/PVDMigrateFrom_QPCClientConnection.h"
#include "service/daemon/PVDaemonPeer.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/PVDMigrateFromProtocol.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

DMNDaemonAdditions::DMNDaemonAdditions() = default;
DMNDaemonAdditions::~DMNDaemonAdditions() = default;

void DMNDaemonAdditions::registerAdditions(PortavoDaemon&) {
    PVSystemScanner::sharedScanner().registerDiscoveryPlugin(
        std::make_shared<PVNNetworkDral_DiscoveryPlugin>());
    PVSystemScanner::sharedScanner().registerDiscoveryPlugin(
        std::make_shared<PVNVaultbox_DiscoveryPlugin>());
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

void DMNDaemonAdditions::client(PVDVending& vended, const ipc::Listener& listener,
                                ipc::Connection& connection) {
    if (&listener != m_migrateFromListener.get())
        return;
    const auto peer = connection.peer();
    if (!peer || !PVDaemonPeer::isPrivileged(peer->effectiveUserId)) {
        PVLogging::error("portavod: <Security> Migration Server mode requires privileged caller.");
        return;
    }
    PVLogging::info("portavod: New connection for Migrate From");
    auto endpoint = PVDMigrateFrom_QPCClientConnection::create();
    m_migrateFromEndpoints.with([&](auto& endpoints) { endpoints.push_back(endpoint); });
    vended.endpoint = std::move(endpoint);
    vended.remoteInterface = "MigrationPairingEventsListener";
}

void DMNDaemonAdditions::updateServiceStateAfterRemoval(PVDQPCClientConnection& endpoint) {
    // A server that a client started does not outlive the connections of this service, and
    // lasts as long as one of them: the welcome pane's short connection may end after the
    // serving pane's has started the server.
    auto* migrateFrom = dynamic_cast<PVDMigrateFrom_QPCClientConnection*>(&endpoint);
    if (!migrateFrom)
        return;
    const bool wasLast = m_migrateFromEndpoints.with([&](auto& endpoints) {
        std::erase_if(endpoints, [&](const auto& held) {
            const auto alive = held.lock();
            return !alive || alive.get() == migrateFrom;
        });
        return endpoints.empty();
    });
    if (!wasLast)
        return;
    PVLogging::info("portavod: Ensuring Network Server is stopped…");
    migrateFrom->stopServingRemoteDrals();
}

} // namespace portavo
