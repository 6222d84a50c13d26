#pragma once

#include "engine/PVMigrationEngineElement.h"
#include "engine/PVStepPhase.h"

#include <exception>
#include <optional>
#include <vector>

namespace portavo {

class PVMigrationEngineStep;

/// Takes every step of the run through one phase. A step that fails does not hold up the next, and
/// run() answers the result of the last one that ran.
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

private:
    const std::vector<std::weak_ptr<PVMigrationEngineStep>> m_steps;
    const PVStepPhase m_phase;
    std::atomic<std::uint64_t> m_stepFinishedBytes = 0;
};

} // namespace portavo
