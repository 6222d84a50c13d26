#include "accounts/PVGroup_Daemon.h"
#include "accounts/PVMigrateUserToolboxError.h"
#include "accounts/SetupAdministrator.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/records/PVRDDBEntry.h"
#include "platform/base/Exception.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/InstallerUser.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/PVAnalyticsManager.h"

#include <thread>

namespace portavo {
namespace {

using namespace test;
using namespace directory;
using ::testing::ElementsAre;

const std::string annaPath = PVDBAccess::recordPath(type::users, "anna");
const std::string staffPath = PVDBAccess::recordPath(type::groups, "staff");

/// Makes every sleep short while it lives.
std::jthread hurryTheClock() {
    return std::jthread([](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            Clock::advance(1s);
            std::this_thread::yield();
        }
    });
}

TEST(DirectoryEntry, RenamingTouchesOnlyTheCopyAndTheFirstOccurrences) {
    const PVRDDBEntry original(
        PVDBEntry({.names = {"anna", "alias"},
                   .records = {{attribute::recordName, {"alias", "anna", "anna"}}},
                   .metaRecords = {{attribute::recordName, {"anna"}}}}));
    const auto copy = original.copy();
    copy->replaceValue("alias", "other");
    EXPECT_THAT(copy->contents().names, ElementsAre("anna", "alias"));
    copy->replaceValue("anna", "jane");

    EXPECT_THAT(copy->contents().names, ElementsAre("jane"));
    EXPECT_EQ(copy->entriesForKey(attribute::recordName), (Array{"other", "jane", "anna", "jane"}));
    EXPECT_EQ(original.name(), "anna");

    const Value archived = must(archive::decode(archive::encode(copy->encode()), {"PVDBEntry"}));
    EXPECT_EQ(must(PVDBEntry::decode(archived)).dictionaryRepresentation(),
              copy->dictionaryRepresentation());
}

TEST(DirectoryEntry, AGroupReadsOddIdsAndBothMemberLists) {
    auto group = [](Attributes attributes) {
        return PVGroup_Daemon(std::make_shared<PVRDDBEntry>(std::move(attributes), "g"));
    };
    const std::map<std::string, std::uint32_t> ids{
        {"-2", 4294967294},
        {"4294967294", 4294967294},
        {"80x", 80},
        {"x", 0},
        {"4294967296", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MAX},
    };
    for (const auto& [text, id] : ids)
        EXPECT_EQ(group({{attribute::primaryGroupID, {text}}}).gid(), id) << text;

    EXPECT_THAT(group({{attribute::groupMembership, {"b"}}, {attribute::member, {"a"}}}).users(),
                ElementsAre("a", "b"));
    auto overwrites = [&](const char* name) {
        return PVGroup_Daemon::remoteGroupShouldOverwriteLocal(
            group({{attribute::recordName, {name}}}));
    };
    EXPECT_TRUE(overwrites("com.quinvo.access_ssh"));
    EXPECT_FALSE(overwrites("com.quinvo.access_ssh2"));
}

TEST(DatabaseOpening, IsCountedAndSharedUntilTheLastClose) {
    const ScratchRoot root;
    must(Node::create("/"));
    const auto shared = PVDBAccess::remoteDBWithPath("/");
    ASSERT_TRUE(shared->openDatabase() && shared->openDatabase());

    EXPECT_TRUE(PVDBOpening(PVDBAccess::localDB()));
    shared->closeDatabase();
    EXPECT_EQ(shared->state(), PVDBAccessState::Open);
    EXPECT_EQ(PVDBAccess::remoteDBWithPath("/"), shared);

    shared->closeDatabase();
    shared->closeDatabase();
    EXPECT_EQ(shared->state(), PVDBAccessState::Closed);
    EXPECT_THROW(shared->entryAtPath(annaPath), Exception);
    EXPECT_NE(PVDBAccess::remoteDBWithPath("/"), shared);
    EXPECT_TRUE(PVDBOpening(shared)->entriesAtPath(type::users)->empty());
}

TEST(DatabaseOpening, GivesUpAfterThreeAttemptsAndCanBeTriedAgain) {
    const ScratchRoot root;
    const LogCapture log;
    EXPECT_EQ(PVDBAccess::localDB(), nullptr);
    EXPECT_TRUE(log.contains("No supported user database could be found at `/private/var/db/"));

    const auto database = PVDBAccess::remoteDSDBWithPath("/");
    EXPECT_FALSE(database->openDatabase());
    EXPECT_FALSE(log.contains("Will retry"));

    const Path folder = Path(nodeFolder).withoutTrailingSlash();
    putFile(folder);
    {
        const auto hurry = hurryTheClock();
        EXPECT_FALSE(database->openDatabase());
    }
    EXPECT_EQ(database->state(), PVDBAccessState::OpeningFailed);
    EXPECT_TRUE(log.contains("Will retry 1 more times after 5s."));
    EXPECT_TRUE(log.contains("Will retry 0 more times."));

    must(files::remove(folder));
    must(Node::create("/"));
    EXPECT_TRUE(database->openDatabase());
}

class OpenDatabase : public ::testing::Test {
protected:
    Array valuesAt(const std::string& path, std::string_view key) {
        return database->entryAtPath(path)->entriesForKey(key);
    }

