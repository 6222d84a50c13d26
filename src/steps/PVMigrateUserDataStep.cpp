#include "steps/PVMigrateUserDataStep.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVCopyEngine.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {
std::shared_ptr<PVMigrateUserDataStep>
PVMigrateUserDataStep::create(std::weak_ptr<PVMigrateEngine> engine) {
    auto step = std::make_shared<PVMigrateUserDataStep>(std::move(engine));
    adoptCopyEngine(step);
    return step;
}

PVMigrateUserDataStep::PVMigrateUserDataStep(std::weak_ptr<PVMigrateEngine> engine)
    : PVCopyingStep(std::move(engine), 5s) {}

std::string PVMigrateUserDataStep::description() const {
    const auto request = migrationRequest();
    return fmt::format("{} User homes to Migrate.",
                       request ? request->usersToTransfer().size() : 0);
}

std::vector<Path> PVMigrateUserDataStep::copyPaths() const {
    return m_fileCopyEngine->sourcePaths();
}

bool PVMigrateUserDataStep::copiesHomeDirectoriesForRequest(const PVMigrationRequest& request) {
    return request.copiesHomeDirectories.get();
}

bool PVMigrateUserDataStep::shouldMigrateUserDataForUser(const PVUser& user) {
    return user.homeDirToBeCopiedByMigration();
}

bool PVMigrateUserDataStep::copiesHomeDirectories() const {
    const auto request = migrationRequest();
    return request && copiesHomeDirectoriesForRequest(*request);
}

PVSizeAndCount PVMigrateUserDataStep::finalSizeAndCount(PVMigrateEngine& engine) {
    PVSizeAndCount total;
    const auto request = engine.migrationRequest();
    const auto pather = PVManager::sharedManager().pathSystem();
    if (!request || !pather)
        return total;
    for (const PVUserEntry& entry : request->userEntries()) {
        const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject);
        if (user && shouldMigrateUserDataForUser(*user))
            total += user->sizeAndCountOfDataToCopyWithPather(*pather);
    }
    return total;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserDataStep::source() const {
    const auto request = migrationRequest();
    return request ? request->sourceSystem.get() : nullptr;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserDataStep::target() const {
    const auto request = migrationRequest();
    return request ? request->targetSystem.get() : nullptr;
}

Error PVMigrateUserDataStep::detailError(std::string message, std::optional<Error> cause) const {
    Error error(fmt::format("{}Error", className()), PVMigrationClientError::FatalError,
                std::move(message));
    return cause ? error.causedBy(*cause) : error;
}

// Prepare

Result<void> PVMigrateUserDataStep::prepare() {
    // A suspension has cancelled the copy engine, which would refuse the copiers made anew.
    m_fileCopyEngine->reset();
    totalSize = 0;
    deletedSize = 0;
    completedSize = 0;
    const auto owner = engine();
    if (!owner)
        return {};
    owner->migrateProgressString(localized("USERINFO_PREPARE_MIGRATE_USERS"), *this);
    if (!owner->elementsShouldContinue())
        return {};
    rememberReplacedAccounts();
    owner->migrateProgressString(localized("USERINFO_PREPARE_USER_COPIES"), *this);
    createHomeDirectoryCopiersForUsers();
    return {};
}

void PVMigrateUserDataStep::rememberReplacedAccounts() {
    const auto request = migrationRequest();
    const auto system = target();
    if (request && system)
        PVMigrateUserToolBox::rememberReplacedAccounts(
            request->usersToReplaceOnDestinationSystem(*system), *request);
}

std::vector<PVMigrateUserDataStep::ReplacedAccount>
PVMigrateUserDataStep::replacedAccountsOnTarget() const {
    const auto request = migrationRequest();
    const auto system = target();
    if (!request || !system)
        return {};
    return PVMigrateUserToolBox::describeReplacedAccounts(
        request->usersToReplaceOnDestinationSystem(*system), *request);
}

std::vector<PVMigrateUserDataStep::ReplacedAccount> PVMigrateUserDataStep::usersToReplace() const {
    const auto request = migrationRequest();
    if (!request)
        return {};
    if (auto noted = PVMigrateUserToolBox::rememberedReplacedAccounts(*request))
        return std::move(*noted);
    return replacedAccountsOnTarget();
}

std::vector<Path> PVMigrateUserDataStep::deletedUsersHomeDirectories() const {
    std::vector<Path> homes;
    for (const ReplacedAccount& account : usersToReplace()) {
        if (account.home)
            homes.push_back(*account.home);
    }
    return homes;
}

// Post-process

Result<void> PVMigrateUserDataStep::postProcess() {
    if (!shouldContinue())
        return {};
    TRY(PVMigrationEngineStep::postProcess());
    const auto request = migrationRequest();
    const auto system = target();
    if (!request || !system)
        return {};
    for (const PVUserEntry& entry : request->userEntries()) {
        if (!shouldContinue())
            break;
        try {
            (void)PVMigrateUserToolBox::convertLegacyCryptwellAccountForUserEntry(entry, *system);
        } catch (const std::exception& exception) {
            // description() leaves out the typed password.
            PVLogging::error("ERROR: Failed to post-process user, and exception occurred. User "
                             "record: {} Exception: {}",
                             entry.description(), exception.what());
        }
    }
    return {};
}

} // namespace portavo
