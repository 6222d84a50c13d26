#include "steps/PVMigrateSystemInfo.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/Files.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/network/NetworkConfiguration.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {

void PVMigrateSystemInfo::copyNetworkSettings() {
    const auto child = attachChildProgress(2);
    if (isPostReboot()) {
        runGroup(PVCONF_MIG_SECTION_NETWORK);
        setCompleted(child, std::nullopt);
        return;
    }
    if (hasProgressForKey("transferNetworkSettings"))
        return;
    PVLogging::info("Transferring network settings");
    showStatus("SYSTEMINFO_MIGRATE_NETCFG");
    migrateNetworkSettings();
    setCompleted(child, 1);
    runGroup(PVCONF_MIG_SECTION_NETWORK);
    setCompleted(child, std::nullopt);
    PVLogging::info("Done transferring network settings");
    taskMadeForKey("transferNetworkSettings");
}

bool PVMigrateSystemInfo::migrateNetworkSettings() {
    const auto root = targetRoot();
    if (!root || (!root->isRoot() && !PVManager::isUpgradeOrSUInProgress())) {
        PVLogging::info("Not migrating network settings because the target path is not slash and "
                        "this is not an OS upgrade.");
        return true;
    }
    const auto source = sourceSystem();
    const auto access = source ? source->fileSystem() : nullptr;
    const auto sourceSlash = access ? access->slash() : std::nullopt;
    if (!sourceSlash) {
        PVLogging::error("Network Settings: the source has no files");
        return true;
    }

    const auto service = NetworkConfiguration::shared();
    const std::vector<Path> migrationPaths = service->migrationPaths();
    PVLogging::info("Network Settings: Files from source will be based out of \"{}\"",
                    *sourceSlash);
    const Path folder(networkConfigurationFolder);
    const auto makeAvailable = [&](const Path& path) {
        const PVRemoteFile local =
            access->pathToRemoteFile(path, PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
        PVLogging::info("Network Settings: Ensuring \"{}\" will be available (Located at \"{}\")",
                        path, local.localPath);
        return local.localPath;
    };
    for (const Path& path : migrationPaths) {
        if (!path.isAtOrBelow(folder))
            makeAvailable(path);
    }
    const Path localFolder = makeAvailable(folder);

    auto& manager = PVManager::sharedManager();
    const bool deferred = PVManager::deferredInstallAvailableForPath(*root);
    Path output = *root;
    PVLogging::info("Network Settings: Existing files from target can be found at: \"{}\"", *root);
    if (deferred) {
        for (const Path& path : migrationPaths)
            manager.sandboxPathForDestinationPath(path);
        manager.sandboxPathForDestinationPath(*root);
        // Nothing may be written into the live folder: the platform's migration writes into the
        // staging area too, which is handed over with the rest.
        if (const auto staging = manager.deferredInstallManager())
            output = staging->rootPath();
        PVLogging::info("Network Settings: Deferral Location for Output is \"{}\"", *root);
    }

    if (const auto names = files::list(localFolder)) {
        for (const std::string& name : *names) {
            if (name.ends_with("~orig") || name.ends_with("~previous") ||
                name == "com.quinvo.Boot.plist")
                continue;
            // A folder is one entry: it is never entered.
            const Path relative = folder / name;
            if (std::ranges::any_of(migrationPaths,
                                    [&](const Path& path) { return path.isSameAs(relative); }))
                continue;
            const Path entry = localFolder / name;
            Path destination = *root / relative;
            if (deferred) {
                manager.deferInstallSourcePath(entry, destination);
                continue;
            }
            if (files::isPresent(destination)) {
                destination = destination.withoutTrailingSlash().parent() / (name + "~previous");
                (void)files::removeIfPresent(destination);
            }
            if (!PVManager::copyPath(entry, destination, false))
                PVLogging::error("Failed to copy {} to {}.", entry, destination);
        }
    }

    if (deferred && output.isSameAs(*root)) {
        PVLogging::error("Network Settings: no staging area, so the network configuration stays");
        return true;
    }
    if (auto migrated = service->migrate(*sourceSlash, output); !migrated)
        PVLogging::info("Network Settings: the platform's migration failed: {}", migrated.error());
    return true;
}

} // namespace portavo
