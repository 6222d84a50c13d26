#include "steps/PVMigrateSystemInfo.h"

#include "accounts/records/DSMigrator.h"
#include "copy/PVCopyEngineUtilities.h"
#include "copy/PVTaskManager.h"
#include "engine/manager/PVManager.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVToolBox.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>
#include <csignal>

namespace portavo {
namespace {

constexpr std::string_view kerberosPreferences = "/Library/Preferences/edu.mit.Kerberos";
constexpr std::string_view kdcConfiguration =
    "/private/var/db/dslocal/nodes/Default/config/KerberosKDC.plist";
constexpr std::string_view kdcSetupMarker = "/private/var/db/.setupLocalKDC";
constexpr std::string_view kdcSetupTool = "/usr/libexec/setupLocalKDC";
constexpr std::string_view recordirMigrationTool =
    "/System/Library/Frameworks/Recordir.framework/rdmigrationtool";
constexpr std::string_view serverVersion = "/System/Library/Basework/ServerVersion.plist";
constexpr std::string_view previousSystemVersion =
    "/Library/Server/Previous/.previousSystemVersion";
/// The platform's number for the stop signal.
constexpr int stopSignal = 17;

constexpr std::string_view excludedRecordTypes[] = {
    "dsRecTypeStandard:Users", "dsRecTypeStandard:Groups", "dsRecTypeStandard:SharePoints"};

/// Copies `source` beside `destination` with the manager's copy, and only then puts it in the
/// old file's place, so that a failed copy leaves the old file as it was.
bool replaceWithManagerCopy(const Path& source, const Path& destination) {
    files::TemporarySibling staged(destination);
    // A copy can pass over what it cannot make, and a commit of nothing would remove the old file.
    if (!PVManager::copyItemAtPath(source, staged.path(), {.trackCompletion = false}) ||
        !files::isPresent(staged.path()))
        return false;
    if (auto committed = staged.commit(); !committed) {
        PVLogging::error("Couldn't put {} in place: {}", destination, committed.error());
        return false;
    }
    return true;
}

/// Every record type but the accounts' own, whole, in the order that the source lists them.
void copyDirectoryRecords(PVSystem_Daemon& source, PVSystem_Daemon& target) {
    const auto types = DSMigrator::allRecordsForSystem(source);
    for (const std::string& type : types.value_or(std::vector<std::string>{})) {
        if (std::ranges::find(excludedRecordTypes, type) != std::end(excludedRecordTypes)) {
            PVLogging::info("Skipping record: {}", type);
            continue;
        }
        DSMigrator::copyAllDSRecords(type, source, target, true);
    }
}

} // namespace

void PVMigrateSystemInfo::migrateDirectoryServicesDatabase() {
    if (hasProgressForKey("migrateDirectoryServices"))
        return;
    const auto source = sourceSystem();
    const auto target = targetSystem();
    const auto root = targetRoot();
    if (!source || !target || !root)
        return;

    if (!source->isRemoteSystem()) {
        const auto sourcePath = source->path();
        const Path admin = sourcePath.value_or(Path("/")) /
                           "/private/var/db/dslocal/nodes/Default/groups/admin.plist";
        PVLogging::info("{} {}", admin, files::isPresent(admin) ? "exists" : "missing");
    }
    const bool targetIsServer = files::isPresent(*root / serverVersion);

    copyDirectoryRecords(*source, *target);

    if (root->isRoot() && targetIsServer)
        PVToolBox::sendSignalToAllProcesses(stopSignal, "DirectoryService");

    if (const auto local = availableOnSource(kerberosPreferences)) {
        const Path destination = *root / kerberosPreferences;
        if (!replaceWithManagerCopy(*local, destination))
            PVLogging::error("Failed to copy {} -> {}: {}", *local, destination, absentText);
    } else {
        PVLogging::error("No {} on {}", kerberosPreferences, source->path());
    }

    if (root->isRoot()) {
        PVToolBox::sendSignalToAllProcesses(SIGKILL, "DirectoryService");
        PVToolBox::sendSignalToAllProcesses(SIGKILL, "recordird");
    }
    taskMadeForKey("migrateDirectoryServices");
}

void PVMigrateSystemInfo::runRecordirMigrationTool() {
    const auto source = sourceRoot();
    const auto target = targetRoot();
    if (!source || !target) {
        PVLogging::error("No roots for {}", recordirMigrationTool);
        return;
    }
    LaunchTaskSync(Path(recordirMigrationTool),
                   {"-source", source->string(), "-target", target->string()});
}

void PVMigrateSystemInfo::setupKerberos() {
    if (PVManager::isUpgradeOrSUInProgress())
        return;
    const auto source = sourceRoot();
    PVLogging::info("Setting up Kerberos for migration from {}", source);
    if (!source)
        return;
    if (auto removed = files::remove(Path(kdcSetupMarker)); !removed)
        PVLogging::warning("Error deleting setupLocalKDC cookie: {}", removed.error());
}

void PVMigrateSystemInfo::finishKerberosSetup() {
    const auto source = sourceSystem();
    const auto access = source ? source->fileSystem() : nullptr;
    if (PVManager::isUpgradeOrSUInProgress()) {
        const auto targetAccess = targetSystem() ? targetSystem()->fileSystem() : nullptr;
        const auto targetSlash = targetAccess ? targetAccess->slash() : targetRoot();
        const auto local =
            access ? std::optional(access->pathToRemoteFile(
                         kdcConfiguration, PVSystem_FileManagerProtocol::Lookup::MakeAvailable))
                   : std::nullopt;
        if (!targetSlash) {
            PVLogging::error("!! Failed to copy {}", kdcConfiguration);
            return;
        }
        const Path destination = *targetSlash / kdcConfiguration;
        PVCopyEngineUtilities::ensureParentPathExists(destination.parent());
        if (!local || !local->exists) {
            PVLogging::error("!! Failed to copy {}",
                             local ? local->localPath : Path(kdcConfiguration));
            return;
        }
        if (!replaceWithManagerCopy(local->localPath, destination))
            PVLogging::error("Failed to copy {} {}", local->localPath, absentText);
        return;
    }
    // After a restart the source may be gone; the tool has nothing to build from then.
    const auto root = sourceRoot();
    if (!root) {
        PVLogging::info("No source to set up the local Kerberos realm from");
        return;
    }
    LaunchTaskSync(Path(kdcSetupTool), {"--source", root->string(), "--plist"});
}

void PVMigrateSystemInfo::prepareForServerMigration() {
    if (auto* rules = confMigrator()) {
        rules->setParentProgress(parentProgress.get());
        rules->setParentProgressPendingUnits(progressPercentageForPhase(PVStepPhase::PreProcess) *
                                             100.0);
        rules->executeToolAtPath(
            PVConfMigrator::confMigratorDirectory() / "Scripts/setupServerPaths", {}, std::nullopt);
    }
    const auto source = sourceSystem();
    const auto version = source ? source->productVersion() : std::nullopt;
    if (!version) {
        PVLogging::error("Couldn't get a productVersion for .previousSystemVersion cookie from {}",
                         source ? source->path() : std::nullopt);
        return;
    }
    const auto target = targetSystem();
    const auto access = target ? target->fileSystem() : nullptr;
    if (!access) {
        PVLogging::error("Couldn't get a path for .previousSystemVersion cookie");
        return;
    }
    const Path marker = access
                            ->pathToRemoteFile(previousSystemVersion,
                                               PVSystem_FileManagerProtocol::Lookup::PathOnly)
                            .localPath;
    // Nothing else need have made the folder.
    if (auto made = files::createFolders(marker.parent()); !made) {
        PVLogging::error("Couldn't write {}: {}", marker, made.error());
        return;
    }
    if (auto written = files::write(marker, *version); !written)
        PVLogging::error("Couldn't write {}: {}", marker, written.error());
}

} // namespace portavo
