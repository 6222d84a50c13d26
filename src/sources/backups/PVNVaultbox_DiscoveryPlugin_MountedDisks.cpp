#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"

#include "engine/manager/PVManager.h"
#include "platform/backup/BLSession.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/DLDisk.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/local/PVZMManager.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>

// The backups that lie on mounted disks and shares, and the dated backups that a person picks.

namespace portavo {
namespace {

using Plugin = PVNVaultbox_DiscoveryPlugin;

/// One backed-up volume of one computer, for its latest backup.
struct VolumeStoreDetails {
    BLVolumeStoreInfo store;
    bool isValid = false;
    bool isLite = false;
    std::optional<std::string> ineligibilityReason;
};

struct MachineStoreDetails {
    BLMachineStoreInfo machine;
    /// Ascending by completion date.
    std::vector<VolumeStoreDetails> volumeStores;
};

std::string describe(const std::vector<MachineStoreDetails>& machines) {
    std::string text = "(";
    for (const MachineStoreDetails& machine : machines) {
        text += fmt::format("\n  {}:", machine.machine.name);
        for (const VolumeStoreDetails& details : machine.volumeStores)
            text += fmt::format(" [{} {} valid {} lite {}]", details.store.name,
                                details.store.dateBackupCompleted, details.isValid, details.isLite);
    }
    return text + "\n)";
}

std::vector<BLMachineStoreInfo> getMachineStoresForSession(const BLSession& session) {
    auto machines = session.machineStoreInfoEnumerator();
    if (!machines) {
        PVLogging::error("getMachineStoresForSession: Failed at mountpoint: {}: Error: {}",
                         session.dataVolumeMountPoint(), machines.error());
        return {};
    }
    if (machines->empty())
        PVLogging::error("getMachineStoresForSession: 0 found at mountpoint: {}",
                         session.dataVolumeMountPoint());
    return *std::move(machines);
}

std::vector<BLVolumeStoreInfo> getVolumeStoresForSession(const BLSession& session,
                                                         const BLMachineStoreInfo& machine) {
    auto stores = session.latestVolumeStoreInfoEnumeratorForMachineStoreInfo(machine);
    if (!stores) {
        PVLogging::error("getVolumeStoresForSession: {}: Failed getting VolumeStores at "
                         "mountpoint: {}: Error: {}",
                         machine.name, session.dataVolumeMountPoint(), stores.error());
        return {};
    }
    if (stores->empty())
        PVLogging::error("ggetVolumeStoresForSession: {}: 0 found at mountpoint: {}", machine.name,
                         session.dataVolumeMountPoint());
    return *std::move(stores);
}

std::vector<VolumeStoreDetails>
getAllVolumeStoreDetailsForSession(const BLSession& session, const BLMachineStoreInfo& machine) {
    std::vector<VolumeStoreDetails> details;
    for (BLVolumeStoreInfo& store : getVolumeStoresForSession(session, machine)) {
        const PVValidation validation = PVManager::validateSystemAtBLVolumeStoreInfo(store);
        details.push_back({.store = std::move(store),
                           .isValid = validation.isValid,
                           .isLite = validation.isLite,
                           .ineligibilityReason = validation.rejectionReason});
    }
    std::ranges::stable_sort(details, {}, [](const VolumeStoreDetails& entry) {
        return entry.store.dateBackupCompleted;
    });
    return details;
}

std::vector<MachineStoreDetails> getAllMachineStoreDetailsForSession(const BLSession& session) {
    std::vector<MachineStoreDetails> machines;
    for (BLMachineStoreInfo& machine : getMachineStoresForSession(session)) {
        auto stores = getAllVolumeStoreDetailsForSession(session, machine);
        machines.push_back({std::move(machine), std::move(stores)});
    }
    PVLogging::info("getAllMachineStoreDetailsForSession: {}", describe(machines));
    return machines;
}

std::optional<Url> urlOfPath(const std::shared_ptr<PVSystem_Daemon>& system) {
    const auto path = system ? system->path() : std::nullopt;
    return path ? std::optional(Url::fromPath(*path)) : std::nullopt;
}

std::string shortDescription(const std::shared_ptr<PVSystem_Daemon>& system) {
    return system ? system->terseDescription() : "(null)";
}

PVLongTermIdentifier backupIdentifier(const Url& volumeStore) {
    return PVLongTermIdentifier::of(PVSystemClass::BackloreBased, volumeStore);
}

} // namespace

// A mounted disk

void Plugin::scanMountedDisk(const std::shared_ptr<DLDisk>& disk) {
    const std::optional<Path> mountPoint = disk->mountPoint();
    if (!mountPoint) {
        PVLogging::error("- scanDisk: mountpoint is nil for disk: {}", disk);
        return;
    }
    const Path url = mountPoint->asFolder();
    if (PVManager::isBackloreDataVolume(url)) {
        PVLogging::info("- scanDisk: Will attempt adding systems of type [BackloreBased] for BL "
                        "disk at: {} (original local disk UUID: {})",
                        url, disk->volumeUUID());
        addSystemsFromBLDataVolume(url, std::nullopt, disk->diskIdentifier(), disk->volumeUUID());
    }
    if (const auto images = backupImagesOnVolume(url); !images.empty()) {
        PVLogging::info("- scanDisk: Adding Backlore Sparse bundles for disk: {}",
                        disk->diskIdentifier());
        addSystemsFromBLSparseBundles(images, url, std::nullopt, disk->diskIdentifier());
    }
}

// The backups on a backup data volume

int Plugin::addSystemsFromBLDataVolume(const Path& mountPoint,
                                       const std::optional<Url>& remoteDiskID,
                                       const std::optional<std::string>& zaDiskID,
                                       const std::optional<std::string>& localVolumeID) {
    PVSystemScanner& scanner = *this->scanner();
    const Path mp = mountPoint.asFolder();
    if (const auto evaluated = scanner.findSystemByLongTermIdentifier(
            PVLongTermIdentifier::of(PVSystemClass::BackloreDisk, PVPrimaryIdentifier(mp)))) {
        const std::size_t children = evaluated->childSystems().size();
        PVLogging::info("Adding Systems From BL Volume: Not re-evaluating BLDisk at {} [already "
                        "evaluated and created {} childSystems]",
                        mp, children);
        return static_cast<int>(children);
    }

    const std::optional<Path> imageURL = URLForImageBackingMountpoint(mp);
    const std::optional<Url> diskURL = URLForDiskBackingMountpoint(mp);
    const auto session = BLSession::migrationSessionForBLVolumeMountPoint(mp);
    if (!session) {
        PVLogging::error("Adding Systems From BL Volume: Failed to establish session: {}",
                         session.error());
        return 0;
    }

    const auto sameImage = [&](const std::shared_ptr<PVSystem_Daemon>& system) {
        return system->systemType() == PVSystemType::BackloreSparseBundle && system->path() &&
               imageURL &&
               system->path()->withoutTrailingSlash() == imageURL->withoutTrailingSlash();
    };
    const auto listedImage = [&] {
        return systemList().with([&](const PVSystemList::Entries& entries) {
            for (const auto& [identifier, system] : entries)
                if (sameImage(system))
                    return system;
            return std::shared_ptr<PVSystem_Daemon>();
        });
    };

    std::optional<Url> remote = remoteDiskID;
    int count = 0;
    for (const MachineStoreDetails& machine : getAllMachineStoreDetailsForSession(**session)) {
        for (const VolumeStoreDetails& details : machine.volumeStores) {
            const BLVolumeStoreInfo& store = details.store;
            if (!remote && (imageURL || diskURL)) {
                remote = urlOfPath(listedImage());
                if (!remote)
                    remote = urlOfPath(createContainingSparseBundleSystemForPath(store.url));
            }

            PVLogging::info("Adding Systems From BL Volume: Creating disk of type [BackloreBased] "
                            "for:\nMachineStore - '{}'\n\tVolumeStore - '{}'\n\t\tLatest Backup "
                            "Date: {}\n\t\tURL: {}\n\t\tValidity: {}\n\t\tLite: {}",
                            machine.machine.name, store.name, store.dateBackupCompleted, store.url,
                            int(details.isValid), int(details.isLite));
            const auto set =
                PVSystem_Daemon_BackloreBased::create({.session = *session,
                                                       .volumeStore = store,
                                                       .machineStore = machine.machine,
                                                       .mountPoint = mp,
                                                       .zaDiskID = zaDiskID,
                                                       .remoteDiskID = remote},
                                                      false, true, details.ineligibilityReason);
            set->setGeneratedByScannerPlugin(weak_from_this());

            const PVLostSourceRecord record = scanner.lastKnownFinalSelectedSourceDiskDetails();
            if (scanner.isSourceLost() && record.longTermID &&
                record.longTermID->className == daemonClassName(PVSystemClass::BackloreBased) &&
                record.isLatestBackup && record.longTermID == set->longTermIdentifier())
                scanner.markLostForLastKnownFinalSelectedSourceDiskDetails(false, set, true);

            set->setIsLiteBackup(details.isLite);
            if (scanner.addNewSystem(set, false))
                continue;

            if (!remote) {
                matchBackupToBLDisk(set, localVolumeID);
                ++count;
                continue;
            }
            if (const auto image = std::dynamic_pointer_cast<PVSystem_Daemon_BLSparseBundle>(
                    scanner.findSystemByURL(*remote))) {
                image->updateTotalSystems(machine.volumeStores.size());
                image->registerBackloreSystem(set);
                if (scanner.isSourceLost() && isLostSourceClassBLBased() &&
                    !isLostSourceALatestBackup() && isLostSourceParentBLSparseBundleClass()) {
                    for (const PVBackupListEntry& entry : set->retrieveBackups()) {
                        if (!scanner.isLostSourceLTIDSameAs(backupIdentifier(entry.volumeInfo)))
                            continue;
                        PVLogging::info("Scanner: **** Found lost BL source *** Recreating "
                                        "step-child system: {}",
                                        record.longTermID);
                        createBLSystemforMountPoint(mp, zaDiskID, remote, entry.volumeInfo.path);
                        break;
                    }
                }
            }
            ++count;
        }
    }

    if (count == 0 && imageURL) {
        systemList().with([&](const PVSystemList::Entries& entries) {
            for (const auto& [identifier, system] : entries) {
                if (sameImage(system)) {
                    system->setStateErrorReasonKey(localized("BACKED_UP_VOLUME_FOUND_ZERO"));
                    break;
                }
            }
        });
    }
    return count;
}

void Plugin::matchBackupToBLDisk(const std::shared_ptr<PVSystem_Daemon_BackloreBased>& set,
                                 const std::optional<std::string>& localVolumeID) {
    PVSystemScanner& scanner = *this->scanner();
    const Path mp = set->backloreSession() ? set->backloreSession()->dataVolumeMountPoint()
                                           : set->mountPoint().value_or(Path("/"));
    const auto existing = scanner.findSystemByURL(Url::fromPath(mp));

    std::shared_ptr<PVSystem_Daemon_BackloreDisk> disk =
        std::dynamic_pointer_cast<PVSystem_Daemon_BackloreDisk>(existing);
    if (disk) {
        PVLogging::info("Skipping creating parent disk ({}) of type [BackloreDisk] with mountpoint "
                        "[{}] to own last found child system of type [BackloreBased]",
                        disk->terseDescription(), mp);
    } else {
        PVLogging::info("Creating parent disk of type [BackloreDisk] with mountpoint [{}] to own "
                        "last found child system of type [BackloreBased]",
                        mp);
        disk = PVSystem_Daemon_BackloreDisk::create(mp);
        if (!disk)
            return;
        if (existing) {
            disk->setExlongTermIdentifier(existing->longTermIdentifier());
            PVLogging::info("Removing {} to replace with to be created system BackloreDisk: {} "
                            "(saved exLTID)",
                            existing->longTermIdentifier(), disk->longTermIdentifier());
            scanner.removeSystem(existing);
        } else if (localVolumeID) {
            disk->setExlongTermIdentifier(
                PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, *localVolumeID));
            PVLogging::info("No existing system {} was found to replace with to be created "
                            "system BackloreDisk: {} (saved exLTID)",
                            disk->exlongTermIdentifier(), disk->longTermIdentifier());
        }
        scanner.addNewSystem(disk, true);

        const PVLostSourceRecord record = scanner.lastKnownFinalSelectedSourceDiskDetails();
        if (scanner.isSourceLost() && isLostSourceClassBLBased() && !isLostSourceALatestBackup()) {
            if (record.parentInfo.longTermID == disk->longTermIdentifier() && record.longTermID &&
                record.longTermID->primaryIdentifier &&
                record.longTermID->primaryIdentifier->url()) {
                PVLogging::info("Scanner: **** Found lost BL source *** Recreating step-child "
                                "system: {}",
                                record.longTermID);
                createBLSystemforMountPoint(set->mountPoint().value_or(mp), set->zaDiskID(),
                                            std::nullopt,
                                            record.longTermID->primaryIdentifier->url()->path);
            }
        } else if (!scanner.isSourceLost() && isLostSourceClassBLBased() &&
                   isLostSourceALatestBackup()) {
            scanner.updateLostSourceParentDetails(*disk);
        }
    }

