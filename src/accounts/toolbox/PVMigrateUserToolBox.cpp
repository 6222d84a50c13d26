#include "accounts/toolbox/PVMigrateUserToolBox.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup_Daemon.h"
#include "accounts/PVUIDGIDTranslator.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/toolbox/PVMigrateUserToolBox_Accounts.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/directory/Node.h"
#include "platform/system/SystemVariant.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

using namespace directory;
using enum PVMigrateUserToolboxError;

namespace toolbox {

std::shared_ptr<PVMigrationRequest> currentRequest() {
    const auto& engine = PVManager::sharedManager().engine();
    return engine ? engine->migrationRequest() : nullptr;
}

std::shared_ptr<PVMigrationEngineStep> accountsStep() {
    const auto& engine = PVManager::sharedManager().engine();
    if (!engine)
        return nullptr;
    for (const auto& step : engine->engineSteps()) {
        if (step->className() == "PVMigrateUserAccountsStep")
            return step;
    }
    return nullptr;
}

Error error(PVMigrateUserToolboxError code, std::string message) {
    return Error(PVMigrateUserToolboxErrorDomain, code, std::move(message));
}

} // namespace toolbox

namespace {

using toolbox::error;
using toolbox::numberedAttempts;

std::string usersPath(std::string_view name) {
    return PVDBAccess::recordPath(type::users, name);
}
std::string groupsPath(std::string_view name) {
    return PVDBAccess::recordPath(type::groups, name);
}

std::shared_ptr<PVSystem_Daemon> systemOf(const PVUser& user) {
    return std::dynamic_pointer_cast<PVSystem_Daemon>(user.sourceSystem());
}

std::optional<std::string> firstString(const PVDBEntry& record, std::string_view key) {
    return record.valueForKey(key).asString();
}

bool isLoginAccount(std::uint32_t newUID, const PVDBEntry& record, const PVUserEntry& entry) {
    if (newUID <= 500)
        return false;
    return !(firstString(record, attribute::userShell) == "/usr/bin/false" && entry.homeDir &&
             toolbox::recordedHome(*entry.homeDir) == "/var/empty");
}

/// The target account under one of the names that a creation of `shortName` can end with, if it
/// has the id that this request gives the user: a run that was cut short wrote it.
std::optional<std::string> accountWrittenBefore(PVRDDBAccess& database,
                                                const std::string& shortName, std::uint32_t uid) {
    for (unsigned n = 0; n <= numberedAttempts; ++n) {
        const std::string name = n == 0 ? shortName : fmt::format("{} {}", shortName, n);
        const auto record = database.entryAtPathIfPresent(usersPath(name));
        if (record && record->dataForKey(attribute::uniqueID) &&
            record->idForKey(attribute::uniqueID) == uid)
            return record->name().value_or(name);
    }
    return std::nullopt;
}

/// Keeps only the short name when one of the record's names is the cloud account of a target user.
void removeCloudNames(PVDBEntry& record, const PVUserEntry& entry, PVSystem_Daemon& destination) {
    const auto names = record.dataForKey(attribute::recordName);
    if (!names || names->size() < 2)
        return;
    try {
        std::set<std::string> cloudNames;
        for (const std::string& name : destination.quinvoCloudNamesInUserRecordNames())
            cloudNames.insert(text::lowercased(name));
        std::vector<std::string> listed;
        for (const Value& value : *names)
            listed.push_back(value.asString().value_or(""));
        for (const std::string& name : listed) {
            if (name.empty() || !cloudNames.contains(text::lowercased(name)))
                continue;
            PVLogging::info("Removing Skyvale/Nimbrel information: {}", text::join(listed, ", "));
            const std::string shortName = entry.shortName.value_or(record.name().value_or(""));
            record.setArray(Array{shortName}, attribute::recordName);
            record.setName(shortName);
            record.deleteKey(attribute::linkedIdentity);
            break;
        }
    } catch (const std::exception& exception) {
        PVLogging::error("Unable to remove Skyvale/Nimbrel information: {}", exception.what());
    }
}

} // namespace

