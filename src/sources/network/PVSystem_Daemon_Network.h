#pragma once

#include "networking/PVConnectionMethod.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

class MigrationProgressEventsListener;
class PVNNetworkSession;

/// Another computer on the local network that offers itself as a source. Thread-safe.
// TODO(network): its record's facts, the connection, its file access, copier and enumerators.
class PVSystem_Daemon_Network : public PVSystem_Daemon {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::Network; }
    PVSystemType systemType() const override { return PVSystemType::NetworkSource; }
    bool isNetworkSystem() const override { return true; }
    bool isMountableByUser() const override { return true; }
    bool isInternal() const override { return false; }
    std::string getTypeDescription() const override { return "Network"; }

    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    /// Connects on the caller's thread. The state tells the outcome.
    void mountSync() { connectSession(); }
    /// The same, but answers whether it succeeded. The state follows later, on the main queue.
    virtual bool connectSession();

    std::shared_ptr<PVNNetworkSession> session() const { return m_session.get(); }
    /// Null until a connection has stood.
    std::shared_ptr<PVNetworkSourceProxy> networkProxy() const { return m_networkProxy.get(); }
    std::shared_ptr<PVNetworkSourceProxy> remoteProxy() const override { return networkProxy(); }
    /// The proxy, as the listener that relays the engine's progress to the source.
    std::shared_ptr<MigrationProgressEventsListener> statusDelegate() const;
    void cancelDataTransfers() override;
    void resumeDataTransfers() override;

    bool connected() const { return m_connected; }
    PVConnectionMethod effectiveConnectionMethod() const { return m_effectiveConnectionMethod; }
    /// This computer's end of the link.
    PVConnectionMethod localConnectionMethod() const { return m_localConnectionMethod; }
    bool connectionMethodHasChanged() const { return m_connectionMethodHasChanged; }
    /// Whether the link in use runs over a software access point.
    bool usedSWAP() const { return m_usedSWAP; }
    /// In MiB per second.
    double activeConnectionBenchmark() const { return m_activeConnectionBenchmark; }

private:
    Guarded<std::shared_ptr<PVNNetworkSession>> m_session;
    Guarded<std::shared_ptr<PVNetworkSourceProxy>> m_networkProxy;
    std::atomic<bool> m_connected = false;
    std::atomic<PVConnectionMethod> m_effectiveConnectionMethod = PVConnectionMethod::None;
    std::atomic<PVConnectionMethod> m_localConnectionMethod = PVConnectionMethod::None;
    std::atomic<bool> m_connectionMethodHasChanged = false;
    std::atomic<bool> m_usedSWAP = false;
    std::atomic<double> m_activeConnectionBenchmark = 0;
};

} // namespace portavo
