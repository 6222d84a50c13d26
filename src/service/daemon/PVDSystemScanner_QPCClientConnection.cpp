#include "service/daemon/PVDSystemScanner_QPCClientConnection.h"

#include "service/daemon/PVSystemDictionary.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/MigratableEventsListener.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

using Events = MigratableEventsListener;

std::shared_ptr<PVSystem_Daemon> findSystem(const PVSystemID& system) {
    return system ? PVSystemScanner::sharedScanner().findSystemByIdentifier(*system) : nullptr;
}

} // namespace

std::shared_ptr<PVDSystemScanner_QPCClientConnection>
PVDSystemScanner_QPCClientConnection::create() {
    return std::shared_ptr<PVDSystemScanner_QPCClientConnection>(
        new PVDSystemScanner_QPCClientConnection());
}

void PVDSystemScanner_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDPScannerProtocol>(connection, this);
}

void PVDSystemScanner_QPCClientConnection::start() {
    const auto self =
        std::static_pointer_cast<PVDSystemScanner_QPCClientConnection>(shared_from_this());
    PVSystemScanner::sharedScanner().addNewSystemChangesListener(
        std::static_pointer_cast<PVSystemScannerChangesProtocol>(self));
}

void PVDSystemScanner_QPCClientConnection::invalidate() {
    // The scanner's queue waits for the service queue that this runs on, so the listener goes
    // from elsewhere; meanwhile the invalidated mark keeps additions back.
    Queue::global().async([self = weak_from_this()] {
        if (const auto alive = self.lock()) {
            PVSystemScanner::sharedScanner().removeSystemChangesListener(
                std::static_pointer_cast<PVDSystemScanner_QPCClientConnection>(alive).get());
        }
    });
    PVDQPCClientConnection::invalidate();
}

void PVDSystemScanner_QPCClientConnection::systemScannerAddedSystem(
    const std::shared_ptr<PVSystem_Daemon>& system) {
    PortavoDaemon::sharedDaemon().performOnServiceQueue(
        [this, system] {
            if (invalidated())
                return;
            const auto dictionary = qpcDictFromSystem(*system, true);
            if (!dictionary) {
                PVLogging::info("Error: Skipping informing Remote Client of new System [{}] - "
                                "failed to retreive QPC dict",
                                system->primaryIdentifier());
                return;
            }
            remote<Events>().send<&Events::systemAppeared>(*dictionary);
        },
        true);
}

void PVDSystemScanner_QPCClientConnection::systemScannerRemovedSystem(
    const std::shared_ptr<PVSystem_Daemon>& system) {
    PortavoDaemon::sharedDaemon().performOnServiceQueue(
        [this, system] {
            if (const auto dictionary = qpcDictFromSystem(*system, false))
                remote<Events>().send<&Events::systemDisappeared>(*dictionary);
        },
        true);
}

void PVDSystemScanner_QPCClientConnection::systemScannerSystemChanged(
    const std::string& keyPath, const std::shared_ptr<PVSystem_Daemon>& system) {
    PortavoDaemon::sharedDaemon().performOnServiceQueue(
        [self = shared_from_this(), this, keyPath, system] {
            if (const auto dictionary = qpcDictFromSystem(*system, keyPath.empty()))
                remote<Events>().send<&Events::systemChanged>(*dictionary);
        });
}

void PVDSystemScanner_QPCClientConnection::systemScannerRequestsHighlightOfSystem(
    const std::shared_ptr<PVSystem_Daemon>& system) {
    PortavoDaemon::sharedDaemon().performOnServiceQueue([self = shared_from_this(), this, system] {
        remote<Events>().send<&Events::requestUIFocusOnSystem>(system->primaryIdentifier());
    });
}

void PVDSystemScanner_QPCClientConnection::addNonChimewellRemoteShare(const Url& url) {
    if (auto plugin = PVSystemScanner::sharedScanner()
                          .registeredPluginOfType<PVNNetworkDral_DiscoveryPlugin>())
        plugin->addNonChimewellRemoteShare(url);
}

void PVDSystemScanner_QPCClientConnection::mount(const PVSystemID& system) {
    if (const auto found = findSystem(system))
        found->mount();
}

void PVDSystemScanner_QPCClientConnection::mountWithPassword(const PVSystemID& system,
                                                             const std::string& password) {
    if (const auto found = findSystem(system))
        found->mountWithCredentials(password);
}

void PVDSystemScanner_QPCClientConnection::unmount(const PVSystemID& system) {
    if (const auto found = findSystem(system))
        found->unmount();
}

void PVDSystemScanner_QPCClientConnection::actualScannerState(ipc::Reply<std::uint64_t> reply) {
    reply(PVSystemScanner::sharedScanner().scannerState());
}

void PVDSystemScanner_QPCClientConnection::primaryIDForNewSystemCreatedWithMountPoint(
    const Path& mountPoint, const std::optional<std::string>& zaDiskID,
    const std::optional<Url>& remoteDiskID, const Path& volumeURL, ipc::Reply<PVSystemID> reply) {
    auto plugin =
        PVSystemScanner::sharedScanner().registeredPluginOfType<PVNVaultbox_DiscoveryPlugin>();
    reply(plugin
              ? plugin->createBLSystemforMountPoint(mountPoint, zaDiskID, remoteDiskID, volumeURL)
              : std::nullopt);
}

void PVDSystemScanner_QPCClientConnection::setFinalSelectionForSystemWithPrimaryIdentifier(
    const PVSystemID& system) {
    if (system)
        PVSystemScanner::sharedScanner().setFinalSelectionForSystemWithPrimaryIdentifier(*system);
}

} // namespace portavo
