#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"

#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/scanner/PVLostSourceRecord.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <set>

namespace portavo {

using Plugin = PVNVaultbox_DiscoveryPlugin;

void Plugin::updateLastKnownFinalSelectedSourceDiskDetails(
    PVLostSourceRecord& record, bool, const std::shared_ptr<PVSystem_Daemon>& system, bool) {
    auto* owner = scanner();
    const auto backup = std::dynamic_pointer_cast<PVSystem_Daemon_BackloreBased>(system);
    if (!owner || !backup)
        return;
    record.isLatestBackup = backup->isLatestBackup();

    if (const auto remoteDisk = backup->remoteDiskID()) {
        auto image = std::dynamic_pointer_cast<PVSystem_Daemon_BLSparseBundle>(
            owner->findSystemByURL(*remoteDisk));
        if (!image)
            return;
        PVLostSourceRecord::ParentInfo parent{.longTermID = image->longTermIdentifier()};
        // The share that holds the image, and the device that offers the share.
        const auto imageShare = image->remoteDiskID();
        auto share = imageShare ? std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
                                      owner->findSystemByURL(*imageShare))
                                : nullptr;
        if (share) {
            parent.grandParentLongTermID = share->longTermIdentifier();
            const auto mountPoint = backup->mountPoint();
            auto holder = mountPoint ? vaultboxParentOfMountPoint(*mountPoint) : nullptr;
            if (!holder)
                holder = share;
            if (holder->parentLongTermIdentifier())
                parent.greatGrandParentLongTermID = holder->parentLongTermIdentifier();
        }
        record.parentInfo = std::move(parent);
        return;
    }

    const auto mountPoint = backup->mountPoint();
    if (!mountPoint)
        return;
    auto disk = std::dynamic_pointer_cast<PVSystem_Daemon_BackloreDisk>(
        owner->findSystemByLongTermIdentifier(PVLongTermIdentifier::of(
            PVSystemClass::BackloreDisk, PVPrimaryIdentifier(*mountPoint))));
    if (disk)
        record.parentInfo = {.longTermID = disk->longTermIdentifier(),
                             .exLongTermID = disk->exlongTermIdentifier()};
}

void Plugin::unmountEverythingThatIsNotTheFinalizedSource() {
    auto* owner = scanner();
    if (!owner)
        return;
    using System = std::shared_ptr<PVSystem_Daemon>;

    std::vector<System> devices, shares, images;
    systemList().with([&](PVSystemList::Entries& entries) {
        for (const auto& [identifier, system] : entries) {
            const auto longTerm = system->longTermIdentifier();
            switch (system->systemType()) {
            case PVSystemType::Vaultbox:
                if (!owner->isLostSystemGreatGrandParentSameAs(longTerm))
                    devices.push_back(system);
                break;
            case PVSystemType::RemoteDiskShare:
                if (!owner->isLostSystemGrandParentSameAs(longTerm))
                    shares.push_back(system);
                break;
            case PVSystemType::BackloreSparseBundle:
                if (!owner->isLostSystemParentSameAs(longTerm))
                    images.push_back(system);
                break;
            default:
                break;
            }
        }
    });

    // A backup disk that is itself a share mounted directly keeps that share and its device.
    if (const auto mountPoint = owner->getLostSourceParentMountPoint())
        if (auto holder = vaultboxParentOfMountPoint(*mountPoint)) {
            std::erase(shares, holder);
            if (const auto device = holder->parentLongTermIdentifier())
                if (auto kept = owner->findSystemByLongTermIdentifier(*device))
                    std::erase(devices, kept);
        }

    const std::set<System> removedDevices(devices.begin(), devices.end());
    const std::set<System> removedShares(shares.begin(), shares.end());
    const auto deviceOf = [&](const System& share) -> System {
        auto typed = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(share);
        const auto parent = typed ? typed->parentLongTermIdentifier() : std::nullopt;
        return parent ? owner->findSystemByLongTermIdentifier(*parent) : nullptr;
    };
    const auto shareOf = [&](const System& image) -> System {
        const auto url = image->remoteDiskID();
        return url ? owner->findSystemByURL(*url) : nullptr;
    };

    std::vector<System> toRemove = devices;
    for (const auto& share : shares)
        if (!removedDevices.contains(deviceOf(share)))
            toRemove.push_back(share);
    for (const auto& image : images) {
        const System share = shareOf(image);
        if (share && (removedShares.contains(share) || removedDevices.contains(deviceOf(share))))
            continue;
        toRemove.push_back(image);
    }

    PVLogging::info("Scanner: Unmounting Sources that will no longer be used:");
    int number = 0;
    for (const auto& system : toRemove)
        PVLogging::info("{}\t:\t{}\n", ++number, system->terseDescription());
    for (const auto& system : toRemove)
        owner->removeSystem(system);
}

} // namespace portavo
