#include "sources/network/PVSystem_Daemon_Network.h"

#include "copy/network/PVNetworkSourceProxy.h"

namespace portavo {

bool PVSystem_Daemon_Network::connectSession() {
    // TODO(network): connect the session.
    setState(PVSystemState::MountFailed);
    return false;
}

std::shared_ptr<MigrationProgressEventsListener> PVSystem_Daemon_Network::statusDelegate() const {
    return networkProxy();
}

void PVSystem_Daemon_Network::cancelDataTransfers() {
    if (auto proxy = networkProxy())
        proxy->cancel();
}

void PVSystem_Daemon_Network::resumeDataTransfers() {
    if (auto proxy = networkProxy())
        proxy->resume();
}

} // namespace portavo
