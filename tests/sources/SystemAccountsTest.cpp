#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup.h"
#include "paths/PVPaths.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Schema.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <future>

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace attribute = directory::attribute;

std::vector<std::string> namesOf(const PVSystem::Users& users) {
    std::vector<std::string> names;
    for (const auto& user : users)
        names.push_back(user->name());
    return names;
}

class SystemAccounts : public ::testing::Test {
protected:
    void addUser(const std::string& name, std::uint32_t uid, Dictionary more = {}) {
        more[attribute::uniqueID] = Array{std::to_string(uid)};
        more[attribute::primaryGroupID] = Array{"20"};
        more[attribute::nfsHomeDirectory] = Array{"/Users/" + name};
        addRecord("users", name, std::move(more));
    }

    void addTokenHolder(const std::string& name, std::uint32_t uid) {
        addUser(name, uid, {{attribute::secureToken, Array{"Enabled"}}});
    }

    void addGroup(const std::string& name, std::uint32_t gid, Array members = {}) {
        addRecord("groups", name,
                  {{attribute::primaryGroupID, Array{std::to_string(gid)}},
                   {attribute::groupMembership, std::move(members)}});
    }

    void addRecord(const char* folder, const std::string& name, Dictionary record) {
        record[attribute::recordName] = Array{name};
        record[attribute::generatedUID] = Array{uuid::derive(folder + name)};
        putFile(volume / directory::nodeFolder / folder / (name + ".plist"),
                must(plist::serialize(record)), 0600);
    }

    ScratchRoot root;
    const Path volume = root.addVolume("Old");
    const std::shared_ptr<PVSystem_Daemon> system = PVSystem_Daemon::create(volume);
};

TEST_F(SystemAccounts, NamesAreFoundInAnyCaseButIdentifiersOnlyExactly) {
    addUser("anna", 501, {{attribute::realName, Array{"Anna Åberg"}}});
    addUser("nameless", 502);
    addGroup("admin", 80, {"anna", "gone", "anna"});
    addGroup("shouting", 81, {"NAMELESS"});

    auto anna = system->getUser("ANNA");
    ASSERT_TRUE(anna);
    EXPECT_EQ(system->getUserByLongName("anna åberg"), anna);
    EXPECT_EQ(system->getUserWithID(501), anna);
    EXPECT_EQ(system->getUserWithUUID(*anna->UUID()), anna);
    EXPECT_EQ(system->getUserByLongName(""), nullptr);
    EXPECT_EQ(system->getUserWithUUID(""), nullptr);

    auto admins = system->getGroup("Admin");
    ASSERT_TRUE(admins);
    EXPECT_EQ(system->getGroupWithID(80), admins);
    EXPECT_EQ(system->getGroupWithGeneratedUID(*admins->generatedUID()), admins);
    EXPECT_THAT(namesOf(system->getAllUsersFromGroupWithName("admin")), ::testing::Each("anna"));
    EXPECT_THAT(system->getAllUsersFromGroupWithName("missing"), IsEmpty());

    EXPECT_TRUE(anna->isAdminUser());
    EXPECT_FALSE(
        system->isUserInGroup(*system->getUser("nameless"), *system->getGroup("shouting")));
}

TEST_F(SystemAccounts, HiddenUsersAreThoseBelow500ExceptGuest) {
    for (const auto& [name, uid] : std::map<std::string, std::uint32_t>{
             {"root", 0}, {"_www", 70}, {"Guest", 201}, {"guest", 499}, {"anna", 500}})
        addUser(name, uid);
    EXPECT_THAT(namesOf(system->hiddenSystemUsers()),
                UnorderedElementsAre("root", "_www", "guest"));
}

TEST_F(SystemAccounts, ServiceAccountsAreNeverTakenForTokenHolders) {
    addTokenHolder("root", 0);
    addTokenHolder("_service", 499);
    addTokenHolder("anna", 500);
    addTokenHolder("nobody", 4294967294);
    addUser("ben", 501);
    EXPECT_THAT(namesOf(system->filteredUsers(&PVUser::isSecureTokenAuth)),
                UnorderedElementsAre("root", "anna"));
}

