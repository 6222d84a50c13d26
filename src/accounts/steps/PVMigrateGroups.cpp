#include "accounts/steps/PVMigrateGroups.h"

#include "accounts/PVGroup_Daemon.h"
#include "accounts/PVUser.h"
#include "accounts/records/PVDBAccess.h"
#include "accounts/records/PVDBEntry.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <array>
#include <map>

namespace portavo {
namespace {

constexpr std::string_view groupsType = "dsRecTypeStandard:Groups";
constexpr std::string_view groupMembersKey = "dsAttrTypeStandard:GroupMembers";
constexpr std::string_view groupMembershipKey = "dsAttrTypeStandard:GroupMembership";
constexpr std::string_view nestedGroupsKey = "dsAttrTypeStandard:NestedGroups";
constexpr std::string_view primaryGroupIDKey = "dsAttrTypeStandard:PrimaryGroupID";
constexpr std::string_view groupCreationKey = "groupCreation";
constexpr std::string_view sharePointGroup = "com.quinvo.sharepoint.group";
constexpr std::string_view disabledSuffix = "-disabled";
constexpr std::array serviceAccessGroups{
    std::string_view("com.quinvo.access_screensharing"),
    std::string_view("com.quinvo.access_ssh"),
    std::string_view("com.quinvo.access_ftp"),
    std::string_view("com.quinvo.access_remote_ae"),
};

bool isServiceAccessGroup(std::string_view name) {
    return std::ranges::find(serviceAccessGroups, name) != serviceAccessGroups.end();
}

bool followsSourceAdminNesting(std::string_view name) {
    return name == "com.quinvo.access_ssh" || name == "com.quinvo.access_screensharing";
}

std::string groupPath(std::string_view name) {
    return PVDBAccess::recordPath(groupsType, name);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

/// What a member of the source is called on the target, once its account is there.
struct Translation {
    std::map<std::string, std::string> shortNames;
    /// For users whose own UUID was taken on the target.
    std::map<std::string, std::string> uuids;
};

Translation translationFor(const PVMigrationRequest& request) {
    Translation translation;
    for (const PVUserEntry& entry : request.userEntries()) {
        if (!entry.userObject)
            continue;
        if (entry.shortName)
            translation.shortNames[entry.userObject->name()] = *entry.shortName;
        if (const auto uuid = entry.userObject->UUID(); uuid && entry.newUUID)
            translation.uuids[*uuid] = *entry.newUUID;
    }
    return translation;
}

void logUnableToCreate(const PVGroup& group, const PVDBEntry& record) {
    PVLogging::error("Unable to create group (has {} users): {}", group.users().size(),
                     record.description());
}

std::string describe(const std::map<std::string, std::string>& names) {
    std::string text = "{";
    for (const auto& [from, to] : names)
        text += fmt::format(" {} = {};", from, to);
    return text + " }";
}

} // namespace

Seconds PVMigrateGroups::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    return phase == PVStepPhase::PostProcess ? 5s : 0s;
}

Result<void> PVMigrateGroups::postProcess() {
    TRY(PVMigrationEngineStep::postProcess());
    if (!migrateGroups()) {
        warningWithMessage(localized("USERINFO_COPYING_GROUPS_FAILED"));
        PVLogging::error("Error while migrating groups.");
    }
    return {};
}

bool PVMigrateGroups::migrateGroups() {
    const auto request = migrationRequest();
    if (!request)
        return false;
    const auto source = request->sourceSystem.get();
    const auto target = request->targetSystem.get();
    if (!source || !target)
        return false;
    const PVDBOpening database(target->defaultDatabase(), PVDBOpening::Purpose::Writing);
    if (!database) {
        PVLogging::error("Failed to open the directory database of the target volume at {}",
                         target->path());
        return false;
    }

    PVLogging::info("Migrating groups...");
    const Groups groups = createGroupsInDB(*database);

    const bool translate = !PVManager::isUpgradeOrSUInProgress() && source->isClientInstall();
    Translation translation;
    if (translate) {
        translation = translationFor(*request);
        PVLogging::error("Sanity Check Performed, to translate users to their new names. "
                         "shortNameTranslate = {}",
                         describe(translation.shortNames));
    }
    const auto sourceAdmin = source->getGroup("admin");
    const auto sourceAdminUUID = sourceAdmin ? sourceAdmin->generatedUID() : std::nullopt;

    for (const auto& group : groups) {
        const std::string name = group->name();
        PVLogging::info("Processing group {} ({}, {})", name, group->gid(),
                        group->generatedUID().value_or(""));
        const std::string path = groupPath(name);

        for (std::string uuid : group->groupMembers()) {
            if (translate) {
                // A migrated user whose UUID was taken is the account that was written for it.
                if (const auto found = translation.uuids.find(uuid);
                    found != translation.uuids.end())
                    uuid = found->second;
                if (!target->getUserWithUUID(uuid))
                    continue;
            }
            switch (database->addValue(Value(uuid), groupMembersKey, path)) {
            case PVDBAddResult::Added:
                PVLogging::error("User with UUID {} is now a member of group {}", uuid, name);
                break;
            case PVDBAddResult::Failed:
                PVLogging::error("Failed to add the user with UUID {} to group {}", uuid, name);
                break;
            case PVDBAddResult::AlreadyPresent:
                break;
            }
        }
        for (std::string member : group->groupMembership()) {
            if (translate) {
                if (const auto found = translation.shortNames.find(member);
                    found != translation.shortNames.end())
                    member = found->second;
                if (!target->getUser(member))
                    continue;
            }
            switch (database->addValue(Value(member), groupMembershipKey, path)) {
            case PVDBAddResult::Added:
                PVLogging::error("User {} is now a member of group {}", member, name);
                break;
            case PVDBAddResult::Failed:
                PVLogging::error("Failed to add user {} to group {}", member, name);
                break;
            case PVDBAddResult::AlreadyPresent:
                break;
            }
        }
        const auto nested = group->nestedGroups();
        for (const std::string& uuid : nested) {
            if (database->addValue(Value(uuid), nestedGroupsKey, path) == PVDBAddResult::Failed)
                PVLogging::error("Failed to nest the group {} in group {}", uuid, name);
        }
        if (followsSourceAdminNesting(name) &&
            !(sourceAdminUUID && contains(nested, *sourceAdminUUID))) {
            const auto targetAdmin = target->getGroup("admin");
            const auto targetGroup = target->getGroup(name);
            const auto adminUUID = targetAdmin ? targetAdmin->generatedUID() : std::nullopt;
            if (adminUUID && targetGroup &&
                !database->removeValue(Value(*adminUUID), nestedGroupsKey,
                                       groupPath(targetGroup->name())))
                PVLogging::error("Could not remove the nested group {} from group {}", *adminUUID,
                                 name);
        }
    }
    // The opening closes as it ends; the database is shared, so nothing else may close it.
    target->invalidateCachedData();
    return true;
}

PVMigrateGroups::Groups PVMigrateGroups::createGroupsInDB(PVDBAccess& database) {
    PVLogging::info("Creating groups...");
    Groups members;
    const auto request = migrationRequest();
    const auto source = request ? request->sourceSystem.get() : nullptr;
    const auto target = request ? request->targetSystem.get() : nullptr;
    if (!source || !target)
        return members;
    const bool upgrade = PVManager::isUpgradeOrSUInProgress();
    const Array created = progressArrayForKey(groupCreationKey);
    const auto wasCreated = [&](const std::string& name) {
        return std::ranges::any_of(created,
                                   [&](const Value& value) { return value.asString() == name; });
    };

    for (const auto& group : source->allGroups()) {
        const std::string name = group->name();
        if (name == sharePointGroup || name == "staff")
            continue;
        if (name.starts_with(sharePointGroup) && !upgrade)
            continue;
        // A group made by an earlier run of this request still gets its members, which that run
        // may not have reached.
        if (wasCreated(name) || target->getGroup(name)) {
            members.push_back(group);
            continue;
        }
        deleteCompanionOf(name, database);
        PVLogging::info("Creating group {}", name);
        createGroup(*group, database);
        target->invalidateCachedData();
        if (target->getGroup(name))
            addProgress(Value(name), groupCreationKey);
        else
            PVLogging::info("Failed to create group {}", name);
        members.push_back(group);
    }
    return members;
}

void PVMigrateGroups::deleteCompanionOf(const std::string& name, PVDBAccess& database) {
    std::string companion;
    if (name.ends_with(disabledSuffix)) {
        companion = name.substr(0, name.size() - disabledSuffix.size());
        if (!isServiceAccessGroup(companion))
            return;
    } else {
        if (!isServiceAccessGroup(name))
            return;
        companion = name + std::string(disabledSuffix);
    }
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    const auto existing = target ? target->getGroup(companion) : nullptr;
    if (!existing)
        return;
    PVLogging::info("Deleting group {} because {} exists on the source", companion, name);
    deleteGroup(*existing, database);
}

bool PVMigrateGroups::deleteGroup(const PVGroup& group, PVDBAccess& database) {
    const bool deleted = database.deleteEntryAtPath(groupPath(group.name()));
    if (!deleted)
        PVLogging::error("Could not delete the group {}", group.name());
    return deleted;
}

bool PVMigrateGroups::createGroup(const PVGroup& group, PVDBAccess& database) {
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    if (!target)
        return false;
    if (target->getGroup(group.name())) {
        PVLogging::error("Group {} already exists on the target", group.name());
        return false;
    }
    const auto* daemonGroup = dynamic_cast<const PVGroup_Daemon*>(&group);
    const auto backing = daemonGroup ? daemonGroup->backing() : nullptr;
    if (!backing)
        return false;
    const auto record = backing->copy();
    if (const auto clash = target->getGroupWithID(group.gid())) {
        const std::uint32_t freeID = target->nextAvailableGroupID();
        if (freeID != PVSystem_Daemon::noFreeGroupID) {
            record->setArray(Array{Value(std::to_string(freeID))}, primaryGroupIDKey);
            PVLogging::error("Group id {} is used by {} on the target; {} gets {}", clash->gid(),
                             clash->name(), group.name(), freeID);
        } else {
            PVLogging::error("Group id {} of {} is in use and cannot be changed", group.gid(),
                             group.name());
            logUnableToCreate(group, *record);
            return false;
        }
    } else if (const auto written = backing->valueForKey(primaryGroupIDKey).asString();
               written && !directory::isWholeID(*written)) {
        // The source's text is more than a whole id (a number too large, or one with more after
        // it): the target's record gets the number that the group, and its files, were given.
        record->setArray(Array{Value(std::to_string(group.gid()))}, primaryGroupIDKey);
    }
    record->deleteKey(groupMembershipKey);
    record->deleteKey(groupMembersKey);
    record->deleteKey(nestedGroupsKey);
    if (const Result<void> created = database.createEntry(*record, groupsType); !created) {
        logUnableToCreate(group, *record);
        return false;
    }
    return true;
}

} // namespace portavo
