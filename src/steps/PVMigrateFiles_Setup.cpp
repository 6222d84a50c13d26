#include "steps/PVMigrateFiles.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineFileCopier.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "platform/packages/Receipt.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"

#include <algorithm>

namespace portavo {
namespace {

PathSet kernelExtensionFolders() {
    PathSet folders = PVPaths::pathAndAllParents("/System/Library/Extensions/");
    folders.merge(PVPaths::pathAndAllParents("/Library/Extensions/"));
    return folders;
}

bool isMember(const Path& folder, const PathSet& folders) {
    return std::ranges::any_of(folders, [&](const Path& each) { return each.isSameAs(folder); });
}

std::string progressTextFor(PVPathGrouping grouping, const PVSystem_Daemon* source) {
    switch (grouping) {
    case PVPathGrouping::Printers:
        return localized("FILES_COPYING_FROM_PRINTER_FOLDER");
    case PVPathGrouping::Applications:
        return localized("FILES_COPYING_FROM_APP_FOLDER");
    default:
        return localized("FILES_COPYING_FROM_SYSTEM",
                         source ? source->volumeName().value_or("") : std::string());
    }
}

} // namespace

std::optional<PVSizeAndCount> PVMigrateFiles::waitForSizeOfGrouping(PVPathGrouping grouping,
                                                                    PVPaths& pather) {
    const auto owner = engine();
    if (!owner || Queue::main().isCurrent())
        return std::nullopt;
    const Event done;
    auto figures = std::make_shared<Guarded<std::optional<PVSizeAndCount>>>();
    PVPathGroups::sizeOfGrouping(
        grouping, pather,
        [done, figures](PVSizeAndCount size) {
            figures->set(size);
            done.set();
        },
        [done](const Error& error) {
            PVLogging::error("The size of a file grouping is unknown: {}", error.description());
            done.set();
        });
    // A stop or a suspension also ends the wait, since nothing may then run the main queue.
    const Observation observation =
        owner->observeState([done](const PVEngineState&) { done.set(); });
    while (!done.isSet() && owner->elementsShouldContinue())
        done.waitFor(60s);
    return figures->get();
}

Result<bool> PVMigrateFiles::setupCopiesForFileGroups() {
    const auto request = migrationRequest();
    const auto pather = PVManager::sharedManager().pathSystem();
    if (!request || !pather)
        return fail("PVMigrateFilesError", PVMigrationClientError::FatalError,
                    "There is no classification of the source.");
    const auto source = request->sourceSystem.get();
    const PathSet extensionFolders = kernelExtensionFolders();
    const bool isUpgrade = request->type.get() == PVRequestType::OSUpgrade ||
                           request->type.get() == PVRequestType::SoftwareUpdate;

    const auto self = std::static_pointer_cast<PVMigrateFiles>(shared_from_this());
    pather->addPreliminarySizeDelegate(self, PVPathGrouping::All);
    const auto finish = [&](Result<bool> result) {
        pather->removePreliminarySizeDelegate(this, PVPathGrouping::All);
        PVEngineProgress::sharedEngineProgress().registerNewPhase({
            .identifier = PVEngineProgressPhaseNameFiles,
            .phaseTimeType = PVEngineProgressPhaseTimeType::Counted,
            .totalItems = totalFileCount,
            .totalSize = totalSize,
        });
        return result;
    };

    for (PVPathGrouping grouping : request->fileGroupingPaths()) {
        const auto size = waitForSizeOfGrouping(grouping, *pather);
        if (!size) {
            // Never taken as nothing to copy: without its figures the grouping is not set up.
            return finish(fail("PVMigrateFilesError", PVMigrationClientError::FatalError,
                               "The size of the chosen files could not be found."));
        }
        totalSize += size->size;
        totalFileCount += size->count;

        auto copiers = PVPathGroups::copiersForGrouping(grouping, *pather);
        if (!copiers)
            return finish(fail(copiers.error()));
        for (const auto& copier : *copiers) {
            if (const auto nop = std::dynamic_pointer_cast<PVCopyEngineNopCopier>(copier)) {
                nop->setOverwriteDestination(true);
                nop->setSupportResumption(true);
            }
            m_fileCopyEngine->addCopier(copier);
            if (isUpgrade) {
                PVLogging::verbose("This is an SU or upgrade. Don't run drivercache");
                m_driverCacheNeedsUpdate = false;
            } else if (const auto destination = copier->destinationPath()) {
                const Path folder = destination->isRoot() ? *destination : destination->parent();
                if (isMember(folder, extensionFolders))
                    m_driverCacheNeedsUpdate = true;
            }
            copier->progressString.set(progressTextFor(grouping, source.get()));
            if (!shouldContinue())
                return finish(false);
        }
    }
    return finish(true);
}

void PVMigrateFiles::setupCopyNonSystemReceiptsForUpgrade() {
    if (!shouldCopyNonSystemReceiptsForUpgrade())
        return;
    const auto request = migrationRequest();
    const auto pather = PVManager::sharedManager().pathSystem();
    const auto owner = engine();
    const auto source = request ? request->sourceSystem.get() : nullptr;
    const auto sourceRoot = source ? source->path() : std::nullopt;
    if (!pather || !owner || !sourceRoot)
        return;
    const auto receipts = pather->allNonSystemReceipts();
    if (!receipts)
        return;
    PVPathSizer sizer;
    for (const packages::Receipt& receipt : *receipts) {
        for (const Path& path : receipt.storagePaths()) {
            if (!files::isPresent(path))
                continue;
            // Relative to the source's root, keeping the leading "/" when that root is "/".
            const auto below = path.relativeTo(*sourceRoot);
            if (!below)
                continue;
            const Path relative = Path("/") / *below;
            if (owner->copyWasCompletedForPath(relative)) {
                PVLogging::info("(RESUME) Skipping {} ...", relative);
                continue;
            }
            const auto copier = source->copier();
            if (!copier)
                continue;
            copier->setRelativeSourcePath(relative);
            copier->setRelativeDestinationPath(relative);
            if (const auto fileCopier = std::dynamic_pointer_cast<PVCopyEngineFileCopier>(copier))
                fileCopier->setIgnoreBundleVersion(true);
            copier->progressString.set(localized("FILES_COPYING_FROM_SYSTEM", ""));
            if (const auto nop = std::dynamic_pointer_cast<PVCopyEngineNopCopier>(copier)) {
                nop->setOverwriteDestination(true);
                nop->setSupportResumption(true);
            }
            // Measured at this computer's root, as the receipt is there after an upgrade.
            const std::uint64_t bytes = sizer.directorySizeAndCount(relative).size;
            PVLogging::info("Non-system receipts: will copy {} ({})", relative, bytes);
            totalSize += bytes;
            copier->setCopySize(bytes);
            m_fileCopyEngine->addCopier(copier);
        }
    }
}

void PVMigrateFiles::preliminarySizeForPathGroup(std::uint64_t, std::uint64_t count,
                                                 PVPathGrouping) {
    const auto owner = engine();
    if (!owner)
        return;
    PVProcessingText text{.text = localized("FILES_PREPARE_FINDING_SYS_DOCS")};
    if (count >= 2)
        text.subText = localized("NO_OF_ITEMS_PROCESSED", count);
    owner->delegate().engineProcessingText(text);
}

} // namespace portavo
