#pragma once

#include "engine/PVMigrationEngineElement.h"
#include "engine/PVStepPhase.h"

#include <optional>
#include <vector>

namespace portavo {

class Exception;
class PVMigrationEngineStep;

/// Takes every step of the run through one phase. A step that fails does not hold up the next, and
/// run() answers the result of the last one that ran. What a step throws becomes a fatal error
/// among its warnings, unless a suspension has its phase run again.
class PVMigrationStepElement : public PVMigrationEngineElement {
public:
    using Steps = std::vector<std::shared_ptr<PVMigrationEngineStep>>;

    /// The steps are held weakly, and run in the order given.
    PVMigrationStepElement(std::weak_ptr<PVMigrateEngine> engine, const Steps& steps,
                           PVStepPhase phase);

    std::string_view className() const override { return "PVMigrationStepElement"; }
    std::string description() const override;

    Steps steps() const;
    PVStepPhase phase() const { return m_phase; }
    static std::optional<std::string> phaseNameForPhase(PVStepPhase phase);

    Result<void> run() override;

    std::uint64_t completedSize() const override { return m_stepFinishedBytes; }
    Seconds estimatedTimeToComplete() const override;
    Seconds estimateTimeRemaining() const override;
    void calculateProgressPercentages(Seconds total) override;

    /// A fatal error of this element. It is recorded nowhere.
    Error errorWithMessage(std::string message) const;
    Error stepErrorWithException(const Exception& exception) const;

private:
    std::string phaseName() const;
    void setProgressPortionsForStep(PVMigrationEngineStep& step) const;

    Result<void> runStep(PVMigrationEngineStep& step, PVMigrationActivity& phaseActivity);
    Result<void> callPhaseUntilUninterrupted(PVMigrationEngineStep& step);
    Result<void> callPhase(PVMigrationEngineStep& step, bool isRepeat);
    Error reportException(const Exception& exception, const PVMigrationEngineStep& step) const;
    bool mustRepeat(const PVMigrationEngineStep& step) const;

    /// An element worth less than one unit shows no progress of its own.
    bool showsProgress() const { return progressUnits() >= 1; }
    void attachProgress(const Steps& steps);
    void advanceProgress(std::int64_t finishedUnits);
    void finishProgress();

    const std::vector<std::weak_ptr<PVMigrationEngineStep>> m_steps;
    const PVStepPhase m_phase;
    std::atomic<std::uint64_t> m_stepFinishedBytes = 0;
};

} // namespace portavo