    ScratchRoot root;
    Path volume = root.addVolume("Target");
    std::shared_ptr<Node> node = must(Node::create(volume));
    Record anna = addUser(*node, "anna", 501);
    Record staff = addGroup(*node, "staff", 20);
    std::shared_ptr<PVRDDBAccess> database = PVRDDBAccess::withPath(node->folder());
    PVDBOpening opening{database};
    LogCapture log;
};

TEST_F(OpenDatabase, ValueEditsTellWhatTheyDid) {
    EXPECT_FALSE(database->insertValue("a", "Mark", annaPath));
    EXPECT_EQ(database->addValue("a", "Mark", annaPath), PVDBAddResult::Added);
    EXPECT_EQ(database->addValue("a", "Mark", annaPath), PVDBAddResult::AlreadyPresent);
    EXPECT_FALSE(database->insertValue("a", "Mark", annaPath));
    EXPECT_TRUE(database->insertValue("b", "Mark", annaPath));
    EXPECT_TRUE(database->removeValue("a", "Mark", annaPath));
    EXPECT_TRUE(database->removeValue("absent", "Mark", annaPath));
    EXPECT_EQ(valuesAt(annaPath, "dsAttrTypeNative:Mark"), Array{"b"});
    EXPECT_TRUE(database->removeValuesForKey("Mark", annaPath));
    EXPECT_EQ(valuesAt(annaPath, "dsAttrTypeNative:Mark"), Array{});

    EXPECT_TRUE(database->deleteEntryAtPath(annaPath));
    EXPECT_FALSE(database->entryExistsAtPath(annaPath));
    EXPECT_FALSE(database->deleteEntryAtPath(annaPath));
    EXPECT_EQ(database->addValue("a", "Mark", annaPath), PVDBAddResult::Failed);
}

TEST_F(OpenDatabase, ALookUpThatMayMissLogsOnlyFailuresOfAnotherKind) {
    EXPECT_EQ(database->entryAtPathIfPresent(PVDBAccess::recordPath(type::users, "nobody")),
              nullptr);
    EXPECT_EQ(database->entryAtPathIfPresent(annaPath)->name(), "anna");
    EXPECT_FALSE(log.contains("recordWithRecordType"));

    putFile(node->folder() / "users/ben.plist", "damaged");
    EXPECT_EQ(database->entryAtPathIfPresent(PVDBAccess::recordPath(type::users, "ben")), nullptr);
    EXPECT_TRUE(log.contains("[RDNode recordWithRecordType] failed"));
}

TEST_F(OpenDatabase, AMemberIsListedOnceByNameAndByUuid) {
    EXPECT_TRUE(database->addMemberRecord("anna", type::users, staffPath));
    EXPECT_TRUE(database->addMemberRecord("ANNA", type::users, staffPath));
    EXPECT_FALSE(database->addMemberRecord("nobody", type::users, staffPath));

    EXPECT_EQ(valuesAt(staffPath, attribute::groupMembership), Array{"anna"});
    EXPECT_EQ(valuesAt(staffPath, attribute::groupMembers),
              must(anna.values(attribute::generatedUID)));
}

TEST_F(OpenDatabase, CreationDropsEmptyValuesAndMergesOnlyWhatIsListed) {
    const PVRDDBEntry ben({{attribute::realName, {"", "Ben"}}, {attribute::picture, {""}}}, "ben");
    ASSERT_OK(database->createEntry(ben, type::users));
    EXPECT_EQ(must(node->record(type::users, "ben")).attributes(),
              (Attributes{{attribute::recordName, {"ben"}}, {attribute::realName, {"Ben"}}}));

    must(staff.addMember(anna));
    const PVRDDBEntry incoming(
        {{attribute::groupMembership, {"ben", "anna", "ben"}}, {attribute::primaryGroupID, {"99"}}},
        "staff");
    ASSERT_OK(database->createEntry(incoming, type::groups,
                                    std::vector<std::string>{attribute::groupMembership}));
    EXPECT_EQ(valuesAt(staffPath, attribute::groupMembership), (Array{"anna", "ben"}));
    EXPECT_EQ(valuesAt(staffPath, attribute::primaryGroupID), Array{"20"});
}

TEST_F(OpenDatabase, ARefusedCreationKeepsTheHashOutOfTheLog) {
    ASSERT_OK(database->setPassword("secret", "anna"));
    const auto entry = database->entryAtPath(annaPath);

    const auto created = database->createEntry(*entry, type::users);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is(errorDomain, ErrorCode::RecordExists));
    EXPECT_TRUE(log.contains(attribute::passwordHash));
    EXPECT_FALSE(log.contains("$y$"));
    EXPECT_FALSE(entry->description().contains("$y$"));
}

