#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVUIDGIDTranslator.h"
#include "accounts/PVUser_Daemon.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/FaultPoint.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <utility>

namespace portavo {
namespace {

constexpr std::string_view masterPasswordKey = "migratedCryptwellMasterPassword";

/// Current and future administrators come first.
bool comesFirst(const PVSharedUserEntry& one, const PVSharedUserEntry& other) {
    const auto isAdministrator = [](const PVSharedUserEntry& entry) {
        return entry->with([](const PVUserEntry& fields) {
            return (fields.userObject && fields.userObject->isAdminUser()) ||
                   fields.shouldPromoteToAdmin;
        });
    };
    return isAdministrator(one) && !isAdministrator(other);
}

} // namespace

Result<void> PVMigrateUserAccountsStep::transferUserAccounts() {
    const auto request = migrationRequest();
    if (!request || request->usersToTransfer().empty())
        return {};
    const auto destination = target();
    const auto database = destination ? destination->defaultDatabase() : nullptr;
    auto* local = dynamic_cast<PVRDDBAccess*>(database.get());
    if (!local || !local->openDatabaseForWriting(true)) {
        PVLogging::error("Couldn't open destination RD DB for writing.");
        if (const auto running = engine())
            running->stop();
        return std::unexpected(fatalErrorWithMessage(localized("USERINFO_COPYING_FAILED_TOKEN")));
    }

    AccountLoop loop{.database = *local};
    Result<void> ended = saveChoices();
    if (ended)
        ended = setUpSecureTokens(loop);
    if (!ended) {
        local->closeDatabase();
        return ended;
    }

    // The entries themselves, which the steps share and change, in the order of creation.
    std::vector<PVSharedUserEntry> entries = request->usersToTransfer();
    std::ranges::stable_sort(entries, comesFirst);
    for (const PVSharedUserEntry& entry : entries) {
        if (!shouldContinue())
            break;
        if (ended = takeTurn(entry, loop); !ended)
            break;
    }
    local->closeDatabase();
    if (!ended)
        return ended;
    if (loop.lastError)
        return std::unexpected(*loop.lastError);
    return {};
}

Result<void> PVMigrateUserAccountsStep::takeTurn(const PVSharedUserEntry& entry,
                                                 AccountLoop& loop) {
    const auto user = entry->get().userObject;
    if (!user)
        return {};
    const std::string name = user->name();
    if (progressHolds(userSettingsKey, name)) {
        // An earlier run ended this user's turn, but perhaps not the copy of the master password.
        if (user->cryptwell())
            migrateMasterPasswordOnce(loop);
        // That run ended the turn without an account.
        if (!progressHolds(userEntryKey, name))
            warnOnceOfFailedUser(*user);
        return {};
    }
    std::optional<std::string> failure;
    try {
        return transferUser(entry, loop);
    } catch (const std::exception& exception) {
        failure = exception.what();
    } catch (...) {
        failure = "unknown exception";
    }
    PVLogging::error("ERROR: Failed to transfer user account, an exception occurred. User record: "
                     "{} Exception: {}",
                     entry->get().description(), *failure);
    warnOnceOfFailedUser(*user, detailError("Failed to migrate account for user."));
    addProgress(Value(name), userSettingsKey);
    return {};
}

Result<void> PVMigrateUserAccountsStep::transferUser(const PVSharedUserEntry& entry,
                                                     AccountLoop& loop) {
    const auto user = entry->get().userObject;
    const std::string name = user->name();
    const auto request = migrationRequest();
    const std::uint32_t newUID =
        request->uidgidTranslator()
            ->translatedUID(user->uid(), user->gid(), PVUIDTranslationType::UserAccount)
            .uid.value_or(0);
    PVLogging::info("Starting to transfer user {}'s settings", name);

    Result<void> record;
    if (hasAccountLeft(entry->get())) {
        record = writeRecord(entry, loop);
        // The record is the scan's, but the user's own group, and root's record, are looked up
        // on the source as it is written. If the source went away meanwhile, the turn ends
        // before the account is finished, and so before a token could make it pass for one of
        // the target's own holders; the run that takes the source up again writes it anew.
        if (record && !taskMadeForKey(userEntryKey, name))
            return {};
    }
    if (user->cryptwell())
        migrateMasterPasswordOnce(loop);

    if (!record)
        TRY(reportFailedRecord(*user, newUID, record.error(), loop));
    else
        TRY(finishAccount(entry->get(), newUID, loop));
    warnOfRemappedHome(*user, newUID);
    addProgress(Value(name), userSettingsKey);
    return {};
}

Result<void> PVMigrateUserAccountsStep::writeRecord(const PVSharedUserEntry& entry,
                                                    AccountLoop& loop) {
    const auto user = entry->get().userObject;
    const std::string name = user->name();
    const auto from = source();
    const auto to = target();
    if (user->isRoot()) {
        if (const Result<void> root = PVMigrateUserToolBox::migrateRootUserFrom(*from, *to);
            !root) {
            PVLogging::error("The root user was not migrated. It has to be enabled again with "
                             "the directory administration tool.");
            return root;
        }
    } else {
        // The platform's preferences keep nothing per account here, so the account that is
        // about to be replaced needs no notice.
        const bool replace = entry->get().replacePrevious;
        // A daemon killed once the record is written, but before the run has recorded that,
        // would leave an account that the undo of the discarded run could not tell from one
        // made by hand: the request names it on the disk first.
        if (!replace && !progressHolds(recordBegunKey, name)) {
            addProgress(Value(name), recordBegunKey);
            PVManager::sharedManager().waitForRequestQueue();
        }
        const Result<PVMigrateUserToolBox::WrittenAccount> written =
            PVMigrateUserToolBox::migrateUserEntry(entry, true, loop.database, *to);
        countedFaultPoint("accounts.recordWritten");
        if (!written)
            return std::unexpected(written.error());
        if (const auto& shortfall = written->shortfall;
            shortfall && shortfall->is(PVMigrateUserToolboxErrorDomain,
                                       PVMigrateUserToolboxError::PasswordPolicyNotSet)) {
            // The account keeps the password that all standard users share: somebody must know.
            warningWithMessage(localized("USERINFO_PASSWORD_CHANGE_NOT_REQUIRED", user->fullName()),
                               shortfall);
        }
        if (replace && loop.authorizedHolder == name) {
            loop.credentialsEstablished = false;
            loop.authorizedHolder.reset();
        }
    }
    // The search index here keeps no list of users that would need to hear of the new account.
    return {};
}

// Once a pass, for the first user who needs it, and recorded only once the files are copied: a
// source that was gone finds none to copy, and a later run of the step copies them then.
void PVMigrateUserAccountsStep::migrateMasterPasswordOnce(AccountLoop& loop) {
    if (std::exchange(loop.masterPasswordTried, true) || hasProgressForKey(masterPasswordKey))
        return;
    const auto from = source();
    const auto to = target();
    if (!from || !to ||
        !PVMigrateUserToolBox::migrateCryptwellMasterPasswordInfoFromSourceSystem(*from, *to)) {
        PVLogging::error("Some files essential to cryptwell could not be copied.");
        return;
    }
    taskMadeForKey(masterPasswordKey);
}

Result<void> PVMigrateUserAccountsStep::reportFailedRecord(const PVUser& user, std::uint32_t newUID,
                                                           const Error& cause, AccountLoop& loop) {
    const std::string message = localized(newUID == 0 ? "USERINFO_COPYING_USER_ROOT_FAILED"
                                                      : "USERINFO_COPYING_USER_FAILED",
                                          user.fullName());
    const Error error = detailError("Failed to migrate account for user.", cause);
    PVLogging::error("{} - {}", message, error.description());
    if (!loop.credentialsEstablished && !PVManager::isUpgradeOrSUInProgress())
        return std::unexpected(fatalErrorWithMessage(message, error));
    loop.lastError = warningWithMessage(message, error);
    return {};
}

Result<void> PVMigrateUserAccountsStep::finishAccount(const PVUserEntry& entry,
                                                      std::uint32_t newUID, AccountLoop& loop) {
    const auto to = target();
    const auto account = to ? to->getUserWithID(newUID) : nullptr;
    const std::string name = entry.userObject->name();
    if (!account) {
        PVLogging::error("The account of {} is not on the target under id {}", name, newUID);
        warningWithMessage(localized("USERINFO_ACCOUNT_BUGTROVE"));
        return {};
    }
    if (!PVManager::isUpgradeOrSUInProgress()) {
        if (const auto* daemonUser = dynamic_cast<const PVUser_Daemon*>(account.get()))
            daemonUser->markUserAsMigrated();
    }
    TRY(provideSecureToken(entry, *account, loop));
    PVLogging::verbose("Done transferring user {}", name);
    return {};
}

void PVMigrateUserAccountsStep::warnOfRemappedHome(const PVUser& user, std::uint32_t newUID) {
    if (newUID == user.uid())
        return;
    const bool uncopiedRedirect =
        user.homeDirIsRedirected() && !user.homeDirToBeCopiedByMigration();
    if (!uncopiedRedirect && !user.cryptwell())
        return;
    warningWithMessage(localized(user.cryptwell() ? "USERINFO_LEGACY_CWL_USER_REMAPPED"
                                                  : "USERINFO_RELOCATED_USER_REMAPPED",
                                 user.fullName(), user.uid(), newUID));
}

void PVMigrateUserAccountsStep::warnOnceOfFailedUser(const PVUser& user,
                                                     std::optional<Error> cause) {
    const std::string message = localized("USERINFO_COPYING_USER_FAILED", user.fullName());
    const auto held = warnings();
    if (std::ranges::any_of(held, [&](const Error& error) { return error.message() == message; }))
        return;
    warningWithMessage(message, std::move(cause));
}

// Read as 0, such a person's id passes him for a system account, which is never offered, so his
// account and home would stay behind with nothing said.
void PVMigrateUserAccountsStep::warnOfUnreadableIDs() {
    const auto from = source();
    if (!from)
        return;
    for (const auto& user : from->allUsers()) {
        const auto* person = dynamic_cast<const PVDralUser_Daemon*>(user.get());
        if (!person || !person->hasUnreadableUID() || !person->isMigratableButForItsID())
            continue;
        PVLogging::error("The account of {} was not offered, as its user id is no number",
                         person->name());
        warnOnceOfFailedUser(*person, detailError("The account's user id is no number."));
    }
}

} // namespace portavo
