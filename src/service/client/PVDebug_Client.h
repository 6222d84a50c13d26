#pragma once

#include "platform/ipc/Proxy.h"
#include "service/protocol/PVDDebugProtocol.h"

namespace portavo {

/// The debug switches of the daemon, for programs outside the library. Only the superuser gets
/// the service. Thread-safe; nothing waits for the daemon.
class PVDebug_Client {
public:
    PVDebug_Client();

    void disableIdleExit() const;
    void delayLumendexIndexing() const;
    void forceSlowEnumeration() const;
    void allowLocalNetworkServer() const;

private:
    void connectToDaemon();

    std::shared_ptr<ipc::Connection> m_daemonConnection;
    ipc::Proxy<PVDDebugProtocol> m_daemonProxy;
};

} // namespace portavo