TEST_F(OpenDatabase, ACachedNetworkAccountKeepsItsPassword) {
    must(anna.changePassword("network"));
    must(anna.addValue(attribute::authenticationAuthority, ";LocalCachedUser;/LDAP/anna"));

    const auto result = database->setPassword("typed", "anna");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(PVMigrateUserToolboxErrorDomain, 112));
    EXPECT_OK(anna.verifyPassword("network"));
}

TEST_F(OpenDatabase, ThePasswordPolicyGoesToTheOpenDatabaseNotToThisComputer) {
    const auto running = must(Node::create("/"));
    const Record namesake = addUser(*running, "anna", 501);

    ASSERT_OK(database->setRequirePasswordResetOnNextLoginForUser("anna"));
    ASSERT_OK(database->setRequirePasswordResetOnNextLoginForUser("anna"));
    EXPECT_EQ(valuesAt(annaPath, attribute::passwordPolicy), Array{"newPasswordRequired=1"});
    EXPECT_EQ(must(running->record(type::users, "anna")).attributes(), namesake.attributes());

    EXPECT_FALSE(database->setRequirePasswordResetOnNextLoginForUser("nobody"));
    EXPECT_TRUE(log.contains("Failed to find user nobody to set Password Policy"));
}

class RecordedAnalytics : public PVAnalyticsManager {
public:
    std::vector<Dictionary> events;

private:
    void record(std::string_view, const Dictionary& payload) override { events.push_back(payload); }
};

/// Anna is an administrator with a token; Ben wants one.
class TokenGrant : public OpenDatabase {
protected:
    TokenGrant() {
        PVAnalyticsManager::replace(analytics);
        addGroup(*node, "admin", 80, {anna});
        must(anna.changePassword("anna-password"));
        must(node->grantSecureToken({"anna", "anna-password"}));
        must(addUser(*node, "ben", 502).changePassword("ben-password"));
    }

    Result<void> grant(std::optional<std::string> diskPassword = {}) {
        const auto hurry = hurryTheClock();
        return database->enableSecureTokenForUser("ben", "ben-password", diskPassword);
    }

    void expectOnlyEvent(bool success, int retries) {
        analytics->traceRDTokenIssuingSuccess(success, retries);
        ASSERT_EQ(analytics->events.size(), 2u);
        EXPECT_EQ(analytics->events[0], analytics->events[1]);
    }

    std::shared_ptr<RecordedAnalytics> analytics = std::make_shared<RecordedAnalytics>();
};

TEST_F(TokenGrant, IsRetriedUntilAHolderVouches) {
    const Observation vouch = Log::observe([&](LogLevel, const std::string& line) {
        if (line.contains("(attempt: 2/6)"))
            must(database->establishCredentialsForSecureTokenWithName("anna", "anna-password"));
    });
    EXPECT_FALSE(database->validatePassword("ben-password", "ben"));

    ASSERT_OK(grant());
    expectOnlyEvent(true, 2);
    EXPECT_TRUE(database->userIsASecureTokenHolder("ben"));
    EXPECT_TRUE(database->validatePassword("ben-password", "ben"));
    EXPECT_FALSE(log.contains("-password"));
}

TEST_F(TokenGrant, EndsAfterSixRefusals) {
    EXPECT_TRUE(grant().error().is("com.quinvo.Recordir", 5101));
    expectOnlyEvent(false, 6);
}

TEST_F(TokenGrant, AWrongDiskPasswordIsTriedOnce) {
    EXPECT_FALSE(grant("guess"));
    EXPECT_FALSE(log.contains("(attempt: 2/6)"));
    expectOnlyEvent(false, 0);
}

TEST_F(TokenGrant, TheInstallerVouchesUnlessASetupAdministratorIsDescribed) {
    must(installerUser::create("setup"));
    putFile(PVIAUserQuinvoSetupAdminPath);
    EXPECT_FALSE(grant("guess"));

    must(files::remove(PVIAUserQuinvoSetupAdminPath));
    analytics->events.clear();
    EXPECT_OK(grant());
    EXPECT_TRUE(log.contains("succeeded for ben (with IA user)"));
    EXPECT_TRUE(analytics->events.empty());
}

} // namespace
} // namespace portavo
