#include "engine/PVMigrationStepFactory.h"

#include "engine/PVMigrationEngineStep.h"
#include "steps/PVMigrateSystemInfo.h"

namespace portavo {

std::shared_ptr<PVMigrationStepFactory> PVMigrationStepFactory::createDefault() {
    return std::make_shared<PVMigrationStepFactory>();
}

std::shared_ptr<PVMigrationEngineStep>
PVMigrationStepFactory::makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) {
    using enum PVStepKind;
    switch (kind) {
    case UserAccounts:
        return nullptr; // TODO(accounts): PVMigrateUserAccountsStep
    case Groups:
        return nullptr; // TODO(accounts): PVMigrateGroups
    case AutoLoginUser:
        return nullptr; // TODO(accounts): PVMigrateAutoLoginUserStep
    case GuestAccount:
        return nullptr; // TODO(accounts): PVMigrateGuestAccountStep

    case PeerToPeer:
        return nullptr; // TODO(steps): PVAttemptPeerToPeerStep
    case UserData:
        return nullptr; // TODO(steps): PVMigrateUserDataStep
    case Files:
        return nullptr; // TODO(steps): PVMigrateFiles
    case SystemInfo:
        return std::make_shared<PVMigrateSystemInfo>(engine);
    case SystemSettingsOnly: {
        auto step = std::make_shared<PVMigrateSystemInfo>(engine);
        step->setOnlyUpdateSystemSettings(true);
        return step;
    }

    // These also take the engine's windowsDralPathMap().
    case WindowsUserAccounts:
        return nullptr; // TODO(windows): PVWindowsMigrateUserAccountsStep
    case WindowsUserComponents:
        return nullptr; // TODO(windows): PVWindowsMigrateUserComponentsStep
    case WindowsImportUserData:
        return nullptr; // TODO(windows): PVWindowsImportUserDataStep
    case WindowsSystemComponents:
        return nullptr; // TODO(windows): PVWindowsMigrateSystemComponentsStep
    case WindowsOtherComponents:
        return nullptr; // TODO(windows): PVWindowsMigrateOtherComponentsStep
    case WindowsFiles:
        return nullptr; // TODO(windows): PVWindowsMigrateFilesStep
    }
    return nullptr;
}

PVSizeAndCount PVMigrationStepFactory::finalSizeAndCount(PVStepKind, PVMigrateEngine& engine) {
    // TODO(steps): ask PVMigrateUserDataStep and PVMigrateFiles for theirs; the settings step
    // copies nothing that counts.
    return PVMigrationEngineStep::finalSizeAndCount(engine);
}

} // namespace portavo
