#pragma once

#include "engine/PVMigrationEngineStep.h"

namespace portavo {

/// After the restart, switches this computer's guest account on or off as the source's was. It
/// never fails the run. Threading is that of every step.
class PVMigrateGuestAccountStep : public PVMigrationEngineStep {
public:
    using PVMigrationEngineStep::PVMigrationEngineStep;

    std::string_view className() const override { return "PVMigrateGuestAccountStep"; }
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    Result<void> process() override;
};

} // namespace portavo
