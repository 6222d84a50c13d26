#include "accounts/PVMigrateUserToolboxError.h"
#include "accounts/SetupAdministrator.h"
#include "accounts/records/PVRDDBAccess.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Node.h"
#include "platform/files/Anchor.h"
#include "utils/PVAnalyticsManager.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"

#include <algorithm>

namespace portavo {

using directory::Node;
using directory::Record;
using directory::SecureTokenGrant;

namespace {

constexpr int grantAttempts = 6;
constexpr Seconds delayAfterRefusedGrant = 2s;
constexpr char passwordPolicyTool[] = "/usr/bin/credrule";

/// With the description of a setup administrator, the installer's token is meant for that account.
bool installerVouchesForGrants() {
    return directory::installerUser::exists() && !files::exists(PVIAUserQuinvoSetupAdminPath);
}

Result<void> grantAsInstaller(Node& node, SecureTokenGrant grant) {
    grant.recoveryPassword = "";
    grant.tokenUuid = directory::installerUser::tokenUuid;
    auto result = node.grantSecureToken(grant);
    PVLogging::error("kRDCustomFunctionSecureTokenSupport {} for {} (with IA user)",
                     result ? "succeeded" : "failed", grant.recordName);
    return result;
}

Result<void> grantWithRetries(Node& node, const SecureTokenGrant& grant) {
    Result<void> result;
    int retries = 0;
    for (; retries < grantAttempts; ++retries) {
        result = node.grantSecureToken(grant);
        if (result)
            break;
        PVLogging::error(
            "kRDCustomFunctionSecureTokenSupport failed (attempt: {}/{}) with error {}",
            retries + 1, grantAttempts, result.error());
        if (grant.recoveryPassword)
            break;
        Clock::sleep(delayAfterRefusedGrant);
    }
    PVAnalyticsManager::sharedManager()->traceRDTokenIssuingSuccess(result.has_value(), retries);
    return result;
}

bool isCachedNetworkAccount(const Record& user) {
    const Value authorities =
        user.values(directory::attribute::authenticationAuthority).value_or(Array());
    return std::ranges::any_of(authorities.strings(), [](const std::string& authority) {
        return authority.contains("LocalCachedUser");
    });
}

} // namespace

Result<void> PVRDDBAccess::establishCredentialsForSecureTokenWithName(std::string_view name,
                                                                      std::string_view password) {
    return openNode()->setCredentials(name, password);
}

Result<void>
PVRDDBAccess::enableSecureTokenForUser(const std::string& name, const std::string& password,
                                       const std::optional<std::string>& diskPassword) {
    const auto node = openNode();
    const SecureTokenGrant grant{
        .recordName = name, .password = password, .recoveryPassword = diskPassword};
    return installerVouchesForGrants() ? grantAsInstaller(*node, grant)
                                       : grantWithRetries(*node, grant);
}

bool PVRDDBAccess::userIsASecureTokenHolder(std::string_view name) {
    const auto open = node();
    const Result<bool> isHolder =
        open ? open->hasSecureToken(name) : fail(PlatformError::Unavailable, "No RD node");
    if (!isHolder)
        PVLogging::error("kRDCustomFunctionHasSecureToken failed with error {}", isHolder.error());
    return isHolder.value_or(false);
}

bool PVRDDBAccess::validatePassword(std::string_view password, std::string_view name) {
    const auto open = node();
    if (!open) {
        PVLogging::error("kRDCustomFunctionSecureTokenVerify failed with error [No RD node]");
        return false;
    }
    const Result<bool> unlocks = open->verifySecureToken(name, password);
    if (!unlocks)
        PVLogging::error("kRDCustomFunctionSecureTokenVerify failed with error [{}]",
                         unlocks.error());
    return unlocks.value_or(false);
}

Result<void> PVRDDBAccess::replaceUserRecord(std::string_view oldName, std::string_view newName,
                                             const PVDBEntry::Attributes& attributes,
                                             const std::optional<std::string>& password,
                                             std::uint32_t options) {
    return openNode()->replaceUser(oldName, newName, attributes, password, options);
}

Result<void> PVRDDBAccess::setPassword(std::string_view password, std::string_view name) {
    Record user = TRY(openNode()->record(directory::type::users, name));
    if (isCachedNetworkAccount(user)) {
        PVLogging::error("Not setting password for cached Mobile user: {}", name);
        return fail(PVMigrateUserToolboxErrorDomain,
                    PVMigrateUserToolboxError::CachedNetworkAccount);
    }
    if (auto changed = user.changePassword(password); !changed) {
        PVLogging::error("Failed to change password for user: {} - {}", name, changed.error());
        return changed;
    }
    return user.synchronize();
}

Result<void> PVRDDBAccess::setRequirePasswordResetOnNextLoginForUser(const std::string& name) {
    if (auto user = openNode()->record(directory::type::users, name); !user) {
        PVLogging::error("Failed to find user {} to set Password Policy", name);
        return fail(user.error());
    }
    PVLogging::info("Standard User {}; setting password policy for reset on next login.", name);

    // Left to itself, the tool would change this computer's account of that name.
    const HostPath folder = TRY(files::hostPath(m_path));
    Process::Launch launch = TRY(Process::tool(
        passwordPolicyTool,
        {"-u", name, "-setpolicy", directory::newPasswordRequiredPolicy, "-n", folder.bytes}));
    if (!PVTask(std::move(launch), false).run())
        return fail(PlatformError::Failed, "The password policy could not be set.");
    return {};
}

} // namespace portavo
