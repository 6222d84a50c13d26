#include "engine/PVMigrationStepFactory.h"

#include "accounts/steps/PVMigrateAutoLoginUserStep.h"
#include "accounts/steps/PVMigrateGroups.h"
#include "accounts/steps/PVMigrateGuestAccountStep.h"
#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "engine/PVMigrationEngineStep.h"
#include "steps/PVAttemptPeerToPeerStep.h"
#include "steps/PVMigrateFiles.h"
#include "steps/PVMigrateSystemInfo.h"
#include "steps/PVMigrateUserDataStep.h"

namespace portavo {

std::shared_ptr<PVMigrationStepFactory> PVMigrationStepFactory::createDefault() {
    return std::make_shared<PVMigrationStepFactory>();
}

std::shared_ptr<PVMigrationEngineStep>
PVMigrationStepFactory::makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) {
    using enum PVStepKind;
    switch (kind) {
    case UserAccounts:
        return std::make_shared<PVMigrateUserAccountsStep>(engine);
    case Groups:
        return std::make_shared<PVMigrateGroups>(engine);
    case AutoLoginUser:
        return std::make_shared<PVMigrateAutoLoginUserStep>(engine);
    case GuestAccount:
        return std::make_shared<PVMigrateGuestAccountStep>(engine);

    case PeerToPeer:
        return std::make_shared<PVAttemptPeerToPeerStep>(engine);
    case UserData:
        return PVMigrateUserDataStep::create(engine);
    case Files:
        return PVMigrateFiles::create(engine);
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

PVSizeAndCount PVMigrationStepFactory::finalSizeAndCount(PVStepKind kind, PVMigrateEngine& engine) {
    switch (kind) {
    case PVStepKind::UserData:
        return PVMigrateUserDataStep::finalSizeAndCount(engine);
    case PVStepKind::Files:
        return PVMigrateFiles::finalSizeAndCount(engine);
    default:
        // The settings step copies nothing that counts.
        return PVMigrationEngineStep::finalSizeAndCount(engine);
    }
}

} // namespace portavo