    PVLogging::info("Updating [BackloreDisk] system {} with last found system of type "
                    "[BackloreBased] {}",
                    disk->primaryIdentifier(), set->primaryIdentifier());
    disk->addBackup(set);
}

// Disk images on a volume

std::vector<std::shared_ptr<PVSystem_Daemon_BLSparseBundle>>
Plugin::addSystemsFromBLSparseBundles(const std::vector<Path>& images, const Path& volume,
                                      const std::optional<Url>& remoteDiskID,
                                      const std::optional<std::string>& zaDiskID) {
    std::vector<std::shared_ptr<PVSystem_Daemon_BLSparseBundle>> added;
    if (images.empty())
        return added;
    PVSystemScanner& scanner = *this->scanner();

    std::shared_ptr<PVSystem_Daemon> parent;
    std::optional<Url> parentURL;
    if (remoteDiskID) {
        parent = scanner.findSystemByURL(*remoteDiskID);
        parentURL = remoteDiskID;
    } else {
        parent = vaultboxParentOfMountPoint(volume);
        parentURL = parent ? parent->location() : std::nullopt;
    }

    int number = 1;
    for (const Path& image : images) {
        if (scanner.isSourceLost()) {
            if (!scanner.isLostSourceParentABLSparseBundleThatMatches(Url::fromPath(image))) {
                PVLogging::info("For {}: Adding sparsebundles: Skipping as this sparsebundle [{}] "
                                "isn't the currently lost Source's parent",
                                shortDescription(parent), image);
                continue;
            }
            PVLogging::info(
                "For {}: Adding sparsebundles: **** Found lost Source's parent *** [{}]",
                shortDescription(parent), image);
        }
        PVLogging::info("{}: For {}: Adding sparsebundles: Creating system of type "
                        "[PVSystem_Daemon_BLSparseBundle] for {}",
                        number, shortDescription(parent), image);
        const auto system = PVSystem_Daemon_BLSparseBundle::create(
            image, volume, parent ? std::optional(parent->longTermIdentifier()) : std::nullopt);
        system->setGeneratedByScannerPlugin(weak_from_this());
        system->setZaDiskID(zaDiskID);
        system->setRemoteDiskID(parentURL);
        if (!scanner.addNewSystem(system, false)) {
            if (const auto share =
                    std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(parent))
                share->registerBackloreSystem(system);
            added.push_back(system);
        }
        ++number;
    }
    return added;
}

