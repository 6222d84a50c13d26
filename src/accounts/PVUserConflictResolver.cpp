#include "accounts/PVUserConflictResolver.h"

#include "accounts/PVUser.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Uuid.h"
#include "sources/PVSystem.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

std::set<std::string> uuidsThatStay(const PVMigrationRequest& request, PVSystem& destination) {
    const PVSystem::Users replaced = request.usersToReplaceOnDestinationSystem(destination);
    std::set<std::string> uuids;
    for (const auto& user : destination.allUsers()) {
        auto isThisUser = [&](const auto& other) { return user->isEqual(*other); };
        if (auto uuid = user->UUID(); uuid && std::ranges::none_of(replaced, isThisUser))
            uuids.insert(std::move(*uuid));
    }
    return uuids;
}

/// Whether the user can do without a new UUID, in which case its own is taken from now on.
bool keepsUUID(const PVUser& user, std::set<std::string>& taken) {
    const auto uuid = user.UUID();
    return uuid ? taken.insert(*uuid).second : user.portableHomeUser();
}

} // namespace

bool PVUserConflictResolver::determineAndResolveUUIDUserConflictsForRequest(
    const PVMigrationRequest& request, PVSystem& destination) {
    std::set<std::string> taken = uuidsThatStay(request, destination);
    std::vector<PVSharedUserEntry> inConflict;
    for (const PVSharedUserEntry& entry : request.usersToTransfer()) {
        const auto user = entry->get().userObject;
        if (!user || !keepsUUID(*user, taken))
            inConflict.push_back(entry);
    }

    try {
        for (const PVSharedUserEntry& entry : inConflict) {
            const std::string uuid = findUUIDNotInList(taken);
            entry->with([&](PVUserEntry& fields) { fields.newUUID = uuid; });
            taken.insert(uuid);
        }
    } catch (const std::exception&) {
        // There is no source of random bytes.
        PVLogging::error("Couldn't get new UUID for user!");
        return false;
    }
    return true;
}

std::optional<std::int32_t>
PVUserConflictResolver::findNextNumberAbove(std::int32_t number,
                                            const std::set<std::int32_t>& taken) {
    if (number < 1)
        return std::nullopt;
    for (; taken.contains(number); ++number) {
        if (number == INT32_MAX)
            return std::nullopt;
    }
    return number;
}

std::string PVUserConflictResolver::findUUIDNotInList(const std::set<std::string>& taken) {
    std::string fresh = uuid::generate();
    while (taken.contains(fresh))
        fresh = uuid::generate();
    return fresh;
}

} // namespace portavo
