#include "service/daemon/DralMigrationDaemonCoreAdditions.h"

#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "service/daemon/PVDProgress_QPCClientConnection.h"
#include "service/daemon/PVDSystemScanner_QPCClientConnection.h"
#include "service/daemon/PVDaemonPeer.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/PVDDebugProtocol.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "service/protocol/PVDUtilitiesProtocol.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::unique_ptr<ipc::Listener> listenFor(std::string_view service, PortavoDaemon& daemon) {
    auto listener = ipc::Listener::create(service, daemon);
    if (!listener) {
        PVLogging::error("portavod: Cannot offer {}: {}", service, listener.error().description());
        return nullptr;
    }
    return std::move(*listener);
}

void resume(const std::unique_ptr<ipc::Listener>& listener) {
    if (listener)
        listener->resume();
}

} // namespace

DralMigrationDaemonCoreAdditions::DralMigrationDaemonCoreAdditions() = default;
DralMigrationDaemonCoreAdditions::~DralMigrationDaemonCoreAdditions() = default;

void DralMigrationDaemonCoreAdditions::createListeners(PortavoDaemon& daemon) {
    m_selectSourceListener = listenFor(PVDPScannerProtocol::serviceName, daemon);
    m_customizeListener = listenFor(PVDPCustomizeProtocol::serviceName, daemon);
    m_progressListener = listenFor(PVDProgressProtocol::serviceName, daemon);
    m_rdUtilsListener = listenFor(PVDUtilitiesProtocol::serviceName, daemon);
    m_debugListener = listenFor(PVDDebugProtocol::serviceName, daemon);
}

void DralMigrationDaemonCoreAdditions::resumeListeners(PortavoDaemon&) {
    resume(m_selectSourceListener);
    resume(m_customizeListener);
    resume(m_progressListener);
    resume(m_rdUtilsListener);
    resume(m_debugListener);
}

void DralMigrationDaemonCoreAdditions::client(PVDVending& vended, const ipc::Listener& listener,
                                              ipc::Connection& connection) {
    const std::uint32_t user = connection.peer().value_or(ipc::Peer{0, ~0u}).effectiveUserId;
    const bool isPrivileged = PVDaemonPeer::isPrivileged(user);

    if (&listener == m_selectSourceListener.get()) {
        PVLogging::info("portavod: New connection for System Selection");
        vended.endpoint = PVDSystemScanner_QPCClientConnection::create();
        vended.remoteInterface = "MigratableEventsListener";
    } else if (&listener == m_customizeListener.get()) {
        if (!isPrivileged) {
            PVLogging::error(
                "portavod: <Security> Migration Customization requires privileged caller.");
            return;
        }
        PVLogging::info("portavod: New connection for Customization");
        // TODO(service): vend a PVDCustomize_QPCClientConnection, remote interface
        // "MigrationCustomizeEventsListener". Until then the connection is refused.
    } else if (&listener == m_progressListener.get()) {
        PVLogging::info("portavod: New connection for Progress");
        vended.endpoint = PVDProgress_QPCClientConnection::create();
        vended.remoteInterface = "MigrationProgressEventsListener";
    } else if (&listener == m_rdUtilsListener.get()) {
        // TODO(service): vend a PVDUtilities_QPCClientConnection bound to `user`, remote interface
        // "MigrationUtilitiesEventsListener", then log "portavod: New connection for RD Utils for
        // uid {}". Until then the connection is refused.
    } else if (&listener == m_debugListener.get()) {
        if (user != 0) {
            PVLogging::error("portavod: <Security> Debug mode requires privileged caller.");
            return;
        }
        PVLogging::info("portavod: New connection for Debug");
        // TODO(service): vend a PVDDebugCommands_QPCClientConnection with
        // requiresRemoteInterface false. Until then the connection is refused.
    }
}

} // namespace portavo
