#include "steps/PVMigrateUserDataStep.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVCopyEngine.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr char deleteConflictedUsersKey[] = "deleteConflictedUsers";
/// Where the accounts step lists the users whose records it has written or tried to write.
constexpr char accountsStepClass[] = "PVMigrateUserAccountsStep";
constexpr char migrateUserEntryKey[] = "migrateUserEntry";

std::shared_ptr<PVUser> userOf(const PVCopyEngineCopier& copier) {
    const auto* user = std::any_cast<std::shared_ptr<PVUser>>(&copier.associatedObject());
    return user ? *user : nullptr;
}

} // namespace

Result<void> PVMigrateUserDataStep::process() {
    TRY(PVMigrationEngineStep::process());
    return runCopier();
}

Result<void> PVMigrateUserDataStep::resumeProcess() {
    TRY(PVMigrationEngineStep::resumeProcess());
    setWarnings({});
    m_processError.set(std::nullopt);
    return runCopier();
}

Result<void> PVMigrateUserDataStep::runCopier() {
    deleteConflictedUsersOnce();
    runCopyEngine(PVEngineProgressPhaseNameHomeDirectory);
    if (const auto error = m_processError.get())
        return fail(*error);
    return {};
}

// The replaced accounts

void PVMigrateUserDataStep::deleteConflictedUsersOnce() {
    const std::vector<ReplacedAccount> all = usersToReplace();
    // Those whose replacing user has no record yet keep their homes, and their users' homes are
    // not copied onto them.
    std::vector<ReplacedAccount> unmerged;
    const std::vector<ReplacedAccount> safe = accountsSafeToClear();
    for (const ReplacedAccount& account : all) {
        if (std::ranges::none_of(safe,
                                 [&](const auto& other) { return other.name == account.name; }))
            unmerged.push_back(account);
    }

    const auto request = migrationRequest();
    const auto system = target();
    if (!hasProgressForKey(deleteConflictedUsersKey) && request && system) {
        PVLogging::info("User Data Migration: {} conflicted user homes to delete.", safe.size());
        if (!PVMigrateUserToolBox::deleteConflictingUsers(safe, *system, *request)) {
            PVLogging::error("Couldn't delete conflicting user data");
            warningWithMessage(localized("USERINFO_COPYING_USERS_FAILED"));
        }
        progressCompletedForKey(deleteConflictedUsersKey);
    }
    // Also on a resumed run, which finds in the record what the first one had to leave.
    leaveOutCopiersReplacing(unmerged);
}

std::vector<PVMigrateUserDataStep::ReplacedAccount> PVMigrateUserDataStep::accountsSafeToClear() {
    std::vector<ReplacedAccount> safe;
    const auto request = migrationRequest();
    if (!request)
        return safe;
    const std::vector<std::string> written =
        lookUp(request->progressForStep(accountsStepClass), migrateUserEntryKey).strings();
    // The target's root is replaced only by a root home that is actually on its way.
    const auto copiers = m_fileCopyEngine->copiers();
    const bool copiesRootHome = std::ranges::any_of(copiers, [](const auto& copier) {
        const auto user = userOf(*copier);
        return user && user->isRoot();
    });
    for (const ReplacedAccount& account : usersToReplace()) {
        if (account.uid == 0 && !copiesRootHome)
            continue;
        if (std::ranges::find(written, account.replacedBy) != written.end())
            safe.push_back(account);
    }
    return safe;
}

void PVMigrateUserDataStep::leaveOutCopiersReplacing(const std::vector<ReplacedAccount>& accounts) {
    const auto request = migrationRequest();
    std::vector<PVCopyEngine::Copier> kept;
    for (const auto& copier : m_fileCopyEngine->copiers()) {
        const auto user = userOf(*copier);
        const bool replacesUnmerged =
            user && std::ranges::any_of(accounts, [&](const ReplacedAccount& account) {
                return account.replacedBy == user->name() && account.uid != 0;
            });
        const auto destination = copier->destinationPath();
        const bool ontoKeptHome = request && destination &&
                                  PVMigrateUserToolBox::homeWasLeftInPlace(*destination, *request);
        if (!replacesUnmerged && !ontoKeptHome) {
            kept.push_back(copier);
            continue;
        }
        const std::string name = user ? user->name() : std::string("?");
        if (replacesUnmerged)
            PVLogging::error("The account that {} replaces was not merged; its home is left alone.",
                             name);
        else
            PVLogging::error("The home of {} is not copied onto {}, which had to stay.", name,
                             *destination);
        warningWithMessage(
            localized("USERINFO_COPYING_USER_DATA_FAILED", user ? user->fullName() : name));
    }
    if (kept.size() == m_fileCopyEngine->numberOfCopiers())
        return;
    m_fileCopyEngine->reset();
    m_fileCopyEngine->addCopiers(kept);
}

// The copy engine's delegate

void PVMigrateUserDataStep::copierFailed(PVCopyEngineCopier& copier,
                                         const std::optional<Error>& error) {
    std::string message = copier.errorString.get();
    if (message.empty())
        message = localized("FILES_MIGRATE_FAILED_VERY_GENERIC");
    PVLogging::error("copierFailed: {}", error ? error->description() : std::string("(none)"));
    const Error detail = detailError("Home directory copier failed.", error);
    bool isWarning = false;
    if (error) {
        const bool hasRecoveryOptions =
            !lookUp(error->userInfo(), "LocalizedRecoveryOptions").isNone();
        const std::string description = error->description();
        isWarning = (error->code() == 105 && hasRecoveryOptions) ||
                    (error->code() == 101 && description.contains("PVNQarActionErrorDomain") &&
                     description.contains("QAR error"));
    }
    m_processError.set(isWarning ? warningWithMessage(message, detail)
                                 : fatalErrorWithMessage(message, detail));
    applyUserTemplateForCopier(copier);
}

void PVMigrateUserDataStep::copierSuceeded(PVCopyEngineCopier& copier) {
    applyUserTemplateForCopier(copier);
}

void PVMigrateUserDataStep::applyUserTemplateForCopier(PVCopyEngineCopier& copier) {
    if (PVManager::isUpgradeOrSUInProgress())
        return;
    const auto user = userOf(copier);
    const auto request = migrationRequest();
    const auto home = copier.destinationPathConsideringSandbox();
    if (!user || !request || !home)
        return;
    const auto translation = request->uidgidTranslator()->translatedUID(user->uid(), user->gid());
    // Without an id there is no account to own the home, and root must not.
    if (!translation.uid) {
        PVLogging::error("No home template was laid out in {}: {} has no id", *home, user->name());
        return;
    }
    PVMigrateUserToolBox::applyUserTemplateToDirectory(*home, user->name(), *translation.uid);
}

bool PVMigrateUserDataStep::copyEngineShouldContinueByFastChecking(bool fast) {
    const auto owner = engine();
    if (!owner)
        return false;
    if (!fast) {
        const Event changed;
        const Observation observation =
            owner->observeState([changed](const PVEngineState&) { changed.set(); });
        while (owner->isEngineState(PVEngineState::Running) &&
               !owner->engineSourceSystemAvailable()) {
            changed.waitFor(10s);
            changed.reset();
        }
    }
    return owner->elementsShouldContinue();
}

} // namespace portavo
