#include "steps/PVMigrateSystemInfo.h"

#include "copy/PVCopyEngineUtilities.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/security/IntegrityProtection.h"
#include "platform/system/processes/RunningSystem.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVToolBox.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <csignal>

namespace portavo {
namespace {

constexpr std::string_view sharedSCInfo = "/Users/Shared/SC Info";
constexpr std::string_view dataVaultFolder = "/private/var/db/vqsd/dvp/";
constexpr std::string_view ambientLightPreferences =
    "/Library/Preferences/com.quinvo.hwcore.AmbientLightSensor.plist";
constexpr std::uint32_t ambientLightOwner = 261;
constexpr std::string_view timeZoneFolder = "/private/var/db/timezone/";
constexpr std::string_view timeZoneDefault = "/usr/share/zoneinfo.default";
// Where the platform keeps its configuration profiles and its integrity manifest.
constexpr std::string_view configurationProfiles = "/private/var/db/ConfigurationProfiles/";
constexpr std::string_view integrityManifest = "/System/Library/Sandbox/sealward.conf";
constexpr std::string_view driverPreference = "com.quinvo.driver.QuinvoIRController";

} // namespace

void PVMigrateSystemInfo::migrateApplicationSettings() {
    const auto request = migrationRequest();
    if (!request || !request->copiesApplicationSettings() ||
        hasProgressForKey("transferApplicationSettings"))
        return;
    PVLogging::verbose("Transferring Applications Settings");
    runGroup(PVCONF_MIG_SECTION_APPLICATIONS);
    taskMadeForKey("transferApplicationSettings");
}

void PVMigrateSystemInfo::updateSettings() {
    if (isPostReboot() || hasProgressForKey("updateSettings"))
        return;
    if (PVManager::isUpgradeOrSUInProgress()) {
        runGroup(PVCONF_MIG_SECTION_INSTALLONLY);
        return;
    }
    if (targetIsRunningSystem()) {
        showStatus("SYSTEMINFO_UPDATE_SYSPREFS");
        PVToolBox::sendSignalToAllProcesses(SIGKILL, "DirectoryService");
        runGroup(PVCONF_MIG_SECTION_MIGRATIONONLY);
        const auto running = RunningSystem::shared();
        running->synchronizePreferences();
        running->announceDriverPreferenceChanged(driverPreference);
    } else {
        runGroup(PVCONF_MIG_SECTION_MIGRATIONONLY);
    }
    taskMadeForKey("updateSettings");
}

void PVMigrateSystemInfo::repairTarget() {
    if (const auto current = files::flags(Path(sharedSCInfo)))
        (void)files::setFlags(Path(sharedSCInfo), *current | files::flag::hidden);

    const auto request = migrationRequest();
    const auto type = request ? request->type.get() : PVRequestType::Unknown;
    if (!isPostReboot() &&
        (type == PVRequestType::SoftwareUpdate || type == PVRequestType::OSUpgrade)) {
        PVLogging::info("Removing Datavault flag from VQ");
        files::Walker walker{Path(dataVaultFolder)};
        while (const files::Walker::Entry* entry = walker.next()) {
            if (entry->visit == files::Walker::Visit::LeaveFolder || entry->error)
                continue;
            // The flag is read through a link, as the platform's walk of this folder does.
            const auto target = entry->status.isLink() ? files::resolveLinks(entry->path)
                                                       : Result<Path>(entry->path);
            if (!target)
                continue;
            if (const auto flags = files::flags(*target);
                flags && (*flags & files::flag::dataVault))
                (void)files::setFlags(*target, *flags & ~files::flag::dataVault);
        }
    }

    const auto target = targetSystem();
    const auto access = target ? target->fileSystem() : nullptr;
    if (access) {
        const PVRemoteFile ambient = access->pathToRemoteFile(
            ambientLightPreferences, PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
        const auto status = files::status(ambient.localPath);
        if (ambient.exists && status) {
            PVLogging::info("Checking permissions on {}", ambientLightPreferences);
            const files::Owner wanted{ambientLightOwner, ambientLightOwner};
            if (status->owner != wanted && !files::setOwner(ambient.localPath, wanted))
                PVLogging::error("Could not Set Permissions on {}", ambientLightPreferences);
        }
    }
    repairDatavaultPermissions();
    repairTimezonePermissions();
}

void PVMigrateSystemInfo::repairDatavaultPermissions() {
    PVLogging::info("Repairing Datavault permissions…");
    const auto root = targetRoot();
    if (!root)
        return;
    IntegrityProtection::shared()->reapplyProtection(
        *root / configurationProfiles, Path(configurationProfiles), *root / integrityManifest);
}

void PVMigrateSystemInfo::repairTimezonePermissions() {
    if (!PVManager::isUpgradeOrSUInProgress()) {
        PVLogging::info("Repair TZ: Not repairing during Migration.");
        return;
    }
    const auto root = targetRoot();
    if (!root)
        return;
    const Path folder = *root / timeZoneFolder;
    std::optional<Path> restricted;
    {
        files::Walker walker(folder);
        while (const files::Walker::Entry* entry = walker.next()) {
            if (entry->visit == files::Walker::Visit::LeaveFolder || entry->error)
                continue;
            // Links carry flags of their own, and those are the ones read here.
            if (const auto flags = files::flags(entry->path);
                flags && (*flags & files::flag::restricted)) {
                restricted = entry->path;
                break;
            }
        }
    }
    if (!restricted)
        return;
    PVLogging::info("Repair TZ: Found SF_RESTRICTED flag on {}", *restricted);
    PVLogging::info("Repair TZ: Attempting to repair TZ Directory...");
    const auto names = files::list(folder);
    if (!names) {
        PVLogging::error("Repair TZ: Failed to get top-level items for fixup: {}", names.error());
        return;
    }
    for (const std::string& name : *names) {
        if (auto removed = files::remove(folder / name); !removed)
            PVLogging::error("Repair TZ: Failed to get remove {}: ({})", folder / name,
                             removed.error());
    }
    if (auto linked = files::createLink(folder / "zoneinfo", timeZoneDefault); !linked)
        PVLogging::error("Repair TZ: Unable to create zoneinfo link: {}", linked.error().code());
    else
        PVLogging::info("Repair TZ: Recreated zoneinfo symlink");
    PVLogging::info("Repair TZ: Complete.");
}

bool PVMigrateSystemInfo::deferCopyPath(const Path& path, PVSystem_Daemon& sourceSystem,
                                        PVSystem_Daemon& targetSystem) {
    const auto sourceAccess = sourceSystem.fileSystem();
    const auto targetAccess = targetSystem.fileSystem();
    const auto targetSlash = targetAccess ? targetAccess->slash() : targetSystem.path();
    const auto targetPath = targetSystem.path();
    if (!sourceAccess || !targetSlash || !targetPath)
        return false;
    const PVRemoteFile source =
        sourceAccess->pathToRemoteFile(path, PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
    const Path relative = path.clamped();
    const Path destination = (*targetSlash / relative).clamped();
    if (!source.exists)
        return true;

    const Path keptAside =
        (*targetPath / Path(relative.withoutTrailingSlash().string() + "-orig")).clamped();
    (void)files::removeIfPresent(keptAside);
    // Untracked: the item goes aside and may come back, whatever was recorded of the path before.
    const auto moveAside = [](const Path& from, const Path& to) {
        return PVManager::copyItemAtPath(from, to, {.move = true, .trackCompletion = false});
    };
    const bool hadItem = files::isPresent(destination);
    if (hadItem)
        moveAside(destination, keptAside);
    // Puts the target's own item back when its replacement could not be made.
    const auto giveBack = [&] {
        if (hadItem && files::isPresent(keptAside)) {
            (void)files::removeIfPresent(destination);
            moveAside(keptAside, destination);
        }
        return false;
    };

    PVCopyEngineUtilities::ensureParentPathExists(destination.parent(), source.localPath.parent());
    // The manager's copy answers YES for what it passes over without making it.
    if (PVManager::isUpgradeOrSUInProgress()) {
        if (!PVManager::copyItemAtPath(source.localPath, destination, {.overwrite = true}) ||
            !files::isPresent(destination)) {
            PVLogging::error("Error copying {} to {}: {}", source.localPath, destination,
                             absentText);
            return giveBack();
        }
        return true;
    }
    auto& manager = PVManager::sharedManager();
    const auto isStaged = [&] {
        const auto staging = manager.deferredInstallManager();
        return staging && files::isPresent(staging->rootPath() / destination.clamped());
    };
    if (!manager.deferInstallSourcePath(source.localPath, destination) || !isStaged()) {
        PVLogging::error("Error deferring copy of {} to {}", source.localPath, destination);
        return giveBack();
    }
    return true;
}

} // namespace portavo
