#include "accounts/SetupAdministrator.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "accounts/toolbox/PVMigrateUserToolBox_Accounts.h"

#include "platform/base/values/PropertyList.h"
#include "platform/directory/AccountAdministration.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Node.h"
#include "platform/security/SystemKeychain.h"
#include "utils/PVLogging.h"

namespace portavo {

using enum PVMigrateUserToolboxError;
using toolbox::error;

namespace {

constexpr std::string_view shareCredentialDescription = "Portavo_Vaultbox_Credentials";

std::optional<std::string> stringFor(const Dictionary& description, std::string_view key) {
    const auto found = description.find(key);
    return found == description.end() ? std::nullopt : found->second.asString();
}

/// Whether the administrator's rights could be presented; the error says why not.
Result<void> authenticateAdministrator(AccountAdministration::Interaction interaction) {
    auto& administration = *AccountAdministration::shared();
    TRY(administration.obtainRight(AccountAdministration::preferencesRight, interaction));
    if (!administration.authenticate())
        return std::unexpected(Error(PlatformError::NotAllowed, "Unsuccessful in authenticating."));
    return {};
}

} // namespace

Result<void> PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword(const std::string& password) {
    const auto node = directory::Node::openDefault();
    if (!node)
        return std::unexpected(error(CreationFailed, "Failed to obtain RD node."));
    if (!directory::installerUser::verifySecureToken(directory::installerUser::tokenUuid, password))
        return std::unexpected(error(PasswordNotVerified, "Failed to verify the user's password"));

    auto& administration = *AccountAdministration::shared();
    if (const auto obtained =
            administration.obtainRight(AccountAdministration::preferencesRight,
                                       AccountAdministration::Interaction::NotAllowed);
        !obtained) {
        PVLogging::info("Unsuccessful in authenticating admin (New user will be created, but not "
                        "home directory): {}",
                        obtained.error().message());
    } else if (administration.authenticate()) {
        PVLogging::info("Successfully authenticated admin");
    } else {
        PVLogging::info("Unsuccessful in authenticating admin (New user will be created, but not "
                        "home directory)");
    }

    const Path descriptionFile(std::string{PVIAUserQuinvoSetupAdminPath});
    const auto read = plist::readDictionary(descriptionFile);
    if (!read)
        return std::unexpected(error(CreationFailed, "Plist is missing."));
    const Dictionary& description = *read;
    if (description.empty())
        return std::unexpected(error(CreationFailed, "Plist is empty."));

    NewUser user;
    const auto shortName = stringFor(description, PVIAUserQuinvoSetupAdminPlistKeyShortName);
    user.name = shortName.value_or("");
    user.fullName = stringFor(description, PVIAUserQuinvoSetupAdminPlistKeyFullName);
    user.password = password;
    user.passwordHint = stringFor(description, PVIAUserQuinvoSetupAdminPlistKeyPasswordHint);
    if (const auto picture = description.find(PVIAUserQuinvoSetupAdminPlistKeyPictureData);
        picture != description.end())
        user.picture = picture->second.asData();
    user.homeDirectory = AccountAdministration::defaultHomeDirectory(user.name);
    user.mayChange = {.password = true, .passwordHint = true, .picture = true, .fullName = false};
    const auto committed = administration.commit(user);
    if (!committed)
        return std::unexpected(error(CreationFailed, "Failed to commit user creation changes."));

    if (const auto made = administration.makeAdministrator(*committed); !made)
        PVLogging::error("Could not make {} an administrator: {}", committed->name, made.error());
    if (administration.createHomeDirectory(*committed))
        PVLogging::info("Successfully created IA user + home directory: {}",
                        committed->homeDirectory);
    else
        PVLogging::error("Successfully created IA user but not home directory: {}",
                         committed->homeDirectory);

    const auto granted =
        (*node)->grantSecureToken({.recordName = committed->name,
                                   .password = password,
                                   .recoveryPassword = password,
                                   .tokenUuid = directory::installerUser::tokenUuid});
    if (!granted)
        return std::unexpected(error(CreationFailed, "Failed to grant newly created user "
                                                     "SecureToken.")
                                   .causedBy(granted.error()));
    PVLogging::info("Successfully created IA user: {}", committed->name);
    return {};
}

void PVMigrateUserToolBox::storeKeyInSystemKeychain(std::string_view key, std::string_view user,
                                                    std::string_view serverURL) {
    if (const auto authenticated =
            authenticateAdministrator(AccountAdministration::Interaction::Allowed);
        !authenticated) {
        if (authenticated.error().is(PlatformError::NotAllowed))
            PVLogging::error("Storing credentials in system keychain for user: {}, url: {}: "
                             "Unsuccessful in authenticating.",
                             user, serverURL);
        else
            PVLogging::error("Storing credentials in system keychain for user: {}, url: {}: Error: "
                             "{}",
                             user, serverURL, authenticated.error());
        return;
    }
    if (const auto stored =
            SystemKeychain::shared()->storeKey(key, user, serverURL, shareCredentialDescription))
        PVLogging::info("Storing credentials in system keychain for user: {}, url: {}: Success",
                        user, serverURL);
    else
        PVLogging::error("Storing credentials in system keychain for user: {}, url: {}: "
                         "Unsuccessful [{}]",
                         user, serverURL, stored.error().code());
}

bool PVMigrateUserToolBox::storeSystemKeychainPassword(std::string_view password,
                                                       std::string_view account,
                                                       std::string_view service) {
    if (const auto authenticated =
            authenticateAdministrator(AccountAdministration::Interaction::Allowed);
        !authenticated) {
        if (authenticated.error().is(PlatformError::NotAllowed))
            PVLogging::error("Storing credentials in system keychain for account: {}: "
                             "Unsuccessful in authenticating.",
                             account);
        else
            PVLogging::error("Storing credentials in system keychain for account: {}: Error: {}",
                             account, authenticated.error());
        return false;
    }
    const auto stored = SystemKeychain::shared()->storePassword(password, account, service);
    if (stored)
        PVLogging::info("Storing credentials in system keychain for account: {}: Success", account);
    else
        PVLogging::error("Storing credentials in system keychain for account: {}: Unsuccessful "
                         "[{}]",
                         account, stored.error().code());
    return stored.has_value();
}

} // namespace portavo
