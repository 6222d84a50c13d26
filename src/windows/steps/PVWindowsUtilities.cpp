#include "windows/steps/PVWindowsUtilities.h"

#include "accounts/records/PVDBEntry.h"
#include "accounts/records/PVRDDBAccess.h"
#include "platform/directory/Schema.h"
#include "platform/files/Walker.h"
#include "utils/PVLogging.h"

#include <charconv>

namespace portavo {

namespace attribute = directory::attribute;

namespace {

std::string recordPath(std::string_view type, std::string_view name) {
    return fmt::format("/{}/{}", type, name);
}

/// A group of the running system by name.
Result<std::uint32_t> groupID(const std::string& name) {
    PVRDDBAccess database;
    if (!database.openDatabaseForWriting(false))
        return fail(PlatformError::Unavailable, "The directory database could not be opened.");
    const auto entry = database.entryAtPath(recordPath(directory::type::groups, name));
    database.closeDatabase();
    const auto id = entry ? entry->valueForKey(attribute::primaryGroupID).asString() : std::nullopt;
    std::uint32_t gid = 0;
    if (!id || std::from_chars(id->data(), id->data() + id->size(), gid).ec != std::errc())
        return fail(PlatformError::Failed, fmt::format("There is no group {}.", name));
    return gid;
}

struct Change {
    std::optional<unsigned> mode;
    std::optional<std::uint32_t> user;
    std::optional<std::uint32_t> group;
};

/// The owner to give an item, keeping what the change leaves.
files::Owner ownerFor(const Change& change, const files::Owner& current) {
    return {change.user.value_or(current.user), change.group.value_or(current.group)};
}

Result<void> applyToTop(const Path& folder, const Change& change) {
    const files::Status status = TRY(files::status(folder));
    if (change.user || change.group)
        TRY(files::setOwner(folder, ownerFor(change, status.owner)));
    if (change.mode && !status.isLink())
        TRY(files::setMode(folder, *change.mode));
    return {};
}

Result<void> applyToEntry(files::Walker& walker, const files::Walker::Entry& entry,
                          const Change& change) {
    if (change.user || change.group)
        TRY(walker.setOwner(ownerFor(change, entry.status.owner)));
    // A link has no mode of its own here.
    if (change.mode && !entry.status.isLink())
        TRY(walker.setMode(*change.mode));
    return {};
}

} // namespace

Result<PVFileAttributes> PVFileAttributes::ofItem(const Path& path) {
    const files::Status status = TRY(files::status(path));
    return PVFileAttributes{.permissions = status.mode & 07777,
                            .ownerID = status.owner.user,
                            .groupOwnerID = status.owner.group};
}

std::optional<std::map<std::string, std::string>> PVWindowsUtilities::migratedWindowsUsers() {
    PVRDDBAccess database;
    if (!database.openDatabaseForWriting(false))
        return std::nullopt;
    const auto entries = database.entriesAtPath(directory::type::users);
    database.closeDatabase();
    if (!entries)
        return std::nullopt;

    const std::string sidKey = sidAttributeName();
    std::map<std::string, std::string> users;
    for (const auto& entry : *entries) {
        const Array sids = entry->entriesForKey(sidKey);
        const Array names = entry->entriesForKey(attribute::recordName);
        if (sids.empty() || names.empty())
            continue;
        const auto sid = sids.front().asString();
        const auto name = names.front().asString();
        if (sid && name)
            users[*sid] = *name;
    }
    return users;
}

std::string PVWindowsUtilities::sidAttributeName() {
    return std::string(attribute::nativePrefix) + std::string(windowsSIDAttribute);
}

bool PVWindowsUtilities::markUser(std::string_view recordName, std::string_view windowsSID) {
    PVRDDBAccess database;
    if (!database.openDatabaseForWriting(true))
        return false;
    const PVDBAddResult result =
        database.addValue(Value(std::string(windowsSID)), sidAttributeName(),
                          recordPath(directory::type::users, recordName));
    database.closeDatabase();
    return result != PVDBAddResult::Failed;
}

Result<void> PVWindowsUtilities::setAttributesOnDirectory(const Path& folder, bool deep,
                                                          const PVFileAttributes& attributes) {
    Change change{.mode = attributes.permissions,
                  .user = attributes.ownerID,
                  .group = attributes.groupOwnerID};
    if (!change.group && attributes.groupOwnerName) {
        auto gid = groupID(*attributes.groupOwnerName);
        if (!gid) {
            PVLogging::error("Could not set attributes for {}: {}", folder, gid.error());
            return fail(gid.error());
        }
        change.group = *gid;
    }

    if (auto applied = applyToTop(folder, change); !applied) {
        PVLogging::error("Could not set attributes for {}: {}", folder, applied.error());
        return applied;
    }
    if (!deep)
        return {};

    // Every item is tried, and the first failure is kept for the answer.
    std::optional<Error> firstError;
    files::Walker walker(folder, {.forWriting = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->depth == 0 || entry->visit == files::Walker::Visit::LeaveFolder)
            continue;
        if (entry->error) {
            PVLogging::error("Could not get path for file: {}: {}", entry->path, *entry->error);
            if (!firstError)
                firstError = *entry->error;
            continue;
        }
        if (auto applied = applyToEntry(walker, *entry, change); !applied) {
            PVLogging::error("Could not set attributes for {}: {}", entry->path, applied.error());
            if (!firstError)
                firstError = applied.error();
        }
    }
    if (firstError)
        return fail(*firstError);
    return {};
}

} // namespace portavo
