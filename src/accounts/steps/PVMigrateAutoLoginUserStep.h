#pragma once

#include "engine/PVMigrationEngineStep.h"

namespace portavo {

/// Carries the source's automatic login: its password file before the restart, and the login
/// window's preference when run after it. It never fails the run. Threading is that of every step.
class PVMigrateAutoLoginUserStep : public PVMigrationEngineStep {
public:
    using PVMigrationEngineStep::PVMigrationEngineStep;

    std::string_view className() const override { return "PVMigrateAutoLoginUserStep"; }
    Result<void> process() override;
};

} // namespace portavo
