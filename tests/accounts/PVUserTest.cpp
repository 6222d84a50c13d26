#include "accounts/PVUser.h"

#include "accounts/PVUserConflictResolver.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/Uuid.h"
#include "sources/PVSystem.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using Users = PVSystem::Users;

struct ListedSystem : PVSystem {
    explicit ListedSystem(Users accounts) : users(std::move(accounts)) {}
    Users allUsers() const override { return users; }
    Users users;
};

struct User : PVUser {
    using PVUser::setIsAdminUser;
    std::shared_ptr<PVSystem> sourceSystem() const override { return system; }
    std::shared_ptr<PVSystem> system;
};

std::shared_ptr<User> makeUser(std::string name, std::string fullName = "",
                               std::optional<std::string> uuid = {}) {
    auto user = std::make_shared<User>();
    user->setName(std::move(name));
    user->setFullName(std::move(fullName));
    user->setUUID(std::move(uuid));
    user->setUid(501);
    user->setAllowOverwriteOfConflictedShortName(true);
    return user;
}

TEST(UserConflicts, EachClashOfNamesSetsItsOwnFlag) {
    const ListedSystem target(
        {makeUser("tom", "Tom Target"), makeUser("same", "Same"), makeUser("nameless")});
    const struct {
        const char* shortName;
        const char* longName;
        bool overwrites;
        std::uint64_t state;
    } cases[] = {
        {"anna", "Anna", false, 0},        {"anna", "", false, 0},
        {"TOM", "Anna", false, 1},         {"tom target", "Anna", false, 2},
        {"anna", "Tom Target", false, 4},  {"anna", "Tom", false, 8},
        {" Olga\n", "Anna", false, 16},    {"olga other", "Anna", false, 32},
        {"anna", "OLGA OTHER", false, 64}, {"anna", "Olga", false, 128},
        {"same", "Same", false, 15},       {"same", "Same", true, 0},
        {"same", "Tom Target", true, 4},
    };
    for (const auto& [shortName, longName, overwrites, state] : cases) {
        const auto user = makeUser("source-name");
        user->setShortNameForImport(shortName);
        user->setLongNameForImport(longName);
        user->setShouldOverwriteConflictedShortName(overwrites);

        user->updateConflictStateForSystem(
            target, {user, makeUser("olga", "Olga Other"), makeUser("unnamed")});
        EXPECT_EQ(user->userConflictState(), state) << shortName << " / " << longName;
        EXPECT_EQ(user->shortNameHasConflict(), (state & (1 | 2 | 16 | 32)) != 0);
        EXPECT_EQ(user->longNameHasConflict(), (state & (4 | 8 | 64 | 128)) != 0);
    }
}

TEST(UserConflicts, ObserversHearOnlyOfAStateThatChanged) {
    const auto admin = makeUser("anna");
    admin->setIsAdminUser(true);
    const auto target = std::make_shared<ListedSystem>(Users{admin});
    const auto user = makeUser("anna");
    int changes = 0;
    const Observation observation =
        user->observe(PVUser::Property::ShortNameHasConflict, [&] { ++changes; });

    user->updateConflictStateForSystem(*target, {});
    user->updateConflictStateForSystem(*target, {});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(user->isConflictingWithAnAdmin());

    user->setDontNeedToCopyUserHome(true);
    user->updateConflictStateForSystem(*target, {});
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(user->userConflictState(), 0u);
    EXPECT_EQ(user->userConflictResolutionOptions(), 0u);

    user->system = target;
    EXPECT_THROW(user->updateConflictStateForSystem(*target, {}), Exception);
}

TEST(UserConflicts, OnlyPeopleAndRootMayReplaceAnAccount) {
    for (const auto& [uid, mayReplace] : {std::pair{0u, true}, {499u, false}, {500u, true}}) {
        User user;
        user.setUid(uid);
        user.setShouldOverwriteConflictedShortName(true);
        EXPECT_EQ(user.userConflictResolutionOptions(), 0u);

        user.setUserConflictResolutionOptions(7);
        EXPECT_EQ(user.shouldOverwriteConflictedShortName(), mayReplace) << uid;
        EXPECT_EQ(user.shouldPreserveConflictedHomeDirectory(), mayReplace) << uid;
    }
}

TEST(UserConflicts, NoTwoAccountsEndUpWithOneUuid) {
    ListedSystem target({makeUser("stays", "", "STAYS"), makeUser("goes", "", "GOES")});
    const auto portable = makeUser("portable");
    portable->setPortableHomeUser(true);
    const std::pair<std::shared_ptr<PVUser>, bool> cases[] = {
        {makeUser("clashes", "", "STAYS"), true},
        {makeUser("goes", "", "GOES"), false},
        {makeUser("first", "", "TWIN"), false},
        {makeUser("second", "", "TWIN"), true},
        {makeUser("without"), true},
        {portable, false},
    };
    std::vector<PVSharedUserEntry> entries;
    for (const auto& [user, getsNew] : cases)
        entries.push_back(makeShared({.oldShortName = user->name(),
                                      .replacePrevious = user->name() == "goes",
                                      .userObject = user}));
    const auto request = PVMigrationRequest::create();
    request->setUsersToTransfer(entries);

    ASSERT_TRUE(
        PVUserConflictResolver::determineAndResolveUUIDUserConflictsForRequest(*request, target));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PVUserEntry entry = entries[i]->get();
        EXPECT_EQ(uuid::isValid(entry.newUUID.value_or("")), cases[i].second) << entry.oldShortName;
    }

    EXPECT_EQ(PVUserConflictResolver::findNextNumberAbove(5, {5, 6, 8}), 7);
    EXPECT_EQ(PVUserConflictResolver::findNextNumberAbove(0, {}), std::nullopt);
}

} // namespace
} // namespace portavo