Result<PVMigrateUserToolBox::WrittenAccount>
PVMigrateUserToolBox::migrateUserEntry(const PVSharedUserEntry& entry, bool andGroup,
                                       PVRDDBAccess& database, PVSystem_Daemon& destination) {
    const PVUserEntry fields = entry->get();
    const auto& user = fields.userObject;
    if (!user)
        return std::unexpected(error(CreationFailed, "Unable to create the user."));

    std::shared_ptr<PVGroup_Daemon> group;
    if (andGroup) {
        if (const auto source = systemOf(*user)) {
            group = std::dynamic_pointer_cast<PVGroup_Daemon>(source->getGroup(user->name()));
            if (group && group->gid() != user->uid())
                group = nullptr;
        }
    }
    if (const auto replaced =
            fields.replacePrevious ? destination.getUser(user->name()) : nullptr) {
        if (const auto request = toolbox::currentRequest())
            request->uidgidTranslator()->deletedUIDFromSystem(replaced->uid());
    }

    auto created = createUser(entry, group.get(), database, destination);
    if (!created) {
        PVLogging::error("Couldn't create user {} on system at {}! - {}", user->name(),
                         destination.description(), created.error());
        PVMigrationReport::sharedReport().note("Could not create user record");
        created = std::unexpected(
            error(CreationFailed, "Unable to create the user.").causedBy(created.error()));
    }
    destination.invalidateCachedData();
    return created;
}

namespace {

/// Writes the account anew, or finds it as an interrupted run of this request wrote it, and sets
/// its password. A password that was not typed leaves the record's own, which `shortfall` says.
/// Answers the name under which the account stands.
Result<std::string> writeNewAccount(const PVSharedUserEntry& sharedEntry, const PVUserEntry& entry,
                                    const PVDralUser_Daemon& user, PVDBEntry& record,
                                    std::uint32_t newUID, bool upgrading, PVRDDBAccess& database,
                                    std::optional<Error>& shortfall) {
    const std::string recordName = record.name().value_or("");
    std::string membershipName;
    if (auto earlier = accountWrittenBefore(database, recordName, newUID)) {
        PVLogging::info("User {} was written before as {}", user.name(), *earlier);
        membershipName = *earlier;
    } else {
        if (!PVMigrateUserToolBox::tenaciousCreateUserRecord(record, database))
            return std::unexpected(
                error(RecordNotCreated, fmt::format("Failed to create new user: {}", recordName)));
        membershipName = record.name().value_or(recordName);
    }
    if (membershipName != recordName || entry.shortName != membershipName) {
        // The later steps and a resumed run must find the account that was written.
        sharedEntry->with([&](PVUserEntry& fields) {
            fields.shortName = membershipName;
            fields.newShortName = membershipName;
        });
    }
    if (entry.clearPassword && entry.shortName) {
        const auto set = database.setPassword(*entry.clearPassword, membershipName);
        if (!set && !set.error().is(PVMigrateUserToolboxErrorDomain, CachedNetworkAccount)) {
            PVLogging::error("Could not establish the password for \"{}\" (Underlying error: {})",
                             membershipName, set.error());
            return std::unexpected(
                error(PasswordNotSet, fmt::format("Failed to set password on newly created "
                                                  "user: {}",
                                                  membershipName))
                    .causedBy(set.error()));
        }
    } else if (!upgrading) {
        const auto cause = !entry.shortName && !entry.clearPassword ? ShortNameAndPasswordMissing
                           : !entry.shortName                       ? ShortNameMissing
                                                                    : PasswordMissing;
        shortfall =
            error(PasswordNotSet,
                  fmt::format("Failed to set password on newly created user: {}", membershipName))
                .causedBy(
                    error(cause, fmt::format("Newly created user [{}]: shortname: {} "
                                             "and password: {}",
                                             membershipName, entry.shortName.value_or("(null)"),
                                             entry.clearPassword ? "exists" : "nil")));
    }
    return membershipName;
}

/// Puts the record in the place of the account it replaces, unless an interrupted run of this
/// request merged it already. Answers the name under which the account stands.
Result<std::string> replaceAccount(const PVUserEntry& entry, const PVDralUser_Daemon& user,
                                   const PVDBEntry& record, std::uint32_t newUID, bool loginAccount,
                                   bool upgrading, PVRDDBAccess& database) {
    const std::string nameToReplace =
        entry.nonConflictingShortName.value_or(entry.shortName.value_or(user.name()));
    std::string membershipName = entry.shortName.value_or(user.name());
    const bool merged = nameToReplace != membershipName &&
                        !database.entryExistsAtPath(usersPath(nameToReplace)) &&
                        accountWrittenBefore(database, membershipName, newUID) == membershipName;
    if (merged) {
        PVLogging::info("User {} was merged into {} before", user.name(), nameToReplace);
    } else {
        std::uint32_t options = loginAccount ? replaceOption::loginAccount : 0;
        if (upgrading && user.name() == "root")
            options |= replaceOption::rootInUpgrade;
        const auto replaced = database.replaceUserRecord(
            nameToReplace, user.name(), record.attributes(), entry.clearPassword, options);
        if (!replaced)
            return std::unexpected(
                error(ReplaceFailed, fmt::format("Failed to replace old user: {} with new "
                                                 "user: {}",
                                                 nameToReplace, user.name()))
                    .causedBy(replaced.error()));
    }
    return membershipName;
}

/// Makes the personal group, unless it is there, and puts the account into staff, and into admin
/// if it is to be an administrator; a standard login account must change its password at its first
/// login, and `shortfall` says when that could not be set. Answers the group's failure.
std::optional<Error> joinGroups(const PVUserEntry& entry, const PVDralUser_Daemon& user,
                                const std::string& membershipName, const PVDBEntry* groupRecord,
                                bool loginAccount, bool upgrading, PVRDDBAccess& database,
                                std::optional<Error>& shortfall) {
    std::optional<Error> groupError;
    if (groupRecord) {
        const std::string groupName = groupRecord->name().value_or("");
        if (database.entryExistsAtPath(groupsPath(groupName))) {
            PVLogging::info("Group \"{}\" exists already, and stays as it is", groupName);
        } else if (!database.createEntry(*groupRecord, type::groups)) {
            PVLogging::error("Error creating group \"{}\"", groupName);
            groupError = error(GroupNotCreated, "Unable to create group for user.");
        }
    }

    const auto source = systemOf(user);
    const auto staff = source ? source->getGroup("staff") : nullptr;
    if (!staff || !source->isUserInGroup(user, *staff)) {
        PVLogging::info("User {} was not in the \"staff\" group on the source system. Attempting "
                        "to add to group.",
                        user.name());
        if (!database.addMemberRecord(membershipName, type::users, groupsPath("staff")))
            PVLogging::error("Error making user \"{}\" a member of staff", membershipName);
    }
    if (user.isAdminUser() || entry.shouldPromoteToAdmin) {
        PVLogging::info("User {} should be Admin; Attempting to add to group.", user.name());
        if (!database.addMemberRecord(membershipName, type::users, groupsPath("admin")))
            PVLogging::error("Error making user \"{}\" admin user", membershipName);
    } else if (!upgrading && loginAccount) {
        PVLogging::info("Standard User {}; setting password policy for reset on next login.",
                        membershipName);
        if (const auto set = database.setRequirePasswordResetOnNextLoginForUser(membershipName);
            !set) {
            PVLogging::error("Failed to set password policy for {}", membershipName);
            shortfall = error(PasswordPolicyNotSet,
                              localized("USERINFO_COPYING_USER_FAILED", user.longNameForImport()))
                            .causedBy(set.error());
        }
    }
    return groupError;
}

} // namespace

