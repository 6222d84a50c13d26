#include "sources/PVSystem_Daemon.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup_Daemon.h"
#include "accounts/records/PVDBAccess.h"
#include "platform/directory/Schema.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr int databaseAttempts = 3;
constexpr Seconds databaseRetryDelay = 5s;

constexpr std::uint32_t nobodyUid = static_cast<std::uint32_t>(-2);
constexpr std::uint32_t firstAssignableGroupID = 100;
constexpr std::uint32_t lastAssignableGroupID = 998;

bool mayHoldSecureToken(std::uint32_t uid) {
    return uid == 0 || (uid >= PVUser::lowestMigratableUid && uid != nobodyUid);
}

} // namespace

std::shared_ptr<PVDBAccess> PVSystem_Daemon::defaultDatabase() const {
    if (auto database = m_dsdb.get())
        return database;

    for (int remaining = databaseAttempts - 1; remaining >= 0; --remaining) {
        if (auto database = locateDatabase()) {
            m_dsdb.set(database);
            PVLogging::info("Default DB: Successfully setup.");
            return database;
        }
        PVLogging::error("Default DB: Failed to setup! Will retry {} more times{}.", remaining,
                         remaining > 0 ? " after 5s" : "");
        if (remaining > 0)
            Clock::sleep(databaseRetryDelay);
    }
    return nullptr;
}

std::shared_ptr<PVDBAccess> PVSystem_Daemon::locateDatabase() const {
    if (isRunningSystem()) {
        PVLogging::info("Default DB: Retrieving from local system.");
        return PVDBAccess::localDB();
    }

    auto access = fileSystem();
    if (!access) {
        PVLogging::error("Default DB: No FileSystem.");
        return nullptr;
    }
    if (!access->makeAvailable("/private/var/db/dslocal/")) {
        PVLogging::error("Default DB: Cannot find path.");
        return nullptr;
    }
    auto root = access->userContentRoot();
    if (!root) {
        PVLogging::error("Default DB: FileSystem has no user content root.");
        return nullptr;
    }
    return PVDBAccess::remoteDBWithPath(*root);
}

template <typename List>
List PVSystem_Daemon::cachedAccounts(std::optional<List> AccountCache::* slot,
                                     std::optional<List> (PVSystem_Daemon::*read)() const) const {
    std::optional<List> known;
    unsigned generation = 0;
    m_accounts.with([&](const AccountCache& cache) {
        known = cache.*slot;
        generation = cache.generation;
    });
    if (known)
        return *std::move(known);

    // No lock is held here: making a user asks this system for its groups.
    std::optional<List> accounts = (this->*read)();
    if (!accounts)
        return {};
    return m_accounts.with([&](AccountCache& cache) {
        if (cache.generation != generation)
            return *accounts;
        if (!(cache.*slot))
            cache.*slot = std::move(accounts);
        return *(cache.*slot);
    });
}

PVSystem::Users PVSystem_Daemon::allUsers() const {
    return cachedAccounts(&AccountCache::users, &PVSystem_Daemon::readUsers);
}

PVSystem::Groups PVSystem_Daemon::allGroups() const {
    return cachedAccounts(&AccountCache::groups, &PVSystem_Daemon::readGroups);
}

void PVSystem_Daemon::invalidateCachedData() {
    m_systemName.set(std::nullopt);
    m_accounts.with([](AccountCache& cache) { cache = {.generation = cache.generation + 1}; });
}

std::optional<PVSystem::Users> PVSystem_Daemon::readUsers() const {
    auto database = defaultDatabase();
    if (!database) {
        PVLogging::error("Get users list: Failed to setup the DB.");
        return std::nullopt;
    }
    const PVDBOpening opening(database);
    if (!opening) {
        PVLogging::error("Get users list: The directory services DB did not open ({}).",
                         database->state());
        return std::nullopt;
    }

    PVLogging::error("Get users list: Opened directory services DB ({}).", database->state());
    const auto entries = database->entriesAtPath(directory::type::users);
    PVLogging::error("Get users list: Found entriesAtPath @kRDStdRecordTypeUsers : {}.",
                     entries ? entries->size() : 0);
    if (!entries)
        return std::nullopt;

    const std::set<std::string> diskUnlockers = fdeSignedUsers();
    Users users;
    for (const auto& entry : *entries) {
        auto user = std::make_shared<PVDralUser_Daemon>(entry, *this);
        if (diskUnlockers.contains(user->name()))
            user->setFdeSigned(true);
        if (mayHoldSecureToken(user->uid()))
            user->setSecureTokenAuth(database->userIsASecureTokenHolder(user->name()));
        users.push_back(std::move(user));
    }
    return users;
}

std::optional<PVSystem::Groups> PVSystem_Daemon::readGroups() const {
    auto database = defaultDatabase();
    const PVDBOpening opening(database);
    if (!opening) {
        PVLogging::error("Get groups list: The directory services DB would not open ({}).",
                         database ? database->state() : PVDBAccessState::Closed);
        return std::nullopt;
    }

    const auto entries = database->entriesAtPath(directory::type::groups);
    if (!entries)
        return std::nullopt;
    Groups groups;
    for (const auto& entry : *entries)
        groups.push_back(std::make_shared<PVGroup_Daemon>(entry));
    return groups;
}

PVSystem::Users PVSystem_Daemon::hiddenSystemUsers() const {
    return filteredUsers([](const PVUser& user) {
        return user.uid() < PVUser::lowestMigratableUid && user.name() != "Guest";
    });
}

std::uint32_t PVSystem_Daemon::nextAvailableGroupID() {
    invalidateCachedData();
    std::set<std::optional<std::uint32_t>> taken;
    for (const auto& group : allGroups())
        taken.insert(group->groupID());

    for (std::uint32_t id = firstAssignableGroupID; id <= lastAssignableGroupID; ++id) {
        if (!taken.contains(id))
            return id;
    }
    return noFreeGroupID;
}

bool PVSystem_Daemon::isUserAnAdmin(const PVUser& user) const {
    auto admins = getGroup("admin");
    return admins && isUserInGroup(user, *admins);
}

bool PVSystem_Daemon::isUserInGroup(const PVUser& user, const PVGroup& group) const {
    const PVGroup::Names members = group.users();
    return std::ranges::find(members, user.name()) != members.end();
}

std::set<std::string> PVSystem_Daemon::quinvoCloudNamesInUserRecordNames() const {
    std::set<std::string> names;
    for (const auto& user : allUsers()) {
        std::ranges::copy(user->SkyvaleNames(), std::inserter(names, names.end()));
        std::ranges::copy(user->SkyvaleIdentifiers(), std::inserter(names, names.end()));
    }
    return names;
}

void PVSystem_Daemon::sizeAllUsersWithPather(PVPaths& pather, bool includingVaultUsers,
                                             const SizingCallback& callback) const {
    for (const auto& user : filteredUsers(migratableUsersFilter())) {
        auto* homeOwner = dynamic_cast<PVDralUser_Daemon*>(user.get());
        if (homeOwner && (includingVaultUsers || !homeOwner->cryptwell()))
            homeOwner->calculateHomeDirSizeWithPather(pather, callback);
    }
}

} // namespace portavo
