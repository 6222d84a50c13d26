#include "service/daemon/PVDDebugCommands_QPCClientConnection.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "utils/PVLogging.h"

namespace portavo {

std::shared_ptr<PVDDebugCommands_QPCClientConnection>
PVDDebugCommands_QPCClientConnection::create() {
    return std::shared_ptr<PVDDebugCommands_QPCClientConnection>(
        new PVDDebugCommands_QPCClientConnection());
}

void PVDDebugCommands_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDDebugProtocol>(connection, this);
}

void PVDDebugCommands_QPCClientConnection::disableIdleExit() {
    PVLogging::info("Idle exit disabled");
    PVManager::sharedManager().disableIdleExit.set(true);
}

void PVDDebugCommands_QPCClientConnection::delayLumendexIndexing() {
    PVLogging::info("Lumendex indexing delayed");
    PVManager::sharedManager().delayLumendexIndexing.set(true);
}

void PVDDebugCommands_QPCClientConnection::forceSlowEnumeration() {
    PVLogging::info("Slow enumeration forced");
    PVManager::sharedManager().forceSlowEnumeration.set(true);
}

void PVDDebugCommands_QPCClientConnection::allowLocalNetworkServer() {
    PVLogging::info("Local network server allowed");
    PVManager::sharedManager().allowLocalNetworkServer.set(true);
}

void PVDDebugCommands_QPCClientConnection::interfacesAvailable(
    ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply) {
    if (!reply)
        return;
    const auto request = PVManager::currentRequest();
    const auto source =
        request ? std::dynamic_pointer_cast<PVSystem_Daemon_Network>(request->sourceSystem.get())
                : nullptr;
    if (!source)
        return reply(std::nullopt, PVConnectionMethod::None);
    reply(source->connectionFamilies(), source->effectiveConnectionMethod());
}

} // namespace portavo
