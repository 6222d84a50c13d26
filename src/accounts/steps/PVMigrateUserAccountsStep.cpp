#include "accounts/steps/PVMigrateUserAccountsStep.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "accounts/PVUser.h"
#include "accounts/PVUserConflictResolver.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathsUserHomeSizer.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

/// Set in the same write of the request that carries the UUIDs, the homes and the ids chosen for
/// it, so that a resumed run keeps those choices instead of making them anew against a target
/// that already holds some of its accounts.
constexpr std::string_view choicesSavedKey = "savedAccountChoices";

PVMigrateUserAccountsStep::Users usersToReplaceFor(const std::weak_ptr<PVMigrateEngine>& engine) {
    const auto running = engine.lock();
    const auto request = running ? running->migrationRequest() : nullptr;
    const auto target = request ? request->targetSystem.get() : nullptr;
    if (!target)
        return {};
    return request->usersToReplaceOnDestinationSystem(*target);
}

} // namespace

PVMigrateUserAccountsStep::PVMigrateUserAccountsStep(const std::weak_ptr<PVMigrateEngine>& engine)
    : PVMigrationEngineStep(engine), m_usersToReplace(usersToReplaceFor(engine)) {}

std::string PVMigrateUserAccountsStep::description() const {
    const auto request = migrationRequest();
    return fmt::format("{} Users to Migrate, {} to Delete.",
                       request ? request->usersToTransfer().size() : 0, m_usersToReplace.size());
}

Seconds PVMigrateUserAccountsStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    switch (phase) {
    case PVStepPhase::PreProcess:
        return 1s;
    case PVStepPhase::Process:
        return 2s;
    default:
        return 0s;
    }
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserAccountsStep::source() const {
    const auto request = migrationRequest();
    return request ? request->sourceSystem.get() : nullptr;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserAccountsStep::target() const {
    const auto request = migrationRequest();
    return request ? request->targetSystem.get() : nullptr;
}

bool PVMigrateUserAccountsStep::shouldContinue() const {
    const auto running = engine();
    return running && running->elementsShouldContinue();
}

bool PVMigrateUserAccountsStep::progressHolds(std::string_view key, const std::string& name) const {
    const Array names = progressArrayForKey(key);
    return std::ranges::any_of(names, [&](const Value& value) { return value.asString() == name; });
}

bool PVMigrateUserAccountsStep::hasAccountLeft(const PVUserEntry& entry) const {
    if (!entry.userObject)
        return false;
    const std::string name = entry.userObject->name();
    return !progressHolds(userSettingsKey, name) && !progressHolds(userEntryKey, name);
}

Error PVMigrateUserAccountsStep::detailError(std::string message,
                                             std::optional<Error> cause) const {
    Error error(fmt::format("{}Error", className()), PVMigrationClientError::FatalError,
                std::move(message));
    return cause ? error.causedBy(*cause) : error;
}

// Preparing

Result<void> PVMigrateUserAccountsStep::prepare() {
    TRY(PVMigrationEngineStep::prepare());
    if (const auto running = engine())
        running->migrateProgressString(localized("USERINFO_PREPARE_MIGRATE_USERS"), *this);

    Result<void> result;
    // A resumed run keeps what the first one decided and saved.
    if (!hasProgressForKey(choicesSavedKey)) {
        if (shouldContinue())
            result = resolveConflicts();
        decideFastUserSwitching();
    }
    calculateDeletedSize();
    return result;
}

Result<void> PVMigrateUserAccountsStep::resolveConflicts() {
    const auto request = migrationRequest();
    const auto destination = target();
    if (request && destination &&
        PVUserConflictResolver::determineAndResolveUUIDUserConflictsForRequest(*request,
                                                                               *destination))
        return {};
    const Error cause = detailError("Failed to resolve UID/UUID conflicts for users.");
    return std::unexpected(
        fatalErrorWithMessage(localized("USERINFO_COPYING_USERS_FAILED"), cause));
}

void PVMigrateUserAccountsStep::decideFastUserSwitching() {
    const auto request = migrationRequest();
    const auto destination = target();
    if (!request || !destination || PVManager::isUpgradeOrSUInProgress())
        return;
    const auto migratable = PVSystem::migratableUsersFilter();
    const auto users = destination->allUsers();
    const std::size_t present =
        std::ranges::count_if(users, [&](const auto& user) { return user && migratable(*user); });
    const bool enable = present <= 1 && request->usersToTransfer().size() + present >= 2;
    request->shouldEnableFastUserSwitching.set(enable);
    PVLogging::info("FUS: Should enable FUS: {} ({}l)", enable ? "Yes" : "No", present);
}

void PVMigrateUserAccountsStep::calculateDeletedSize() {
    const auto destination = target();
    const auto sizer = destination ? destination->userHomeSizer() : nullptr;
    if (!sizer)
        return;
    for (const auto& user : m_usersToReplace) {
        if (user && !user->shouldPreserveConflictedHomeDirectory())
            deletedSize += sizer->sizeAndCountForUser(*user).size;
    }
}

Result<void> PVMigrateUserAccountsStep::saveChoices() {
    if (hasProgressForKey(choicesSavedKey))
        return {};
    const auto request = migrationRequest();
    if (!request)
        return fail(className(), PVMigrationClientError::FatalError, "No request");
    // Each user's id is chosen now, so that the table goes to the disk with the rest.
    for (const PVUserEntry& entry : request->userEntries()) {
        if (entry.userObject)
            request->uidgidTranslator()->translatedUID(entry.userObject->uid(),
                                                       entry.userObject->gid(),
                                                       PVUIDTranslationType::UserAccount);
    }
    // Once merged, the replaced accounts' records no longer tell where their homes are.
    PVMigrateUserToolBox::rememberReplacedAccounts(m_usersToReplace, *request);
    // The mark and the choices reach the disk in one write of the request.
    progressCompletedForKey(choicesSavedKey);
    PVManager::sharedManager().waitForRequestQueue();
    return {};
}

// Processing

Result<void> PVMigrateUserAccountsStep::process() {
    TRY(PVMigrationEngineStep::process());
    Result<void> result = transferUserAccounts();
    warnOfUnreadableIDs();
    const auto destination = target();
    const auto request = migrationRequest();
    if (destination)
        destination->invalidateCachedData();

    if (shouldContinue() && request) {
        if (request->activateCryptwell.get() && !hasProgressForKey("activateFDE")) {
            const Activation activation = enableFDE();
            if (!activation.wasAttempted) {
                if (const auto running = engine())
                    running->stop();
                if (activation.error)
                    return std::unexpected(*activation.error);
                return result;
            }
            progressCompletedForKey("activateFDE");
            if (activation.error)
                result = std::unexpected(*activation.error);
        } else if (request->secureTokenPassword.get() && !hasProgressForKey("updateFDERecipe")) {
            updateFDE();
            progressCompletedForKey("updateFDERecipe");
        }

        PVLogging::info("==== Migrating System Users Settings ====");
        migrateSystemUsers();
        updatePreboot();
        if (PVManager::isUpgradeOrSUInProgress() && source() && destination &&
            !PVMigrateUserToolBox::archiveUserDatabaseForDebuggingFromSourceSystem(*source(),
                                                                                   *destination))
            PVLogging::error("Failed to archive debug user database");
    }

    if (destination)
        destination->invalidateCachedData();
    // The unlocking users of an encrypted volume here are its key slots, each opened by its
    // user's password, which records do not carry: they change only through updateFDE() and the
    // activation, so the platform has nothing to bring in line with the records.
    return result;
}

void PVMigrateUserAccountsStep::migrateSystemUsers() {
    const auto request = migrationRequest();
    const auto from = source();
    const auto to = target();
    if (!request || !from || !to)
        return;
    if (!hasProgressForKey("recreateAdminUsers")) {
        if (!PVMigrateUserToolBox::recreateAdminUsersForSourceSystem(*from, *to)) {
            warningWithMessage(localized("USERINFO_COPYING_USERS_FAILED"));
            PVLogging::error("Failed creating network admin users.");
        }
        taskMadeForKey("recreateAdminUsers");
    }
    if (!hasProgressForKey("migrateCustomUserImages")) {
        if (!PVMigrateUserToolBox::migrateUserCustomImages(request->userEntries(), *from, *to)) {
            warningWithMessage(localized("USERINFO_COPYING_USERS_FAILED"));
            PVLogging::error("Failed to move user's custom image.");
        }
        taskMadeForKey("migrateCustomUserImages");
    }
    if (!hasProgressForKey("migratedRoleUsers")) {
        PVMigrateUserToolBox::migrateExtraHiddenSystemUsersFrom(*from, *to);
        PVMigrateUserToolBox::migrateUserRoleAccountsFrom(*from, *to);
        PVMigrateUserToolBox::migrateGuestAccountForRequest(*request);
        PVMigrateUserToolBox::migrateSpliceryServerUserFrom(*from, *to);
        PVMigrateUserToolBox::migrateWebsieveUserFrom(*from, *to);
        taskMadeForKey("migratedRoleUsers");
    }
}

} // namespace portavo
