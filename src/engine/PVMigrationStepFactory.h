#pragma once

#include "platform/base/Service.h"
#include "utils/PVSizeAndCount.h"

namespace portavo {

class PVMigrateEngine;
class PVMigrationEngineStep;

/// The steps that the engine's plan can ask for.
enum class PVStepKind {
    UserAccounts,
    PeerToPeer,
    UserData,
    Groups,
    Files,
    SystemInfo,
    /// The settings step, doing only what new accounts need.
    SystemSettingsOnly,
    AutoLoginUser,
    GuestAccount,
    WindowsUserAccounts,
    WindowsUserComponents,
    WindowsImportUserData,
    WindowsSystemComponents,
    WindowsOtherComponents,
    WindowsFiles,
};

/// The one place where the engine meets the classes of its steps. Thread-safe.
class PVMigrationStepFactory : public Service<PVMigrationStepFactory> {
public:
    static std::shared_ptr<PVMigrationStepFactory> createDefault();

    /// Null leaves the step out of the plan.
    virtual std::shared_ptr<PVMigrationEngineStep>
    makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine);
    /// What a step of that kind would copy for the engine's request.
    virtual PVSizeAndCount finalSizeAndCount(PVStepKind kind, PVMigrateEngine& engine);
};

} // namespace portavo
