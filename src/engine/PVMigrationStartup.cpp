#include "engine/PVMigrationStartup.h"

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/processes/FaultPoint.h"
#include "platform/system/root/BootTime.h"
#include "platform/system/root/Preboot.h"
#include "service/protocol/PVMigrationClientError.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

using Request = std::shared_ptr<PVMigrationRequest>;

/// The request that the daemon left waiting for its tree to be moved, if it is trustworthy.
Request requestAwaitingShove() {
    const Path file = PVMigrationInFlightLocation;
    const auto status = files::status(file);
    if (!status) {
        PVLogging::info("Startup: No request is in flight.");
        return nullptr;
    }
    if (!status->isFile() || status->owner != files::Owner{0, 0}) {
        PVLogging::error("Startup: Not trusting the request in flight.");
        return nullptr;
    }

    Result<Request> decoded = [&]() -> Result<Request> {
        try {
            return PVMigrationRequest::decode(
                TRY(archive::read(file, PVMigrationRequest::archiveClasses())));
        } catch (const std::exception& exception) {
            return fail(PlatformError::Malformed, exception.what());
        }
    }();
    if (!decoded) {
        PVLogging::error("Startup: The request in flight is malformed ({}).", decoded.error());
        return nullptr;
    }
    // No manager runs here to save it; this program writes it once, when it is complete.
    (*decoded)->disableSaving.set(true);
    if ((*decoded)->state.get() != PVRequestState::AwaitingShove) {
        PVLogging::info("Startup: The request in flight is not awaiting its shove.");
        return nullptr;
    }
    return *std::move(decoded);
}

/// Each failure, as a message for the request.
std::vector<Error> moveStagedTreeIntoPlace(const PVMigrationRequest& request) {
    const Path root = "/";
    const std::optional<Path> sandbox = request.sandboxPath.get();
    const Path staged = root / (sandbox ? sandbox->clamped() : PVSandboxTools::sandboxPath());
    std::vector<Error> messages;

    // A shove takes its tree away as it moves it, so a missing tree was moved by a run that was
    // killed before it could record that. The engine never leaves a request Awaiting Shove
    // without one.
    if (!files::isPresent(staged)) {
        PVLogging::info("Startup: The staged tree {} is in place already.", staged);
    } else if (const Result<void> shoved = PVSandboxTools::shoveSandboxAtPath(root, sandbox);
               !shoved) {
        PVLogging::error("Startup: Could not move the staged tree into place: {}", shoved.error());
        messages.push_back(Error(PVMigrateEngineErrorDomain, PVMigrationClientError::ShoveFailed,
                                 localized("FILES_MIGRATE_FAILED_VERY_GENERIC"))
                               .causedBy(shoved.error()));
    } else {
        PVLogging::info("Startup: The staged tree is in place.");
    }

    // The request must not claim what is not on the disk.
    if (const Result<void> synced = files::syncFileSystem(root); !synced) {
        PVLogging::error("Startup: Could not write the moved tree to the disk: {}", synced.error());
        messages.push_back(Error(PVMigrateEngineErrorDomain, PVMigrationClientError::ShoveFailed,
                                 localized("FILES_MIGRATE_FAILED_VERY_GENERIC"))
                               .causedBy(synced.error()));
    }
    return messages;
}

/// A warning for the request if any file could not be placed.
std::optional<Error> placeDeferredFiles() {
    const std::vector<Error> failures = DeferredInstallManager::placeDeferredFiles();
    for (const Error& failure : failures)
        PVLogging::error("Startup: Could not install a deferred file: {}", failure);
    if (failures.empty())
        return std::nullopt;
    return Error(PVMigrateEngineErrorDomain, PVMigrationClientError::GeneralWarning,
                 localized("GENERIC_SETTINGS_ERROR"))
        .causedBy(failures.front());
}

Result<void> advanceToAwaitingReboot(PVMigrationRequest& request) {
    request.advanceToNextState();
    if (request.state.get() != PVRequestState::AwaitingReboot)
        return fail(PlatformError::Failed, "The request would not advance to Awaiting Reboot.");
    // Advancing took the boot time of this start, which the daemon would take for no restart.
    request.nudgeBootTime();
    return archive::write(PVMigrationInFlightLocation, request.encode());
}

} // namespace

Result<void> PVMigrationStartup::run() {
    const BootTime started = TRY(BootTime::renew());
    PVLogging::info("Startup: This computer started at {}.{:06}.", started.seconds,
                    started.microseconds);
    faultPoint("startup.renewedBootTime");

    // An earlier run may have been killed while it wrote the request in flight.
    files::TemporarySibling::removeLeftoversIn(Path(PVMigrationQueueLocation));
    const bool migrationMode = preboot::isInMigrationMode();
    const Request request = migrationMode ? requestAwaitingShove() : nullptr;
    std::vector<Error> messages;
    if (request) {
        messages = moveStagedTreeIntoPlace(*request);
        faultPoint("startup.movedTree");
    }

    if (std::optional<Error> warning = placeDeferredFiles())
        messages.push_back(std::move(*warning));
    faultPoint("startup.placedDeferredFiles");

    if (request) {
        request->addMessages(messages);
        TRY(advanceToAwaitingReboot(*request));
        PVLogging::info("Startup: The request awaits the end of its migration.");
        faultPoint("startup.advancedRequest");
    }

    TRY(preboot::removeStartupFiles());
    return {};
}

} // namespace portavo
