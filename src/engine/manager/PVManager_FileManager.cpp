#include "engine/manager/PVManager.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineDelegate.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "copy/PVCopyEngineUtilities.h"
#include "engine/request/PVMigrationRequest.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

bool sourceIsBackupSet() {
    const auto request = PVManager::currentRequest();
    const auto source = request ? request->sourceSystem.get() : nullptr;
    return source && source->systemType() == PVSystemType::BackloreBackup;
}

/// Keeps what the copier said of its failure.
class FailureNote final : public PVCopyEngineDelegate {
public:
    void copyFailedToCopyFile(const Path&, bool) override {}
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier&, const std::optional<Error>& error) override {
        if (error)
            description = error->description();
    }

    std::string description;
};

} // namespace

bool PVManager::copyItemAtPath(const Path& source, const Path& destination,
                               PVItemCopyOptions options) {
    return !copyItem(source, destination, options);
}

std::optional<std::string> PVManager::copyItem(const Path& source, const Path& destination,
                                               PVItemCopyOptions options) {
    const auto copier = std::make_shared<PVCopyEngineNopCopier>();
    copier->setSkipPreflight(true);
    copier->setOverwriteDestination(options.overwrite);
    copier->setTracksCompletedPaths(options.trackCompletion);
    // An untracked copy neither adds to the record nor is skipped by it.
    copier->setRepeatCopyIfCompleted(!options.trackCompletion);
    // An upgrade's source and target are one disk, and the old system is not kept.
    copier->setCopyAsMove(options.move || isUpgradeOrSUInProgress());
    copier->setSourceIsBacklore(sourceIsBackupSet());
    copier->setRelativeSourcePath(source);
    copier->setRelativeDestinationPath(destination);

    const auto copyEngine = std::make_shared<PVCopyEngine>();
    const auto failure = std::make_shared<FailureNote>();
    copyEngine->setDelegate(failure);
    copyEngine->setEngineShouldAlwaysFastCheck(true);
    copyEngine->setUseSandbox(false);
    if (copyEngine->runWithCopier(copier))
        return std::nullopt;
    // A node copier says why only through its delegate; its error text stays empty.
    return failure->description;
}

bool PVManager::moveItemAtPath(const Path& source, const Path& destination, bool shouldOverwrite) {
    return copyItemAtPath(source, destination, {.move = true, .overwrite = shouldOverwrite});
}

bool PVManager::copyPath(const Path& source, const Path& destination,
                         bool createIntermediatePaths) {
    if (createIntermediatePaths)
        PVCopyEngineUtilities::ensureParentPathExists(destination.parent(), source.parent());
    if (const auto failure = copyItem(source, destination, {})) {
        PVLogging::error("copyPath: Copy failed {} -> {} `{}'", source, destination, *failure);
        return false;
    }
    return true;
}

} // namespace portavo
