#include "steps/PVMigrateUserDataStep.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVCopyEngine.h"
#include "engine/PVEngineProgress.h"
#include "engine/PVEngineProgressPhase.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationRequest.h"
#include "engine/manager/PVManager.h"
#include "platform/base/Exception.h"
#include "platform/base/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr char replacedAccountsKey[] = "replacedAccounts";

} // namespace

Dictionary PVMigrateUserDataStep::ReplacedAccount::dictionary() const {
    Dictionary fields;
    put(fields, "name", name);
    put(fields, "uid", static_cast<std::int64_t>(uid));
    put(fields, "gid", static_cast<std::int64_t>(gid));
    if (home)
        put(fields, "home", *home);
    put(fields, "preserve", preserve);
    put(fields, "replacedBy", replacedBy);
    return fields;
}

std::optional<PVMigrateUserDataStep::ReplacedAccount>
PVMigrateUserDataStep::ReplacedAccount::fromDictionary(const Value& value) {
    const auto name = value["name"].asString();
    const auto uid = value["uid"].asUnsigned();
    const auto gid = value["gid"].asUnsigned();
    if (!name || !uid || !gid)
        return std::nullopt;
    return ReplacedAccount{
        .name = *name,
        .uid = static_cast<std::uint32_t>(*uid),
        .gid = static_cast<std::uint32_t>(*gid),
        .home = value["home"].asPath(),
        .preserve = value["preserve"].isTrue(),
        .replacedBy = value["replacedBy"].asString().value_or(""),
    };
}

std::shared_ptr<PVMigrateUserDataStep>
PVMigrateUserDataStep::create(std::weak_ptr<PVMigrateEngine> engine) {
    auto step = std::make_shared<PVMigrateUserDataStep>(std::move(engine));
    step->m_fileCopyEngine->setDelegate(step);
    return step;
}

PVMigrateUserDataStep::PVMigrateUserDataStep(std::weak_ptr<PVMigrateEngine> engine)
    : PVMigrationEngineStep(std::move(engine)) {
    const auto request = migrationRequest();
    m_fileCopyEngine =
        request ? std::make_shared<PVCopyEngine>(request) : std::make_shared<PVCopyEngine>();
    if (request)
        m_fileCopyEngine->setUidGidTranslator(request->uidgidTranslator());
}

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

Seconds PVMigrateUserDataStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    switch (phase) {
    case PVStepPhase::PreProcess:
        return 1s;
    case PVStepPhase::Process:
        return Seconds(m_fileCopyEngine->estimatedTimeToComplete());
    case PVStepPhase::PostProcess:
        return 5s;
    default:
        return 0s;
    }
}

Seconds PVMigrateUserDataStep::estimatedTimeRemainingForPhase(PVStepPhase phase) const {
    if (phase == PVStepPhase::Process)
        return Seconds(m_fileCopyEngine->estimatedTimeRemaining());
    return PVMigrationEngineStep::estimatedTimeRemainingForPhase(phase);
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserDataStep::source() const {
    const auto request = migrationRequest();
    return request ? request->sourceSystem.get() : nullptr;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateUserDataStep::target() const {
    const auto request = migrationRequest();
    return request ? request->targetSystem.get() : nullptr;
}

bool PVMigrateUserDataStep::shouldContinue() const {
    const auto owner = engine();
    return owner && owner->elementsShouldContinue();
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
    if (!progressForKey(replacedAccountsKey).isNone())
        return;
    Array accounts;
    for (const ReplacedAccount& account : replacedAccountsOnTarget())
        accounts.emplace_back(account.dictionary());
    setProgress(std::move(accounts), replacedAccountsKey);
}

std::vector<PVMigrateUserDataStep::ReplacedAccount>
PVMigrateUserDataStep::replacedAccountsOnTarget() const {
    std::vector<ReplacedAccount> accounts;
    const auto request = migrationRequest();
    const auto system = target();
    if (!request || !system)
        return accounts;
    for (const PVUserEntry& entry : request->userEntries()) {
        if (!entry.replacePrevious)
            continue;
        const auto user = system->getUser(entry.nameToReplace());
        if (!user)
            continue;
        const auto local = std::dynamic_pointer_cast<PVDralUser_Daemon>(user);
        accounts.push_back({
            .name = user->name(),
            .uid = user->uid(),
            .gid = user->gid(),
            .home = local ? local->currentAbsolutePathToHomeDir() : std::nullopt,
            .preserve = entry.preserveExisting,
            .replacedBy = entry.userObject ? entry.userObject->name() : entry.oldShortName,
        });
    }
    return accounts;
}

std::vector<PVMigrateUserDataStep::ReplacedAccount> PVMigrateUserDataStep::usersToReplace() const {
    const Value recorded = progressForKey(replacedAccountsKey);
    if (recorded.isNone())
        return replacedAccountsOnTarget();
    std::vector<ReplacedAccount> accounts;
    for (const Value& value : recorded.array()) {
        if (auto account = ReplacedAccount::fromDictionary(value))
            accounts.push_back(std::move(*account));
    }
    return accounts;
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
            // TODO(accounts): PVMigrateUserToolBox::convertLegacyCryptwellAccountForUserEntry(
            // entry, *system) once the toolbox is built. Until then an encrypted home stays as it
            // was copied.
            if (entry.userObject && entry.userObject->cryptwell())
                PVLogging::error("The encrypted home of {} was not converted.", entry.oldShortName);
        } catch (const std::exception& exception) {
            // description() leaves out the typed password.
            PVLogging::error("ERROR: Failed to post-process user, and exception occurred. User "
                             "record: {} Exception: {}",
                             entry.description(), exception.what());
        }
    }
    return {};
}

void PVMigrateUserDataStep::cancel() {
    PVMigrationEngineStep::cancel();
    m_fileCopyEngine->cancel();
}

} // namespace portavo
