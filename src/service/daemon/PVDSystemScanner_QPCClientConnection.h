#pragma once

#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "sources/scanner/PVSystemScannerChangesProtocol.h"

namespace portavo {

/// The endpoint of SelectSource: it tells its client of every source that the scanner knows, as
/// MigratableEventsListener, and mounts, unmounts and picks sources for it.
///
/// Scanner events go out one after another, for all clients, from the daemon's service queue;
/// additions and removals keep the scanner waiting until they have been sent.
class PVDSystemScanner_QPCClientConnection final : public PVDQPCClientConnection,
                                                   public PVDPScannerProtocol,
                                                   public PVSystemScannerChangesProtocol {
public:
    static std::shared_ptr<PVDSystemScanner_QPCClientConnection> create();

    void exportOn(ipc::Connection& connection) override;
    void start() override;
    void invalidate() override;

    // PVDPScannerProtocol, on the connection's queue
    void addNonChimewellRemoteShare(const Url& share) override;
    void mount(const PVSystemID& system) override;
    void mountWithPassword(const PVSystemID& system, const std::string& password) override;
    void unmount(const PVSystemID& system) override;
    void actualScannerState(ipc::Reply<std::uint64_t> reply) override;
    void primaryIDForNewSystemCreatedWithMountPoint(const Path& mountPoint,
                                                    const std::optional<std::string>& zaDiskID,
                                                    const std::optional<Url>& remoteDiskID,
                                                    const Path& volumeURL,
                                                    ipc::Reply<PVSystemID> reply) override;
    void setFinalSelectionForSystemWithPrimaryIdentifier(const PVSystemID& system) override;

    // PVSystemScannerChangesProtocol, on the scanner's queue
    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Daemon>& system) override;
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Daemon>& system) override;
    void systemScannerSystemChanged(const std::string& keyPath,
                                    const std::shared_ptr<PVSystem_Daemon>& system) override;
    void
    systemScannerRequestsHighlightOfSystem(const std::shared_ptr<PVSystem_Daemon>& system) override;

protected:
    std::string_view className() const override { return "PVDSystemScanner_QPCClientConnection"; }

private:
    PVDSystemScanner_QPCClientConnection() = default;
};

} // namespace portavo
