#include "windows/steps/PVWindowsMigrateComponentStep.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgress.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"

namespace portavo {

PVWindowsMigrateComponentStep::PVWindowsMigrateComponentStep(
    std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap)
    : PVCopyingStep(std::move(engine), 0s), m_pathMap(std::move(pathMap)) {}

Seconds PVWindowsMigrateComponentStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    return phase == PVStepPhase::Process ? PVCopyingStep::estimatedTimeToCompletePhase(phase) : 0s;
}

Result<void> PVWindowsMigrateComponentStep::prepare() {
    TRY(PVCopyingStep::prepare());
    // prepare() may come twice, and a cancelled copy engine would refuse the new copiers.
    m_fileCopyEngine->reset();
    totalSize = 0;
    completedSize = 0;
    return {};
}

std::shared_ptr<PVCopyEngineWindowsCopier> PVWindowsMigrateComponentStep::addComponentCopier(
    const std::shared_ptr<PVWindowsComponent>& component, const std::string& progressText,
    const std::string& errorText) {
    auto copier = std::make_shared<PVCopyEngineWindowsCopier>(m_fileCopyEngine);
    copier->setComponent(component);
    copier->setWindowsDralPathMap(m_pathMap);
    // The agent's locations say where each file goes below the destination's root.
    copier->setRelativeDestinationPath(Path("/"));
    copier->setTracksCompletedPaths(false);
    copier->progressString.set(progressText);
    copier->errorString.set(errorText);
    m_fileCopyEngine->addCopier(copier);
    totalSize += component->size().value_or(0);
    return copier;
}

void PVWindowsMigrateComponentStep::registerPhase(std::string_view phaseName) const {
    PVEngineProgress::sharedEngineProgress().registerNewPhase({
        .identifier = std::string(phaseName),
        .phaseTimeType = PVEngineProgressPhaseTimeType::Counted,
        .totalSize = totalSize,
    });
}

Result<void> PVWindowsMigrateComponentStep::runCopiers(std::string_view phaseName) {
    TRY(PVCopyingStep::process());
    // A repeat after a suspension starts afresh: the interrupted copier's error is not this run's.
    setWarnings({});
    PVLogging::verbose("WindowsMigrateComponent process: Starting running of copy engine");
    runCopyEngine(phaseName);
    const std::vector<Error> recorded = warnings();
    if (!recorded.empty())
        return fail(recorded.back());
    return {};
}

Path PVWindowsMigrateComponentStep::stagedPath(const Path& path) const {
    const Path root = m_fileCopyEngine->destinationSystemPath().value_or(Path("/"));
    const Path staged =
        m_fileCopyEngine->useSandbox() ? root / PVSandboxTools::sandboxPath() : root;
    return staged / path.clamped();
}

void PVWindowsMigrateComponentStep::copierFailed(PVCopyEngineCopier& copier,
                                                 const std::optional<Error>& error) {
    fatalErrorWithMessage(copier.errorString.get(), error);
}

} // namespace portavo
