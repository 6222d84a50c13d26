#include "accounts/records/DSMigrator.h"

#include "accounts/records/PVDBAccess.h"
#include "accounts/records/PVDBEntry.h"
#include "accounts/records/PVRDDBAccess.h"
#include "engine/manager/PVManager.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr std::string_view usersType = "dsRecTypeStandard:Users";
constexpr std::string_view generatedUIDKey = "dsAttrTypeStandard:GeneratedUID";
constexpr std::string_view recordNameKey = "dsAttrTypeStandard:RecordName";
const Path shadowHashFolder = "/private/var/db/shadow/hash/";
const Path sambaHashFolder = "/private/var/db/samba/hash/";

Path rootOf(const PVSystem_Daemon& system) {
    return system.path().value_or(Path("/")).asFolder();
}

void logOpenFailure(const PVSystem_Daemon& system) {
    PVLogging::error("Failed to open the directory database of the volume at {}", rootOf(system));
}

std::optional<std::string> firstString(const PVDBEntry& entry, std::string_view key) {
    auto text = entry.valueForKey(key).asString();
    if (text && text->empty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::vector<std::string>> DSMigrator::allRecordsForSystem(PVSystem_Daemon& system) {
    PVDBOpening database(system.defaultDatabase());
    if (!database) {
        logOpenFailure(system);
        return std::nullopt;
    }
    return database->recordTypes();
}

bool DSMigrator::copyAllDSRecords(std::string_view type, PVSystem_Daemon& source,
                                  PVSystem_Daemon& target, bool commitChanges) {
    return copyAllDSRecords(type, source, target, std::nullopt, commitChanges);
}

bool DSMigrator::copyAllDSRecords(std::string_view type, PVSystem_Daemon& source,
                                  PVSystem_Daemon& target,
                                  const std::optional<std::vector<std::string>>& mergeAttributes,
                                  bool commitChanges) {
    std::optional<PVDBAccess::Entries> entries;
    {
        PVDBOpening database(source.defaultDatabase());
        if (!database) {
            logOpenFailure(source);
            return false;
        }
        entries = database->entriesAtPath(type);
    }
    if (!entries || entries->empty()) {
        PVLogging::info("No entries to Migrate in {} record.", type);
        return true;
    }

    std::optional<PVDBOpening> destination;
    if (commitChanges) {
        destination.emplace(target.defaultDatabase(), PVDBOpening::Purpose::Writing);
        if (!*destination) {
            logOpenFailure(target);
            return false;
        }
    }
    for (const auto& entry : *entries) {
        if (!entry)
            continue;
        // Records of other types than users can hold keys and password data, so the line names
        // the record only.
        const std::string name = entry->name().value_or("(unnamed)");
        if (destination) {
            PVDBAccess& database = **destination;
            auto* local = dynamic_cast<PVRDDBAccess*>(&database);
            const Result<void> created = local ? local->createEntry(*entry, type, mergeAttributes)
                                               : database.createEntry(*entry, type);
            if (created)
                PVLogging::error("Created entry {} of type {}", name, type);
            else
                PVLogging::error("Error creating entry {} of type {} (May already exist?)", name,
                                 type);
        }
        if (type == usersType)
            copyHashPassword(*entry, source, target);
    }
    PVLogging::error("Migrated {} records of type {}", entries->size(), type);
    return true;
}

bool DSMigrator::copyHashPassword(const PVDBEntry& user, PVSystem_Daemon& source,
                                  PVSystem_Daemon& target) {
    const auto uuid = firstString(user, generatedUIDKey);
    const auto shortName = firstString(user, recordNameKey);
    const auto fileName = uuid ? uuid : shortName;
    // The name comes from a record, so it must stay one component inside the hash folders.
    if (!fileName || !Path::isComponent(*fileName)) {
        PVLogging::error("Warning: no hash password file found for {} ({}).",
                         shortName.value_or(""), uuid.value_or(""));
        return false;
    }
    const Path sourceRoot = rootOf(source);
    Path from = sourceRoot / shadowHashFolder.clamped() / *fileName;
    if (!files::isPresent(from)) {
        from = sourceRoot / sambaHashFolder.clamped() / *fileName;
        if (!files::isPresent(from)) {
            PVLogging::error("Warning: failed to find password at {}", from);
            return false;
        }
    }
    const Path to = rootOf(target) / shadowHashFolder.clamped() / *fileName;
    if (files::isPresent(to)) {
        PVLogging::error("Warning: COLLISION password file already exists at {}", to);
        return false;
    }
    bool copied = false;
    try {
        copied = PVManager::copyItemAtPath(from, to, {.trackCompletion = false});
    } catch (const std::exception& exception) {
        PVLogging::error("Warning: Failed to copy {} to {} error = `{}'", from, to,
                         exception.what());
        return false;
    }
    if (!copied) {
        PVLogging::error("Warning: Failed to copy {} to {} error = `{}'", from, to, "copy failed");
        return false;
    }
    PVLogging::error("Copied {} to {}", from, to);
    return true;
}

} // namespace portavo