std::shared_ptr<PVSystem_Daemon_BLSparseBundle>
Plugin::createContainingSparseBundleSystemForPath(const Path& path) {
    if (!mountpointAppearsToBelongToSparsebundleBackupOnVaultbox(path))
        return nullptr;
    const std::optional<Path> imageURL = URLForImageBackingMountpoint(path);
    if (!imageURL)
        return nullptr;
    if (auto listed = std::dynamic_pointer_cast<PVSystem_Daemon_BLSparseBundle>(
            scanner()->findSystemByURL(Url::fromPath(*imageURL))))
        return listed;

    // The volume that holds the image file.
    const auto& manager = PVZMManager::sharedPVZMManager();
    const auto holder = manager.manager()->diskForPath(*imageURL);
    const std::optional<Path> volume = holder ? holder->mountPoint() : std::nullopt;
    const auto disk = volume ? manager.zaSession()->diskFromVolumePath(*volume) : nullptr;
    if (!disk)
        return nullptr;
    const auto result =
        addSystemsFromBLSparseBundles({*imageURL}, *volume, std::nullopt, disk->diskIdentifier());
    if (result.empty()) {
        PVLogging::error("createContainingSparseBundleSystemForPath: failed: {}, {}", volume,
                         imageURL);
        return nullptr;
    }
    return result.front();
}

