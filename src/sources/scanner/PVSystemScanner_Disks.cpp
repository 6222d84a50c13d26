#include "sources/scanner/PVSystemScanner.h"

#include "engine/manager/PVManager.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/DLManager.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "sources/local/PVSystem_Daemon_ArchiveAndInstallBased.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"
#include "utils/PVLogging.h"

#include <fmt/ranges.h>

namespace portavo {

/// What a volume's place in its volume group means for the scan.
struct PVSystemScanner::VolumePairing {
    std::shared_ptr<DLDisk> pair;
    /// Whether the volume is tested as a system.
    bool validate = true;
    std::optional<std::string> rejectionReason;
};

namespace {

std::string_view yesOrNo(bool fact) {
    return fact ? "Yes" : "No";
}

bool isMountedAtRoot(const DLDisk& disk) {
    return disk.mountPoint() == Path("/");
}

/// Empty if nothing speaks against mounting it.
std::string reasonsNotToMount(const DLDisk& disk) {
    return fmt::format("{}{}{}", disk.mountPoint() ? "it already has mount point |" : "",
                       disk.isDiskImage() ? "it is a disk image |" : "",
                       disk.isLocked() ? "it is locked" : "");
}

bool liesOnDisk(const PVSystem_Daemon& system, const std::shared_ptr<DLDisk>& disk) {
    if (const auto* volume = dynamic_cast<const PVSystem_Daemon_DLDiskBased*>(&system))
        return volume->dlDisk() == disk;
    if (const auto* previous = dynamic_cast<const PVSystem_Daemon_ArchiveAndInstallBased*>(&system))
        return previous->dlDisk() == disk;
    const bool isKnownByPath = dynamic_cast<const PVSystem_Daemon_BackloreDisk*>(&system) ||
                               dynamic_cast<const PVSystem_Daemon_Ineligible*>(&system);
    return isKnownByPath && disk->mountPoint() && system.path() == disk->mountPoint();
}

} // namespace

// Storage events

void PVSystemScanner::disksAppeared(const DLDisks& disks) {
    m_scanningDisk.async([this, disks] {
        for (const auto& disk : disks) {
            PVLogging::info("Volume Appeared : {}", disk);
            // Once mounted, it comes back as a change.
            if (mountDiskIfNeeded(disk))
                PVLogging::info("Skipping scanning disk: {}", disk);
            else
                scanDiskNow(disk);
        }
    });
}

void PVSystemScanner::disksChanged(const DLDisks& disks) {
    for (const auto& disk : disks) {
        PVLogging::info("+++++ Volume changed : {}", disk);
        scanDisk(disk);
    }
}

void PVSystemScanner::disksDisappeared(const DLDisks& disks) {
    m_scanningDisk.async([this, disks] {
        PVLogging::info("+++++ Disks Disappeared: {}", fmt::format("{}", fmt::join(disks, ", ")));
        for (const auto& disk : disks)
            removeSystemsOnDisk(disk);
    });
}

void PVSystemScanner::removeSystemsOnDisk(const std::shared_ptr<DLDisk>& disk) {
    Systems gone = m_localSystems.systems();
    std::erase_if(gone, [&](const System& system) { return !liesOnDisk(*system, disk); });
    PVLogging::info("+++++ Disks Disappeared: Final list of systems to remove : {}",
                    fmt::format("{}", fmt::join(gone, ", ")));

    for (const System& system : gone) {
        const std::optional<Url> remoteDisk = system->remoteDiskID();
        if (remoteDisk && findSystemByURL(*remoteDisk))
            continue;
        PVLogging::info("+++++ Disks Disappeared: Finally removing : {} - {}", system, remoteDisk);
        removeSystem(system);
    }
}

// Mounting

bool PVSystemScanner::mountDiskIfNeeded(const std::shared_ptr<DLDisk>& disk) {
    const bool mayMount = (scannerState() & PVScanningMayMountDisks) != 0;
    PVLogging::info("- mountDiskIfNeeded: Disk details ({}) | mountpoint({}) | is Disk Image ({}) "
                    "| is locked ({}) | Scanner Allowed to Mount ({})",
                    disk, yesOrNo(disk->mountPoint().has_value()), yesOrNo(disk->isDiskImage()),
                    yesOrNo(disk->isLocked()), yesOrNo(mayMount));
    if (!mayMount) {
        PVLogging::info(
            "- mountDiskIfNeeded: Skipping disk mount as it is not allowed to mount for disk: {}",
            disk);
        return false;
    }
    if (const std::string reasons = reasonsNotToMount(*disk); !reasons.empty()) {
        PVLogging::info("- mountDiskIfNeeded: Skipping disk mount as {} for: {}", reasons, disk);
        return false;
    }

    PVLogging::info("Should attempt disk mount for: {}", disk);
    if (!DLManager::isVisibleRole(disk->role())) {
        PVLogging::info("- mountDiskIfNeeded: Skipping disk mount as it is not a visible role: {}",
                        disk);
        return false;
    }
    if (hasUUIDOfCurrentSystem(*disk)) {
        PVLogging::info(
            "- mountDiskIfNeeded: Skipping disk mount with the same UUID as that mounted at / ({})",
            disk);
        return false;
    }

    PVLogging::info("- mountDiskIfNeeded: should attempt disk mount for: {}", disk);
    disk->mount([disk](const Result<void>& mounted) {
        if (mounted)
            PVLogging::verbose("- mountDiskIfNeeded: *** Mounted disk at {}", disk->mountPoint());
        else
            PVLogging::error(
                "- mountDiskIfNeeded: *** Mount failed for disk {}, or it's already mounted", disk);
    });
    return true;
}

bool PVSystemScanner::hasUUIDOfCurrentSystem(const DLDisk& disk) {
    const auto current = std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(currentSystem());
    return current && current->dlDisk()->isXVFSLogicalVolume() && disk.isXVFSLogicalVolume() &&
           current->dlDisk()->volumeUUID() == disk.volumeUUID();
}

// Scanning

void PVSystemScanner::scanDisk(const std::shared_ptr<DLDisk>& disk) {
    m_scanningDisk.async([this, disk] { scanDiskNow(disk); });
}

void PVSystemScanner::scanDiskNow(const std::shared_ptr<DLDisk>& disk) {
    // Its mount point may belong to another disk by now.
    if (!disk->isPresent())
        return;

    const std::optional<Path> mountPoint = disk->mountPoint();
    PVLogging::info("- scanDisk: Will attempt to scan disk mounted at {} - {}", mountPoint, disk);
    if (isMountedAtRoot(*disk)) {
        PVLogging::info("- scanDisk: Skipping our current disk mounted at / ({})", disk);
        return;
    }
    const std::optional<VolumePairing> pairing = pairVolume(*disk);
    if (!pairing)
        return;

    const auto& pair = pairing->pair;
    if (mountPoint && (!pair || pair->mountPoint()))
        scanMountedVolume(disk, *mountPoint, *pairing);
    else if (pairing->validate && (disk->isLocked() || (pair && pair->isLocked())))
        scanLockedVolume(disk);
}

/// None for a volume that belongs to the running system.
std::optional<PVSystemScanner::VolumePairing> PVSystemScanner::pairVolume(const DLDisk& disk) {
    if (!disk.isXVFSLogicalVolume())
        return VolumePairing{};
    if (hasUUIDOfCurrentSystem(disk)) {
        PVLogging::info("- scanDisk: Skipping disk with the same UUID as that mounted at / ({})",
                        disk);
        return std::nullopt;
    }

    if (disk.role() == DiskRole::System) {
        if (auto dataVolume = getPairedVolumeWithRole(disk, DiskRole::Data))
            return VolumePairing{.pair = std::move(dataVolume)};
        return VolumePairing{.validate = false,
                             .rejectionReason = localized("INELIGIBLE_MISSING_DATA_VOLUME")};
    }

    const auto systemVolume =
        disk.role() == DiskRole::Data ? getPairedVolumeWithRole(disk, DiskRole::System) : nullptr;
    if (!systemVolume)
        return VolumePairing{};
    if (disk.mountPoint())
        scanDisk(systemVolume);
    if (isMountedAtRoot(*systemVolume)) {
        PVLogging::info("- scanDisk: Skipping disk whose pair is mounted at / ({})", disk);
        return std::nullopt;
    }
    return VolumePairing{.pair = systemVolume, .validate = false};
}

bool PVSystemScanner::isKnown(PVSystemClass systemClass, const PVPrimaryIdentifier& identifier) {
    return findSystemByLongTermIdentifier(PVLongTermIdentifier::of(systemClass, identifier)) !=
           nullptr;
}

void PVSystemScanner::scanLockedVolume(const std::shared_ptr<DLDisk>& disk) {
    const std::optional<Path> mountPoint = disk->mountPoint();
    if (mountPoint &&
        isKnown(PVSystemClass::DLDiskBased, mountPoint->withoutTrailingSlash().string()))
        return;

    PVLogging::info("- scanDisk: Creating encrypted disk of type [DLDiskBased] for {}", disk);
    const System system = PVSystem_Daemon_DLDiskBased::create(disk);
    if (!system)
        return;

    if (isSourceLost() && isLostSourceSameAs(system)) {
        PVLogging::info("**** Found lost locked source *** \nForcing unlock for system: {}",
                        system);
        system->setForceUnlock(true);
    } else if (isSourceLost() && isLostSourceParentExSameAs(system)) {
        PVLogging::info(
            "**** Found lost source's locked parent (ex) *** \nForcing unlock for system: {}",
            system);
        system->setForceUnlock(true);
    }
    addNewSystem(system, false);
}

void PVSystemScanner::scanMountedVolume(const std::shared_ptr<DLDisk>& disk, const Path& mountPoint,
                                        const VolumePairing& pairing) {
    PVLogging::info("- scanDisk: Finalized mount point: {} for disk: {}", mountPoint, disk);
    const PVValidation validation = pairing.validate
                                        ? PVManager::validateSystemAtPath(mountPoint)
                                        : PVValidation{.rejectionReason = pairing.rejectionReason};
    const bool holdsPreviousSystem =
        pairing.validate && PVManager::validateArchiveInstallSystemAtPath(mountPoint);

    System system;
    if (validation.isValid) {
        if (disk->volumeUUID() && isKnown(PVSystemClass::DLDiskBased, *disk->volumeUUID()))
            return;
        PVLogging::info("- scanDisk: Creating disk of type [DLDiskBased] for {}", disk);
        system = PVSystem_Daemon_DLDiskBased::create(disk);
    } else if (const auto& reason = validation.rejectionReason) {
        PVLogging::info("- scanDisk: Ineligible - mountPoint: {} reason: {}  disk: {}", mountPoint,
                        reason, disk);
        if (isKnown(PVSystemClass::Ineligible, PVPrimaryIdentifier(mountPoint)))
            return;
        system = PVSystem_Daemon_Ineligible::create(mountPoint, *reason);
    } else {
        PVLogging::info("- scanDisk: No particular rejection reason - mountPoint: {} | disk: {}",
                        mountPoint, disk);
    }

    if (system) {
        PVLogging::info("- scanDisk: Will try adding new system: {}", system->primaryIdentifier());
        addNewSystem(system, false);
    }
    if (holdsPreviousSystem) {
        PVLogging::info("- scanDisk: Adding archive and install systems at mountpoint: {}",
                        mountPoint);
        addArchiveAndInstallSystems(mountPoint);
    }
    for (const auto& plugin : discoveryPlugins())
        plugin->scanMountedDisk(disk);
}

void PVSystemScanner::addArchiveAndInstallSystems(const Path& mountPoint) {
    const Path folder = mountPoint / "Recovered Items/";
    if (!files::exists(folder) || !PVManager::validateSystemAtPath(folder))
        return;

    const auto system = PVSystem_Daemon_ArchiveAndInstallBased::create(folder, mountPoint.name());
    const auto identifier = system ? system->primaryIdentifier() : std::nullopt;
    if (!identifier || findSystemByIdentifier(*identifier))
        return;
    if (!PVManager::isUpgradeOrSUInProgress())
        system->fixUpSlashUsersDirectoryLocation();
    addNewSystem(system, false);
}

} // namespace portavo