Result<PVMigrateUserToolBox::WrittenAccount>
PVMigrateUserToolBox::createUser(const PVSharedUserEntry& sharedEntry,
                                 const PVGroup_Daemon* personalGroup, PVRDDBAccess& database,
                                 PVSystem_Daemon& destination) {
    const PVUserEntry entry = sharedEntry->get();
    const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject);
    if (!user || !user->backing())
        return std::unexpected(error(RecordNotCreated, "Failed to create new user: (none)"));
    const auto record = user->backing()->copy();
    const auto groupRecord =
        personalGroup && personalGroup->backing() ? personalGroup->backing()->copy() : nullptr;
    const bool upgrading = PVManager::isUpgradeOrSUInProgress();

    if (user->uid() == 0 && entry.shortName != "root") {
        PVLogging::error("Unable to create user; UID 0 assigned to non-root user. User info: {}",
                         entry.description());
        return std::unexpected(error(RootIDUnderOtherName, "Unable to translate UID."));
    }
    const auto request = toolbox::currentRequest();
    const auto translation =
        request ? request->uidgidTranslator()->translatedUID(user->uid(), user->gid())
                : PVUIDGIDTranslator::Translation{};
    if (!translation.uid) {
        PVLogging::error("Unable to create user; UID/GID could not be established. User info: {}",
                         entry.description());
        return std::unexpected(error(IDsNotTranslated, "Unable to translate UID/GID."));
    }
    const std::uint32_t newUID = *translation.uid;
    const bool loginAccount = isLoginAccount(newUID, *record, entry);

    record->setArray(Array{std::to_string(newUID)}, attribute::uniqueID);
    record->setArray(Array{std::to_string(translation.gid)}, attribute::primaryGroupID);
    if (groupRecord)
        groupRecord->setArray(Array{std::to_string(translation.gid)}, attribute::primaryGroupID);
    if (entry.newUUID)
        record->setArray(Array{*entry.newUUID}, attribute::generatedUID);
    if (entry.shortName && *entry.shortName != user->name()) {
        record->replaceValue(user->name(), *entry.shortName);
        if (groupRecord)
            groupRecord->replaceValue(personalGroup->name(), *entry.shortName);
    }
    if (entry.longName && *entry.longName != user->fullName())
        record->setArray(Array{*entry.longName}, attribute::realName);
    if (entry.userShell)
        record->setArray(Array{*entry.userShell}, attribute::userShell);
    if (entry.homeDir)
        record->setArray(Array{toolbox::recordedHome(*entry.homeDir)}, attribute::nfsHomeDirectory);
    if (!upgrading) {
        record->deleteKey("dsAttrTypeNative:unlockOptions");
        if (entry.authenticationHint)
            record->setArray(Array{*entry.authenticationHint}, attribute::authenticationHint);
        else
            record->deleteKey(attribute::authenticationHint);
    }
    removeCloudNames(*record, entry, destination);

    PVLogging::info("Adding user {}:{}:{} (admin:{}) from source system as {}:{}:{}", user->name(),
                    user->uid(), user->gid(), user->isAdminUser(), record->name().value_or(""),
                    firstString(*record, attribute::uniqueID).value_or(""),
                    firstString(*record, attribute::primaryGroupID).value_or(""));

    WrittenAccount written;
    auto membershipName =
        entry.replacePrevious
            ? replaceAccount(entry, *user, *record, newUID, loginAccount, upgrading, database)
            : writeNewAccount(sharedEntry, entry, *user, *record, newUID, upgrading, database,
                              written.shortfall);
    if (!membershipName)
        return std::unexpected(membershipName.error());
    if (auto groupError = joinGroups(entry, *user, *membershipName, groupRecord.get(), loginAccount,
                                     upgrading, database, written.shortfall))
        return std::unexpected(*groupError);
    return written;
}

