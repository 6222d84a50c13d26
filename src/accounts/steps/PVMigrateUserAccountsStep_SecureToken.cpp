#include "accounts/steps/PVMigrateUserAccountsStep.h"

#include "accounts/PVUser.h"
#include "accounts/records/PVRDDBAccess.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Schema.h"
#include "platform/disks/DLDisk.h"
#include "platform/system/SystemVariant.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr std::string_view fdeErrorDomain = "PVFDE";
constexpr Seconds prebootWait = 180s;

Error fdeError(std::string message) {
    return Error(fdeErrorDomain, -1, std::move(message));
}

std::shared_ptr<PVSystem_Daemon> targetOf(const PVMigrationEngineStep& step) {
    const auto request = step.migrationRequest();
    return request ? request->targetSystem.get() : nullptr;
}

std::string nameOf(const PVUserEntry& entry) {
    return entry.userObject ? entry.userObject->name() : entry.oldShortName;
}

} // namespace

bool PVMigrateUserAccountsStep::requiresSecureTokenOperations() const {
    const auto request = migrationRequest();
    if (!request)
        return true;
    const auto entries = request->userEntries();
    return !(entries.size() == 1 && entries.front().userObject &&
             entries.front().userObject->isRoot());
}

PVMigrateUserAccountsStep::Users PVMigrateUserAccountsStep::earlierTokenAdministrators() const {
    const auto request = migrationRequest();
    const auto destination = targetOf(*this);
    if (!request || !destination)
        return {};
    // The accounts that this request created are not the target's own holders: their passwords
    // are gone after a restart, and they were never asked for. An entry's name alone does not
    // tell, as a target account of that name can be why the new one was numbered.
    std::set<std::string> created;
    for (const PVUserEntry& entry : request->userEntries()) {
        if (progressHolds(userEntryKey, nameOf(entry)) && !entry.replacePrevious && entry.shortName)
            created.insert(*entry.shortName);
    }
    Users administrators;
    for (const auto& user : destination->filteredSecureTokenAdminUsers().value_or(Users{})) {
        if (!created.contains(user->name()))
            administrators.push_back(user);
    }
    return administrators;
}

Result<std::optional<std::string>>
PVMigrateUserAccountsStep::authorizeExistingTokenUserInDB(PVRDDBAccess& database) {
    const auto administrators = earlierTokenAdministrators();
    if (administrators.empty()) {
        PVLogging::error("authorizeExistingTokenUserInDB: foundAdminsWithST [{}]",
                         administrators.size());
        return std::optional<std::string>();
    }
    const auto request = migrationRequest();
    const auto user = request ? request->secureTokenUser.get() : std::nullopt;
    const auto password = request ? request->secureTokenPassword.get() : std::nullopt;
    if (!user || user->empty() || !password) {
        PVLogging::error("Request is missing credentials collected from AdminWithST: {} ({})",
                         user.value_or("(null)"), password ? "Valid password" : "No password");
        return std::unexpected(fatalErrorWithMessage(localized("USERINFO_COPYING_FAILED_TOKEN")));
    }
    std::optional<std::string> authorized;
    for (const auto& administrator : administrators) {
        if (administrator->shortNameForImport() != *user)
            continue;
        if (const auto established =
                database.establishCredentialsForSecureTokenWithName(*user, *password);
            !established) {
            PVLogging::error("Found Authorized Admin \"{}\", but establishing credentials failed "
                             "({})",
                             *user, established.error());
            if (const auto running = engine())
                running->stop();
            return std::unexpected(fatalErrorWithMessage(
                localized("USERINFO_COPYING_USER_FAILED_TOKEN", *user), established.error()));
        }
        authorized = *user;
    }
    if (authorized)
        return authorized;
    PVLogging::error("Failed to find Authorized Admin \"{}\"", *user);
    if (const auto running = engine())
        running->stop();
    return std::unexpected(
        fatalErrorWithMessage(localized("USERINFO_COPYING_USER_FAILED_TOKEN", *user)));
}

Result<void> PVMigrateUserAccountsStep::setUpSecureTokens(AccountLoop& loop) {
    const auto request = migrationRequest();
    loop.credentialsEstablished = false;
    loop.authorizedHolder.reset();
    loop.diskPasswordOnly = request && !request->secureTokenUser.get() &&
                            request->secureTokenPassword.get().has_value();
    if (!requiresSecureTokenOperations() || !request)
        return {};
    // A resumed run whose accounts are all written, or whose turns ended without one, or whose
    // users left are gone from the source, has nothing for a holder to vouch for.
    const auto entries = request->userEntries();
    if (std::ranges::none_of(entries,
                             [&](const PVUserEntry& entry) { return hasAccountLeft(entry); }))
        return {};
    const auto holder = authorizeExistingTokenUserInDB(loop.database);
    if (!holder)
        return std::unexpected(holder.error());
    loop.credentialsEstablished = holder->has_value();
    loop.authorizedHolder = *holder;
    return {};
}

