#include "service/client/PVDebug_Client.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"

namespace portavo {

PVDebug_Client::PVDebug_Client() {
    connectToDaemon();
}

void PVDebug_Client::connectToDaemon() {
    m_daemonConnection = ipc::Connection::createPrivileged(PVDDebugProtocol::serviceName);
    m_daemonConnection->resume();
    m_daemonProxy = ipc::Proxy<PVDDebugProtocol>(m_daemonConnection, [](const Error& error) {
        Log::write(LogLevel::Error, fmt::format("Error: {}", error));
    });
}

void PVDebug_Client::disableIdleExit() const {
    m_daemonProxy.send<&PVDDebugProtocol::disableIdleExit>();
}

void PVDebug_Client::delayLumendexIndexing() const {
    m_daemonProxy.send<&PVDDebugProtocol::delayLumendexIndexing>();
}

void PVDebug_Client::forceSlowEnumeration() const {
    m_daemonProxy.send<&PVDDebugProtocol::forceSlowEnumeration>();
}

void PVDebug_Client::allowLocalNetworkServer() const {
    m_daemonProxy.send<&PVDDebugProtocol::allowLocalNetworkServer>();
}

} // namespace portavo