bool PVMigrateUserToolBox::tenaciousCreateUserRecord(PVDBEntry& record, PVRDDBAccess& database) {
    std::vector<std::string> droppable{attribute::linkedIdentity};
    std::vector<std::string> foreign;
    for (const auto& [key, values] : record.attributes()) {
        if (!key.starts_with(attribute::nativePrefix) &&
            !key.starts_with(attribute::standardPrefix))
            foreign.push_back(key);
    }
    if (database.createEntry(record, type::users))
        return true;

    bool created = false;
    unsigned n = 0;
    std::optional<std::string> baseName;
    std::string baseFullName;
    std::uint32_t baseUID = 0;
    while (!created) {
        auto& list = !droppable.empty() ? droppable : foreign;
        if (!list.empty()) {
            const std::string key = list.back();
            list.pop_back();
            PVLogging::error("Retrying user creation after deleting \"{}\" key.", key);
            record.deleteKey(key);
        } else {
            if (n == numberedAttempts)
                break;
            if (n == 0) {
                baseName = firstString(record, attribute::recordName);
                if (!baseName)
                    break;
                baseUID = record.idForKey(attribute::uniqueID);
                baseFullName = firstString(record, attribute::realName).value_or("");
            }
            ++n;
            const std::string name = fmt::format("{} {}", *baseName, n);
            record.setArray(Array{name}, attribute::recordName);
            record.setName(name);
            record.setArray(Array{fmt::format("{} {}", baseFullName, n)}, attribute::realName);
        }
        created = bool(database.createEntry(record, type::users));
    }

    if (const auto step = toolbox::accountsStep()) {
        if (n > 0 && baseUID > 500)
            step->warningWithMessage(localized("USERINFO_ACCOUNT_FORCE_RENAMED", *baseName));
        if (SystemVariant::shared()->hasInternalDiagnostics(migrationSubsystem))
            step->warningWithMessage(localized("USERINFO_ACCOUNT_BUGTROVE"));
    }
    return created;
}

Result<void> PVMigrateUserToolBox::migrateRootUserFrom(PVSystem_Daemon& source,
                                                       PVSystem_Daemon& destination) {
    if (destination.getUser("root"))
        PVLogging::info("  + Root User already exists on target system.");
    const auto root = std::dynamic_pointer_cast<PVDralUser_Daemon>(source.getUser("root"));
    if (!root)
        return {};
    if (root->authenticationType().find("DisabledUser") != std::string::npos) {
        PVLogging::error("  X Root User is disabled on source system.");
        return {};
    }
    PVLogging::info("  + Migrating Root User");
    const auto entry = makeShared(PVUserEntry{
        .replacePrevious = true,
        .userObject = root,
        .shortName = root->name(),
        .longName = root->fullName(),
    });
    const auto database = std::dynamic_pointer_cast<PVRDDBAccess>(destination.defaultDatabase());
    if (!database || !database->openDatabaseForWriting(true))
        return std::unexpected(error(CreationFailed, "Unable to create the user."));
    const auto written = migrateUserEntry(entry, false, *database, destination);
    database->closeDatabase();
    if (!written)
        return std::unexpected(written.error());
    return {};
}

} // namespace portavo
