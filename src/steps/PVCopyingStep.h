#pragma once

#include "engine/PVMigrationEngineStep.h"
#include "platform/base/queues/Observable.h"

#include <memory>
#include <string_view>

namespace portavo {

class PVCopyEngine;

/// A step whose work is one copy engine's run: the engine's progress text, rate and estimates are
/// the step's own. The subclass fills the engine in prepare() and runs it with runCopyEngine().
///
/// Threading is that of every step. The engine is made with the step and lives as long as it.
class PVCopyingStep : public PVMigrationEngineStep {
public:
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    Seconds estimatedTimeRemainingForPhase(PVStepPhase phase) const override;
    void cancel() override;

    const std::shared_ptr<PVCopyEngine>& fileCopyEngine() const { return m_fileCopyEngine; }

    // The copy engine's delegate
    bool copyEngineShouldContinueByFastChecking(bool fast) override;
    void transferRateChanged(double bytesPerSecond) override;
    void estimatedTimeRemainingChanged(double seconds) override;

protected:
    /// `postProcessEstimate` is what the step's post-processing is expected to take.
    PVCopyingStep(std::weak_ptr<PVMigrateEngine> engine, Seconds postProcessEstimate);

    /// Makes the step the engine's delegate; call it once the step is owned by a shared pointer.
    static void adoptCopyEngine(const std::shared_ptr<PVCopyingStep>& step);
    /// False once the engine has gone or asks its steps to stop.
    bool shouldContinue() const;
    /// Runs the copy engine to its end under the progress phase `phaseName`, and records what it
    /// copied as the step's completed size and count. Failures reach the subclass through the
    /// delegate's copierFailed().
    void runCopyEngine(std::string_view phaseName);

    std::shared_ptr<PVCopyEngine> m_fileCopyEngine;

private:
    Seconds m_postProcessEstimate;
    Observation m_progressStringObservation;
};

} // namespace portavo
