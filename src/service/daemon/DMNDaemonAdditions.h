#pragma once

#include "platform/base/Guarded.h"
#include "service/daemon/DralMigrationDaemonAdditionsProtocol.h"

#include <memory>
#include <vector>

namespace portavo {

class PVDMigrateFrom_QPCClientConnection;

/// The MigrateFrom service, through which this computer serves as a source, and the discovery of
/// network sources. Only the daemon calls it.
class DMNDaemonAdditions final : public DralMigrationDaemonAdditionsProtocol {
public:
    DMNDaemonAdditions();
    ~DMNDaemonAdditions() override;

    void registerAdditions(PortavoDaemon& daemon) override;
    void createListeners(PortavoDaemon& daemon) override;
    void resumeListeners(PortavoDaemon& daemon) override;
    void client(PVDVending& vended, const ipc::Listener& listener,
                ipc::Connection& connection) override;
    void updateServiceStateAfterRemoval(PVDQPCClientConnection& endpoint) override;

private:
    std::unique_ptr<ipc::Listener> m_migrateFromListener;
    /// The MigrateFrom endpoints that it vended and that are not removed yet.
    Guarded<std::vector<std::weak_ptr<PVDMigrateFrom_QPCClientConnection>>> m_migrateFromEndpoints;
};

} // namespace portavo
