#include "steps/PVMigrateFiles.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineUtilities.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Localization.h"
#include "platform/packages/Receipt.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"

namespace portavo {

std::shared_ptr<PVMigrateFiles> PVMigrateFiles::create(std::weak_ptr<PVMigrateEngine> engine) {
    auto step = std::make_shared<PVMigrateFiles>(std::move(engine));
    adoptCopyEngine(step);
    return step;
}

PVMigrateFiles::PVMigrateFiles(std::weak_ptr<PVMigrateEngine> engine)
    : PVCopyingStep(std::move(engine), 10s) {}

std::string PVMigrateFiles::description() const {
    return m_fileCopyEngine->description();
}

std::vector<Path> PVMigrateFiles::copyPaths() const {
    return m_fileCopyEngine->sourcePaths();
}

bool PVMigrateFiles::shouldCopyNonSystemReceiptsForUpgrade() {
    return PVManager::isUpgradeOrSUInProgress();
}

PVSizeAndCount PVMigrateFiles::finalSizeAndCount(PVMigrateEngine& engine) {
    PVSizeAndCount total;
    const auto request = engine.migrationRequest();
    const auto pather = PVManager::sharedManager().pathSystem();
    if (!request || !pather)
        return total;
    if (Queue::main().isCurrent()) {
        // The figures come on the main queue, which would wait for itself.
        PVLogging::error("The size of the file groupings cannot be waited for on the main queue.");
        return total;
    }
    for (PVPathGrouping grouping : request->fileGroupingPaths()) {
        const Event done;
        auto figures = std::make_shared<Guarded<std::optional<PVSizeAndCount>>>();
        PVPathGroups::sizeOfGrouping(
            grouping, *pather,
            [done, figures](PVSizeAndCount size) {
                figures->set(size);
                done.set();
            },
            [done](const Error&) { done.set(); });
        // A cancelled classification calls the failure, so the wait ends either way.
        done.wait();
        if (const auto size = figures->get())
            total += *size;
    }
    if (shouldCopyNonSystemReceiptsForUpgrade()) {
        PVPathSizer sizer;
        if (const auto receipts = pather->allNonSystemReceipts()) {
            for (const packages::Receipt& receipt : *receipts) {
                for (const Path& path : receipt.storagePaths())
                    total += sizer.directorySizeAndCount(path);
            }
        }
    }
    return total;
}

std::optional<Path> PVMigrateFiles::targetRoot() const {
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    return target ? target->path() : std::nullopt;
}

// Prepare

Result<void> PVMigrateFiles::prepare() {
    TRY(PVMigrationEngineStep::prepare());
    // prepare() may come again after a suspension, which has cancelled the copy engine.
    m_fileCopyEngine->reset();
    m_driverCacheNeedsUpdate = false;
    totalSize = 0;
    totalFileCount = 0;
    completedSize = 0;
    completedFileCount = 0;
    const auto request = migrationRequest();
    const auto owner = engine();
    if (!request || !owner)
        return {};
    if (!request->fileGroupingPaths().empty()) {
        owner->migrateProgressString(localized("FILES_PREPARE_FINDING_SYS_DOCS"), *this);
        const Result<bool> completed = setupCopiesForFileGroups();
        if (!completed) {
            const PVEngineState state = owner->state();
            if (state != PVEngineState::Canceling && state != PVEngineState::Suspending)
                return fail(completed.error());
        } else if (*completed) {
            setupCopyNonSystemReceiptsForUpgrade();
        }
    } else {
        setupCopyNonSystemReceiptsForUpgrade();
    }
    m_fileCopyEngine->setCopySize(totalSize, totalFileCount);
    return {};
}

// Process

Result<void> PVMigrateFiles::process() {
    TRY(PVMigrationEngineStep::process());
    TRY(runCopier());
    const auto all = warnings();
    if (!all.empty())
        return fail(all.back());
    return {};
}

Result<void> PVMigrateFiles::resumeProcess() {
    TRY(PVMigrationEngineStep::resumeProcess());
    setWarnings({});
    TRY(runCopier());
    const auto all = warnings();
    if (!all.empty())
        return fail(all.back());
    return {};
}

Result<void> PVMigrateFiles::runCopier() {
    runCopyEngine(PVEngineProgressPhaseNameFiles);
    return {};
}

// The copy engine's delegate

void PVMigrateFiles::copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) {
    const std::optional<Path> destination = copier.destinationPath();
    const std::string name = destination ? destination->name() : std::string();
    const std::string shown = destination ? destination->string() : std::string();
    if (name != ".DS_Store") {
        warningWithMessage(localized("FILES_MIGRATE_FAILED_GENERIC", shown), error);
    }
    if (const std::string text = copier.errorString.get(); !text.empty())
        PVLogging::error("{}", text);
    else if (name.empty())
        PVLogging::error("{}", localized("FILES_MIGRATE_FAILED_VERY_GENERIC"));
    else if (PVCopyEngineUtilities::shouldIgnoreErrorFile(name))
        PVLogging::verbose("WARNING: Once again, {} wasn't transferred.", name);
    else
        PVLogging::error("{}", localized("FILES_MIGRATE_FAILED_GENERIC", name));
    removeIncompleteBundles(copier);
}

} // namespace portavo