TEST_F(SystemAccounts, TokenAdminsThatCannotMigrateCountOnlyWhenThereIsNoOther) {
    addGroup("admin", 80, {"root", "anna", "ben"});
    EXPECT_EQ(system->filteredSecureTokenAdminUsers(), std::nullopt);

    auto adminsNow = [&] {
        system->invalidateCachedData();
        return namesOf(system->filteredSecureTokenAdminUsers().value());
    };
    addUser("ben", 502);
    EXPECT_THAT(adminsNow(), IsEmpty());
    addTokenHolder("root", 0);
    EXPECT_THAT(adminsNow(), ElementsAre("root"));
    addTokenHolder("anna", 501);
    EXPECT_THAT(adminsNow(), ElementsAre("anna"));
}

TEST_F(SystemAccounts, NextGroupIDSeesGroupsAddedSinceTheListWasRead) {
    addGroup("first", 100);
    addGroup("third", 102);
    EXPECT_EQ(system->nextAvailableGroupID(), 101u);
    addGroup("second", 101);
    EXPECT_EQ(system->nextAvailableGroupID(), 103u);

    for (std::uint32_t gid = 103; gid <= 998; ++gid)
        addGroup(fmt::format("group{}", gid), gid);
    EXPECT_EQ(system->nextAvailableGroupID(), PVSystem_Daemon::noFreeGroupID);
}

TEST_F(SystemAccounts, OnlyMigratableUsersAreSizedAndEncryptedHomesOnlyWhenAsked) {
    addUser("anna", 501);
    addUser("cleo", 502,
            {{attribute::homeDirectory,
              Array{"<home_dir><url>file://localhost/Users/cleo/cleo.image</url><path></path>"
                    "</home_dir>"}}});
    addUser("_www", 70);
    putFile(volume / "Users/anna/a", std::string(100, 'x'));
    const auto pather = PVPaths::create(system, PVSystem_Daemon::create(root.addVolume("New")),
                                        PVRequestType::Traditional);

    auto sizedWith = [&](bool includingVaultUsers) {
        std::vector<std::string> sized;
        system->sizeAllUsersWithPather(*pather, includingVaultUsers,
                                       [&](const auto& uuid, const auto&) {
                                           sized.push_back(system->getUserWithUUID(*uuid)->name());
                                       });
        return sized;
    };
    EXPECT_THAT(sizedWith(false), ElementsAre("anna"));
    EXPECT_THAT(sizedWith(true), ElementsAre("anna", "cleo"));
}

// Users carry their sizes and exclusions, so two sets of them would lose the user's choices.
TEST_F(SystemAccounts, ThreadsThatAskAtOnceGetTheSameUserObjects) {
    for (std::uint32_t uid = 501; uid < 520; ++uid)
        addUser(fmt::format("user{}", uid), uid);
    addGroup("admin", 80, {"user501"});

    std::vector<std::future<PVSystem::Users>> answers;
    for (int thread = 0; thread < 4; ++thread)
        answers.push_back(std::async(std::launch::async, [&] { return system->allUsers(); }));
    for (auto& answer : answers)
        EXPECT_EQ(answer.get(), system->allUsers());
}

TEST_F(SystemAccounts, MissingDatabaseIsTriedThreeTimesAndNotRememberedAsEmpty) {
    LogCapture log;
    auto users = std::async(std::launch::async, [&] { return system->allUsers(); });
    ASSERT_TRUE(eventually([&] {
        Clock::advance(5s);
        return users.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_THAT(users.get(), IsEmpty());
    EXPECT_THAT(log.text(), HasSubstr("Will retry 2 more times after 5s."));
    EXPECT_THAT(log.text(), HasSubstr("Will retry 0 more times."));

    addUser("anna", 501);
    EXPECT_THAT(namesOf(system->allUsers()), ElementsAre("anna"));
}

} // namespace
} // namespace portavo::test