// A dated backup that a person picked, or a lost one found again

std::optional<PVPrimaryIdentifier>
Plugin::createBLSystemforMountPoint(const Path& mountPoint,
                                    const std::optional<std::string>& zaDiskID,
                                    const std::optional<Url>& remoteDiskID, const Path& volumeURL) {
    if (remoteDiskID)
        PVLogging::info("Creating specific child ({}) for BLSparsebundle system at {}", volumeURL,
                        *remoteDiskID);
    else
        PVLogging::info("Creating specific child ({}) for BLDisk system at {}", volumeURL,
                        mountPoint);

    const auto session = BLSession::migrationSessionForBLVolumeMountPoint(mountPoint);
    if (!session) {
        PVLogging::error("Creating specific child: no session at {}: {}", mountPoint,
                         session.error());
        return std::nullopt;
    }
    PVSystemScanner& scanner = *this->scanner();
    std::optional<PVPrimaryIdentifier> result;
    for (const BLMachineStoreInfo& machine : getMachineStoresForSession(**session)) {
        for (const BLVolumeStoreInfo& latest : getVolumeStoresForSession(**session, machine)) {
            auto dated = (*session)->enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(latest);
            const auto match =
                dated ? std::ranges::find(*dated, volumeURL.asFolder(), &BLVolumeStoreInfo::url)
                      : std::vector<BLVolumeStoreInfo>::iterator();
            if (!dated || match == dated->end())
                continue;

            const auto set =
                PVSystem_Daemon_BackloreBased::create({.session = *session,
                                                       .volumeStore = *match,
                                                       .machineStore = machine,
                                                       .mountPoint = mountPoint.asFolder(),
                                                       .zaDiskID = zaDiskID,
                                                       .remoteDiskID = remoteDiskID},
                                                      true, false, std::nullopt);
            set->setGeneratedByScannerPlugin(weak_from_this());
            set->setIsLiteBackup(false);
            if (!remoteDiskID)
                set->setRemoteDiskID(
                    urlOfPath(createContainingSparseBundleSystemForPath(match->url)));
            result = set->primaryIdentifier();
            scanner.addNewSystem(set, false);
            scanner.markLostForLastKnownFinalSelectedSourceDiskDetails(false, set,
                                                                       scanner.isSourceLost());
        }
    }
    return result;
}

// What the lost-source record says

bool Plugin::isLostSourceClassBLBased() const {
    return scanner()->getLostSourceClassName() == daemonClassName(PVSystemClass::BackloreBased);
}

bool Plugin::isLostSourceALatestBackup() const {
    return scanner()->lastKnownFinalSelectedSourceDiskDetails().isLatestBackup;
}

bool Plugin::isLostSourceParentBLSparseBundleClass() const {
    return scanner()->getLostSourceParentClassName() ==
           daemonClassName(PVSystemClass::BLSparseBundle);
}

} // namespace portavo
