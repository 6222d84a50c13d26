#include "engine/PVMigrationStepFactory.h"

#include "accounts/steps/PVMigrateAutoLoginUserStep.h"
#include "accounts/steps/PVMigrateGroups.h"
#include "accounts/steps/PVMigrateGuestAccountStep.h"
#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationEngineStep.h"
#include "steps/PVAttemptPeerToPeerStep.h"
#include "steps/PVMigrateFiles.h"
#include "steps/PVMigrateSystemInfo.h"
#include "steps/PVMigrateUserDataStep.h"
#include "windows/steps/PVWindowsImportUserDataStep.h"
#include "windows/steps/PVWindowsMigrateFilesStep.h"
#include "windows/steps/PVWindowsMigrateOtherComponentsStep.h"
#include "windows/steps/PVWindowsMigrateSystemComponentsStep.h"
#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"
#include "windows/steps/PVWindowsMigrateUserComponentsStep.h"

namespace portavo {

std::shared_ptr<PVMigrationStepFactory> PVMigrationStepFactory::createDefault() {
    return std::make_shared<PVMigrationStepFactory>();
}

std::shared_ptr<PVMigrationEngineStep>
PVMigrationStepFactory::makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) {
    using enum PVStepKind;
    const auto pathMap = engine ? engine->windowsDralPathMap() : nullptr;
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

    // These also take the engine's path mapper.
    case WindowsUserAccounts:
        return std::make_shared<PVWindowsMigrateUserAccountsStep>(engine, pathMap);
    case WindowsUserComponents:
        return PVWindowsMigrateUserComponentsStep::create(engine, pathMap);
    case WindowsImportUserData:
        return std::make_shared<PVWindowsImportUserDataStep>(engine, pathMap);
    case WindowsSystemComponents:
        return PVWindowsMigrateSystemComponentsStep::create(engine, pathMap);
    case WindowsOtherComponents:
        return PVWindowsMigrateOtherComponentsStep::create(engine, pathMap);
    case WindowsFiles:
        return PVWindowsMigrateFilesStep::create(engine);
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
