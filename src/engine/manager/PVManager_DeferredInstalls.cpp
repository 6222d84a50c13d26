#include "engine/manager/PVManager.h"

#include "copy/PVCopyEngineUtilities.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/TemporarySibling.h"
#include "platform/files/Walker.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

/// The owner of the staging root. The empty name is refused.
std::string currentRequestIdentifier() {
    const auto request = PVManager::currentRequest();
    return request ? request->uuid.get().value_or("") : "";
}

/// Where each staged file and link is to go. The disk is asked, since tools and earlier lives of
/// the daemon stage files too.
Result<std::vector<Path>> stagedDestinations(const Path& stagingRoot) {
    std::vector<Path> destinations;
    files::Walker walker(stagingRoot);
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->error)
            return fail(*entry->error);
        const bool isLeftover = files::TemporarySibling::isTemporaryName(entry->name);
        if (entry->visit == files::Walker::Visit::EnterFolder && isLeftover)
            walker.skipContents();
        else if (entry->visit == files::Walker::Visit::Item && !isLeftover)
            destinations.push_back(Path("/") / *entry->path.relativeTo(stagingRoot));
    }
    return destinations;
}

Result<void> handOver(const DeferredInstallManager& staging) {
    const std::vector<Path> destinations = TRY(stagedDestinations(staging.rootPath()));
    if (destinations.empty())
        return {};
    TRY(staging.prepareWithDeferredFileList(destinations));
    PVLogging::info("Setup System for Deferred Install at Shutdown.");
    return {};
}

} // namespace

bool PVManager::deferredInstallAvailableForPath(const Path& destination) {
    return !environment::get("__OSINSTALL_ENVIRONMENT") && destination.isAbsolute() &&
           !destination.clamped().string().starts_with("/Volumes");
}

std::shared_ptr<DeferredInstallManager> PVManager::deferredInstallManager() const {
    return DeferredInstallManager::find(currentRequestIdentifier());
}

bool PVManager::doSetupDeferredSandbox() {
    if (deferredInstallManager())
        return true;
    if (effectiveUserId() != 0)
        return false;
    const auto opened = DeferredInstallManager::open(currentRequestIdentifier());
    if (!opened)
        PVLogging::error("Couldn't create deferred sandbox: {}", opened.error());
    return opened.has_value();
}

std::optional<Path> PVManager::sandboxPathForDestinationPath(const Path& destination) {
    if (!deferredInstallAvailableForPath(destination) || !doSetupDeferredSandbox())
        return std::nullopt;
    const auto staging = deferredInstallManager();
    if (!staging)
        return std::nullopt;

    Path staged = staging->rootPath() / destination.clamped();
    PVCopyEngineUtilities::ensureParentPathExists(staged.parent());
    return staged;
}

bool PVManager::deferInstallSourcePath(const Path& source, const Path& destination,
                                       bool trackCompletion) {
    const std::optional<Path> staged = sandboxPathForDestinationPath(destination);
    if (!staged)
        return false;
    if (!copyItemAtPath(source, *staged, {.overwrite = true, .trackCompletion = trackCompletion})) {
        PVLogging::error("Failed to defer {} to {}: {}", source, *staged, absentText);
        return false;
    }
    PVLogging::info("Deferred {} to {}.", source, *staged);
    return true;
}

bool PVManager::commitDeferredSandbox() {
    const auto staging = deferredInstallManager();
    if (!staging)
        return true;
    const auto handedOver = handOver(*staging);
    if (!handedOver)
        PVLogging::error("Couldn't finalize deferred sandbox! {}", handedOver.error());
    return handedOver.has_value();
}

void PVManager::discardDeferredFiles(const PVMigrationRequest& request) {
    const auto staging = DeferredInstallManager::find(request.uuid.get().value_or(""));
    if (!staging)
        return;
    if (auto discarded = staging->discard(); !discarded)
        PVLogging::error("Couldn't discard deferred sandbox: {}", discarded.error());
}

} // namespace portavo
