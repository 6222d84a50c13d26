#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"

#include "accounts/PVUser.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/PVMigrateEngine.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/AccountAdministration.h"
#include "platform/directory/Node.h"
#include "platform/system/processes/Process.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsUser_Daemon.h"
#include "windows/steps/PVWindowsUtilities.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr char usersFolder[] = "/Users/";

/// A whole number as the locale writes it, with its grouping.
std::string localizedNumber(std::uint32_t number) {
    std::string digits = std::to_string(number);
    for (auto position = static_cast<std::ptrdiff_t>(digits.size()) - 3; position > 0;
         position -= 3)
        digits.insert(static_cast<std::size_t>(position), ",");
    return digits;
}

bool isAdministratorEntry(const PVUserEntry& entry) {
    return entry.shouldPromoteToAdmin || (entry.userObject && entry.userObject->isAdminUser());
}

/// A refusal is logged and leaves the account without a token. Without an authorizer's name, the
/// authorizer's password must be that of a holder.
void grantSecureToken(const LocalUser& account, const std::string& password,
                      const std::string& authorizerName, const std::string& authorizerPassword) {
    auto node = directory::Node::openDefault();
    if (authorizerName.empty()) {
        // No one to log in: the password of a token holder unlocks the disk, and vouches.
        if (!node)
            return;
        const directory::SecureTokenGrant grant{.recordName = account.name,
                                                .password = password,
                                                .recoveryPassword = authorizerPassword};
        if (auto granted = (*node)->grantSecureToken(grant); !granted) {
            PVLogging::error("Failed to add secure token (disk mode) for  {} ({})", account.name,
                             granted.error());
        }
        return;
    }
    // The token is granted only on the word of someone who could log in.
    if (!node) {
        PVLogging::error("Failed to add secure token for  {} ({})", account.name, node.error());
    } else if (auto login = (*node)->setCredentials(authorizerName, authorizerPassword); !login) {
        PVLogging::error("Failed to add secure token for  {} ({})", account.name, login.error());
    } else if (auto granted =
                   AccountAdministration::shared()->enableSecureToken(**node, account, password);
               !granted) {
        PVLogging::error("Failed to add secure token for  {} ({})", account.name, granted.error());
    }
}

} // namespace

PVWindowsMigrateUserAccountsStep::PVWindowsMigrateUserAccountsStep(
    std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap)
    : PVMigrationEngineStep(std::move(engine)), m_pathMap(std::move(pathMap)) {}

Seconds PVWindowsMigrateUserAccountsStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    const auto request = migrationRequest();
    if (phase != PVStepPhase::Process || !request)
        return 0s;
    return Seconds(static_cast<double>(request->usersToTransfer().size()));
}

Result<void> PVWindowsMigrateUserAccountsStep::prepare() {
    if (const auto request = migrationRequest()) {
        // A home handed to an earlier entry is taken, though nothing exists there yet.
        std::set<Path> taken;
        for (const PVSharedUserEntry& shared : request->usersToTransfer()) {
            const PVUserEntry entry = shared->get();
            std::optional<Path> home = entry.uniqueHome;
            if (!entry.finalUID && entry.shortName)
                home = uniqueHomeDirectoryForUserWithName(*entry.shortName, taken);
            if (home)
                taken.insert(home->withoutTrailingSlash());
            shared->with([&](PVUserEntry& fields) { fields.uniqueHome = home; });
        }
        // Saved before any home is made: a run that dies and cannot go on is taken back by the
        // next daemon, which removes only the homes that the request chose.
        request->setUsersToTransfer(request->usersToTransfer());
    }

    PVLogging::info("Setting MigratedFromWindows cookie");
    if (auto written = files::write(Path(markerFilePath), "", 0400); !written)
        PVLogging::error("Could not write {}: {}", markerFilePath, written.error());
    else if (auto mode = files::setMode(Path(markerFilePath), 0400); !mode)
        PVLogging::error("Could not write {}: {}", markerFilePath, mode.error());
    return {};
}

std::optional<Path> PVWindowsMigrateUserAccountsStep::uniqueHomeDirectoryForUserWithName(
    const std::string& name, const std::set<Path>& taken) const {
    if (!Path::isComponent(name))
        return std::nullopt;
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    const Path root = target && target->path() ? *target->path() : Path("/");

    for (std::uint32_t number = 0; number <= maximumHomeNumber; ++number) {
        const std::string folderName =
            number == 0 ? name
                        : localized("UNIQUE_HOMEDIR_TEMPLATE", name, localizedNumber(number));
        if (!Path::isComponent(folderName))
            continue;
        Path home = Path(usersFolder) / Path(folderName);
        if (!taken.contains(home) && !files::isPresent(root / home))
            return home;
    }
    return std::nullopt;
}