Result<void> PVMigrateUserAccountsStep::provideSecureToken(const PVUserEntry& entry,
                                                           const PVUser& account,
                                                           AccountLoop& loop) {
    const auto destination = targetOf(*this);
    if (!entry.clearPassword || !destination ||
        destination->filesystemType() != PVFileSystemType::XVFS)
        return {};
    const std::string& password = *entry.clearPassword;
    const std::string name = account.shortNameForImport();

    if (!loop.credentialsEstablished && !loop.diskPasswordOnly) {
        if (const auto established =
                loop.database.establishCredentialsForSecureTokenWithName(name, password)) {
            loop.credentialsEstablished = true;
        } else {
            PVLogging::error("Failed token credentials. Error was: {}", established.error());
            loop.lastError = established.error();
        }
    }
    bool grantFailed = false;
    if (!entry.replacePrevious && account.isAdminUser())
        grantFailed = !grantSecureToken(entry, account, loop);
    loop.diskPasswordOnly = loop.diskPasswordOnly && grantFailed;

    if (!loop.credentialsEstablished) {
        const auto established =
            loop.database.establishCredentialsForSecureTokenWithName(name, password);
        if (!established) {
            PVLogging::error("Couldn't establish credentials for newly created token account. {}",
                             established.error());
            PVLogging::error("Created Authorized Admin \"{}\", but establishing credentials failed",
                             name);
            return std::unexpected(fatalErrorWithMessage(localized("USERINFO_COPYING_FAILED_TOKEN"),
                                                         established.error()));
        }
        loop.credentialsEstablished = true;
    }
    return {};
}

bool PVMigrateUserAccountsStep::grantSecureToken(const PVUserEntry& entry, const PVUser& account,
                                                 AccountLoop& loop) {
    const auto request = migrationRequest();
    const std::optional<std::string> diskPassword =
        loop.diskPasswordOnly && request ? request->secureTokenPassword.get() : std::nullopt;
    const auto granted = loop.database.enableSecureTokenForUser(
        account.shortNameForImport(), entry.clearPassword.value_or(""), diskPassword);
    if (granted)
        return true;
    const std::string fullName =
        entry.userObject ? entry.userObject->fullName() : account.fullName();
    Error recorded = granted.error();
    if (granted.error().is(directory::errorDomain, directory::ErrorCode::NotAuthorized)) {
        const std::string message =
            SystemVariant::shared()->hasInternalDiagnostics(migrationSubsystem)
                ? localized("USERINFO_ACCOUNT_BUGTROVE")
                : localized("USERINFO_COPYING_USER_FAILED", fullName);
        recorded = warningWithMessage(message, granted.error());
        PVLogging::error("{} [Error: {}]", message, recorded);
    } else {
        const std::string message = localized("USERINFO_COPYING_USER_FAILED", fullName);
        recorded = fatalErrorWithMessage(message, granted.error());
        PVLogging::error("{} [Error: {}]", message, recorded);
    }
    loop.lastError = recorded;
    return false;
}

std::vector<PVUserEntry> PVMigrateUserAccountsStep::fdeUsersToAdd() const {
    std::vector<PVUserEntry> users;
    const auto request = migrationRequest();
    if (!request)
        return users;
    for (PVUserEntry& entry : request->userEntries()) {
        const std::string name = entry.newShortName.value_or("(null)");
        if (entry.clearPassword) {
            PVLogging::info("FDE: Need to authorize user: {}", name);
            users.push_back(std::move(entry));
        } else {
            PVLogging::info("FDE: Not authorizing user: {}", name);
        }
    }
    return users;
}

