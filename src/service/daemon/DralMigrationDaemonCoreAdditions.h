#pragma once

#include "service/daemon/DralMigrationDaemonAdditionsProtocol.h"

namespace portavo {

/// The services SelectSource, Customize, Progress, RDUtils and Debug. Only the daemon calls it.
class DralMigrationDaemonCoreAdditions final : public DralMigrationDaemonAdditionsProtocol {
public:
    DralMigrationDaemonCoreAdditions();
    ~DralMigrationDaemonCoreAdditions() override;

    void registerAdditions(PortavoDaemon&) override {}
    void createListeners(PortavoDaemon& daemon) override;
    void resumeListeners(PortavoDaemon& daemon) override;
    void client(PVDVending& vended, const ipc::Listener& listener,
                ipc::Connection& connection) override;
    void updateServiceStateAfterRemoval(PVDQPCClientConnection&) override {}

private:
    std::unique_ptr<ipc::Listener> m_selectSourceListener;
    std::unique_ptr<ipc::Listener> m_customizeListener;
    std::unique_ptr<ipc::Listener> m_progressListener;
    std::unique_ptr<ipc::Listener> m_debugListener;
    std::unique_ptr<ipc::Listener> m_rdUtilsListener;
};

} // namespace portavo
