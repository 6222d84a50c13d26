#include "accounts/steps/PVMigrateAutoLoginUserStep.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Preferences.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {
namespace {

/// Copied whole and never read.
const Path passwordFile = "/private/etc/kcpassword";
constexpr std::string_view loginWindowDomain = "com.quinvo.loginscreen";
constexpr std::string_view autoLoginUserKey = "autoLoginUser";

void setAutoLoginUser(Value name) {
    if (const Result<void> written =
            Preferences(loginWindowDomain).setValue(autoLoginUserKey, std::move(name));
        !written)
        PVLogging::error("Could not change the automatic login: {}", written.error());
}

void carryPasswordFile(const PVMigrationRequest& request) {
    const auto source = request.sourceSystem.get();
    const auto target = request.targetSystem.get();
    if (!source || !target || !source->fileSystem())
        return;
    const Path targetRoot = target->path().value_or(Path("/")).asFolder();
    const bool deferred =
        PVManager::deferredInstallAvailableForPath(targetRoot) && request.requiresReboot();
    const PVRemoteFile file = source->fileSystem()->pathToRemoteFile(
        passwordFile, PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
    if (!file.exists)
        return;
    // The manager's copy takes full paths of this computer, so the file is joined to the
    // target's root.
    if (deferred) {
        PVManager::sharedManager().deferInstallSourcePath(file.localPath, passwordFile);
    } else if (const auto failure =
                   PVManager::copyItem(file.localPath, targetRoot / passwordFile.clamped(),
                                       {.overwrite = true, .trackCompletion = false})) {
        PVLogging::error("Error copying kcpassword file: {}", *failure);
    }
}

} // namespace

Result<void> PVMigrateAutoLoginUserStep::process() {
    TRY(PVMigrationEngineStep::process());
    const auto request = migrationRequest();
    if (!request)
        return {};
    const bool beforeRestart = request->state.get() != PVRequestState::PostReboot;
    const std::optional<std::string> user = request->autoLoginUser.get();
    if (user) {
        if (beforeRestart)
            carryPasswordFile(*request);
        // The preference waits for the run after the restart.
        if (request->requiresReboot() && beforeRestart)
            return {};
        setAutoLoginUser(Value(*user));
        return {};
    }
    if (request->usersToTransfer().empty())
        return {};
    if (beforeRestart && request->requiresReboot())
        return {};
    if (const auto target = request->targetSystem.get()) {
        const Path targetRoot = target->path().value_or(Path("/")).asFolder();
        (void)files::removeIfPresent(targetRoot / passwordFile.clamped());
    }
    setAutoLoginUser(Value());
    return {};
}

} // namespace portavo