PVMigrateUserAccountsStep::Activation PVMigrateUserAccountsStep::enableFDE() {
    PVLogging::info("FDE: Tasked with activating FDE…");
    const auto request = migrationRequest();
    const auto skyvaleUser = request ? request->secureTokenUser.get() : std::nullopt;
    const auto skyvalePassword = request ? request->secureTokenPassword.get() : std::nullopt;
    const auto bag = request ? request->skyvaleBag.get() : std::nullopt;
    if (!skyvaleUser || !skyvalePassword || !bag) {
        const std::string message = "Cannot activate FDE; fdeUser and/or fdePassword not "
                                    "supplied, or missing Skyvale Bag.";
        PVLogging::info("FDE: {}", message);
        return {.wasAttempted = false, .error = fdeError(message)};
    }
    const auto destination =
        std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(targetOf(*this));
    if (!destination) {
        // The run stops, and must say why.
        return {.wasAttempted = false,
                .error = fatalErrorWithMessage(localized("USERINFO_COPYING_FAILED_TOKEN"),
                                               fdeError("The target's disk cannot be encrypted."))};
    }
    const auto entries = fdeUsersToAdd();
    if (entries.empty()) {
        PVLogging::info("FDE: No users with credentials found, can't activate FDE.");
        return {.wasAttempted = false,
                .error = fdeError("No users with credentials found, can't activate FDE.")};
    }

    // From here on the marker is set and the run goes on, so the step itself must warn.
    const auto attempted = [&](Error failed) {
        return Activation{.wasAttempted = true,
                          .error = warningWithMessage(failed.message(), failed)};
    };
    const auto users = destination->disklaneUsersForUsers(entries);
    if (users.empty()) {
        PVLogging::info("FDE: Could not find local user record (Username = {})", *skyvaleUser);
        return attempted(fdeError("Could not find local user record"));
    }
    if (!users.front().rdRecord.verifyPassword(users.front().password)) {
        const std::string message =
            "Verify password failed when promoting local account to token auth.";
        PVLogging::info("FDE: {}", message);
        return attempted(fdeError(message));
    }
    if (const auto encrypted =
            destination->encryptDiskWithUsers(entries, *skyvaleUser, *skyvalePassword, *bag);
        !encrypted) {
        PVLogging::info("FDE: {}", encrypted.error());
        return attempted(encrypted.error());
    }
    PVLogging::info("FDE: Succesfully activated FDE.");
    return {.wasAttempted = true};
}

void PVMigrateUserAccountsStep::updateFDE() {
    PVLogging::info("FDE: Need to update FDE Recipe…");
    const auto request = migrationRequest();
    const auto destination =
        std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(targetOf(*this));
    if (!destination) {
        const auto target = targetOf(*this);
        PVLogging::info("FDE: Unsupported FDE System type: {}",
                        target ? target->description() : "(null)");
        return;
    }
    const auto entries = fdeUsersToAdd();
    if (entries.empty() || !request)
        return;
    Users usersToRemove;
    std::ranges::copy_if(m_usersToReplace, std::back_inserter(usersToRemove),
                         [](const auto& user) { return user->shortNameForImport() != "root"; });
    if (destination->addFDEUsers(entries, usersToRemove,
                                 request->secureTokenPassword.get().value_or("")))
        PVLogging::info("FDE: Added {} users to the FDE recipie.", entries.size());
    else
        PVLogging::info("FDE: Failed to add {} users to the FDE recipie.", entries.size());
}

void PVMigrateUserAccountsStep::updatePreboot() {
    if (!PVManager::isUpgradeOrSUInProgress())
        return;
    auto& management = *DiskManagement::shared();
    const auto session = management.createSession();
    if (!session) {
        PVLogging::warning("Preboot: Failed to create ZA Session");
        return;
    }
    const auto self = std::static_pointer_cast<PVMigrateUserAccountsStep>(shared_from_this());
    const auto manager = management.createManager(session, self);
    if (!manager) {
        PVLogging::warning("Preboot: Failed to create ZM Session");
        return;
    }
    const auto destination = targetOf(*this);
    const auto disk =
        destination ? manager->diskForPath(destination->path().value_or(Path("/"))) : nullptr;
    if (!disk) {
        PVLogging::warning("Preboot: Failed to create get target disk ref");
        return;
    }
    if (!manager->isXVFSVolume(*disk)) {
        PVLogging::info("Preboot: Not XVFS Target, nothing to do.");
        return;
    }
    const auto xvfs = manager->createXVFS();
    if (!xvfs) {
        PVLogging::warning("Preboot: Could not create XVFS disk reference.");
        return;
    }
    const Semaphore finished(0);
    m_zmWaitingSem.set(finished);
    if (const std::int32_t status = xvfs->updatePrebootForVolume(*disk, 0);
        status == ZMError::none) {
        (void)finished.waitFor(prebootWait);
    } else {
        PVLogging::warning("Preboot: Ensure Recovery Booter call failed: {}",
                           Error(ZMErrorDomain, status));
    }
}

void PVMigrateUserAccountsStep::zmAsyncMessageForDisk(const DLDisk&,
                                                      const std::optional<std::string>& text,
                                                      const Dictionary&) {
    if (text)
        PVLogging::info("Preboot: {}", *text);
}

void PVMigrateUserAccountsStep::zmAsyncFinishedForDisk(const DLDisk&, std::int32_t mainError,
                                                       std::int32_t, const Dictionary&) {
    if (mainError != ZMError::none)
        PVLogging::info("Preboot: Failed: {}", Error(ZMErrorDomain, mainError));
    else
        PVLogging::info("Preboot: Success!");
    if (const auto semaphore = m_zmWaitingSem.get())
        semaphore->signal();
}

} // namespace portavo