Result<void> PVWindowsMigrateUserAccountsStep::process() {
    const auto owner = engine();
    const auto request = migrationRequest();
    if (!owner || !request)
        return {};

    std::vector<PVSharedUserEntry> entries = request->usersToTransfer();
    std::ranges::stable_partition(entries, [](const PVSharedUserEntry& shared) {
        return isAdministratorEntry(shared->get());
    });

    // Each failure is among the warnings already, so the answer is the last account's.
    Result<void> lastResult;
    for (const PVSharedUserEntry& shared : entries) {
        if (!owner->elementsShouldContinue()) {
            PVLogging::info("User account migration step cancelled");
            break;
        }
        const PVUserEntry entry = shared->get();
        // Made before a suspension, and process() is repeated after one.
        if (entry.finalUID)
            continue;

        const std::string shortName = entry.shortName.value_or("");
        const std::string longName =
            entry.longName.value_or(entry.userObject ? entry.userObject->fullName() : shortName);
        PVLogging::info("Creating user account for {} ({})", shortName, longName);
        owner->migrateProgressString(localized("CREATING_USER", longName), *this);
        owner->migrateProgressKey("CREATING_USER", {longName}, *this);

        const auto user = std::dynamic_pointer_cast<PVWindowsUser_Daemon>(entry.userObject);
        Result<std::uint32_t> created =
            user && !shortName.empty() && entry.uniqueHome
                ? createUserAccount(*user, shortName, longName, entry.clearPassword,
                                    request->secureTokenUser.get(),
                                    request->secureTokenPassword.get(), *entry.uniqueHome,
                                    isAdministratorEntry(entry))
                : std::unexpected(refuseAccount(shortName, longName));
        if (!created) {
            PVLogging::error("Unable to create user account for {} ({}) - {}", shortName, longName,
                             created.error());
            lastResult = fail(created.error());
            continue;
        }
        lastResult = {};

        // The PC user's files go where the account's home is, whatever its name.
        if (m_pathMap)
            m_pathMap->mapShortnameToBasePath(user->name(), entry.uniqueHome->asFolder());
        shared->with([&](PVUserEntry& fields) {
            if (!fields.importParameters)
                fields.importParameters.emplace();
            fields.importParameters->user.push_back(
                Dictionary{{"attributes", Value(user->attributes())}});
            fields.finalUID = *created;
        });
        // The uid shows the next daemon whose account this is, should the run die.
        request->setUsersToTransfer(request->usersToTransfer());
    }
    return lastResult;
}

Error PVWindowsMigrateUserAccountsStep::refuseAccount(const std::string& shortName,
                                                      const std::string& longName) {
    // No usable short name, no free home, or no PC user: as a commit that failed.
    PVLogging::error("Failed to commit user account for {}", shortName);
    return fatalErrorWithMessage(
        localized("USERINFO_COPYING_USER_FAILED", longName),
        Error(fmt::format("{}Error", className()), 3, "Failed to create account for user"));
}

Result<std::uint32_t> PVWindowsMigrateUserAccountsStep::createUserAccount(
    const PVWindowsUser_Daemon& user, const std::string& shortName, const std::string& longName,
    const std::optional<std::string>& password, const std::optional<std::string>& authorizingUser,
    const std::optional<std::string>& authorizingPassword, const Path& homeDirectory,
    bool isAdministrator) {
    const std::string stepDomain = fmt::format("{}Error", className());
    const std::string newPassword = password.value_or("");
    const bool hasAuthorizer = authorizingUser && authorizingPassword;
    const std::string authorizerName = hasAuthorizer ? *authorizingUser : shortName;
    const std::string authorizerPassword = hasAuthorizer ? *authorizingPassword : newPassword;

    NewUser newUser{
        .name = shortName,
        .fullName = longName,
        .password = newPassword,
        .picture = user.accountPictureData(),
        .homeDirectory = homeDirectory.withoutTrailingSlash(),
        .isAdministrator = isAdministrator,
        .mayChange = {.password = true, .passwordHint = true, .picture = true, .fullName = false},
    };
    // The record carries its PC user's SID from its making: a daemon killed before the uid is in
    // the request leaves an account that only the SID shows to be the run's own.
    const auto sid = user.windowsSID();
    if (sid && !sid->empty())
        newUser.more[PVWindowsUtilities::sidAttributeName()] = Array{Value(*sid)};
    auto& administration = *AccountAdministration::shared();
    const auto committed = administration.commit(newUser);
    if (!committed) {
        PVLogging::error("Failed to commit user account for {}", shortName);
        return std::unexpected(fatalErrorWithMessage(
            localized("USERINFO_COPYING_USER_FAILED", longName),
            Error(stepDomain, 3, "Failed to create account for user").causedBy(committed.error())));
    }

    grantSecureToken(*committed, newPassword, authorizerName, authorizerPassword);

    if (!administration.createHomeDirectory(*committed))
        PVMigrateUserToolBox::applyUserTemplateToDirectory(homeDirectory, shortName,
                                                           committed->uid);

    if (!isAdministrator) {
        auto launch =
            Process::tool(Path(passwordPolicyTool),
                          {"-u", shortName, "-setpolicy", directory::newPasswordRequiredPolicy});
        if (!launch || !PVTask(std::move(*launch), false).run()) {
            PVLogging::error("Failed to set password policy for {}", shortName);
            fatalErrorWithMessage(localized("USERINFO_COPYING_USER_FAILED", longName),
                                  Error(stepDomain, 3, "Failed to set password policy for user"));
        }
    }

    if (sid && !sid->empty()) {
        if (!PVWindowsUtilities::markUser(shortName, *sid))
            PVLogging::error("Failed to save Windows SID to {}'s user record", shortName);
    }
    return committed->uid;
}

} // namespace portavo
