#include "steps/PVCopyingStep.h"

#include "copy/PVCopyEngine.h"
#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"

namespace portavo {

PVCopyingStep::PVCopyingStep(std::weak_ptr<PVMigrateEngine> engine, Seconds postProcessEstimate)
    : PVMigrationEngineStep(std::move(engine)), m_postProcessEstimate(postProcessEstimate) {
    const auto request = migrationRequest();
    m_fileCopyEngine =
        request ? std::make_shared<PVCopyEngine>(request) : std::make_shared<PVCopyEngine>();
    if (request)
        m_fileCopyEngine->setUidGidTranslator(request->uidgidTranslator());
}

void PVCopyingStep::adoptCopyEngine(const std::shared_ptr<PVCopyingStep>& step) {
    step->m_fileCopyEngine->setDelegate(step);
}

Seconds PVCopyingStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    switch (phase) {
    case PVStepPhase::PreProcess:
        return 1s;
    case PVStepPhase::Process:
        return Seconds(m_fileCopyEngine->estimatedTimeToComplete());
    case PVStepPhase::PostProcess:
        return m_postProcessEstimate;
    default:
        return 0s;
    }
}

Seconds PVCopyingStep::estimatedTimeRemainingForPhase(PVStepPhase phase) const {
    if (phase == PVStepPhase::Process)
        return Seconds(m_fileCopyEngine->estimatedTimeRemaining());
    return PVMigrationEngineStep::estimatedTimeRemainingForPhase(phase);
}

void PVCopyingStep::cancel() {
    PVMigrationEngineStep::cancel();
    m_fileCopyEngine->cancel();
}

bool PVCopyingStep::shouldContinue() const {
    const auto owner = engine();
    return owner && owner->elementsShouldContinue();
}

void PVCopyingStep::runCopyEngine(std::string_view phaseName) {
    const auto owner = engine();
    if (!owner)
        return;
    m_fileCopyEngine->setParentProgress(parentProgress.get());
    m_fileCopyEngine->setParentProgressPendingUnits(
        progressPercentageForPhase(PVStepPhase::Process) * 100.0);
    const std::weak_ptr<PVMigrateEngine> weakEngine = owner;
    m_progressStringObservation =
        m_fileCopyEngine->progressString().observe([this, weakEngine](const std::string& text) {
            if (const auto strong = weakEngine.lock())
                strong->migrateProgressString(text, *this);
        });
    PVEngineProgress::sharedEngineProgress().enterPhase(phaseName);
    m_fileCopyEngine->run();
    m_progressStringObservation.end();
    completedSize = m_fileCopyEngine->completedSize();
    completedFileCount = m_fileCopyEngine->completedCount();
}

bool PVCopyingStep::copyEngineShouldContinueByFastChecking(bool) {
    return shouldContinue();
}

void PVCopyingStep::transferRateChanged(double bytesPerSecond) {
    if (const auto owner = engine())
        owner->transferRateChanged(bytesPerSecond, *this);
}

void PVCopyingStep::estimatedTimeRemainingChanged(double) {
    if (const auto owner = engine())
        owner->timeRemainingChangedForStep(*this);
}

} // namespace portavo
