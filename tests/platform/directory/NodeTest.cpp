#include "platform/directory/Node.h"

#include "platform/directory/AccountAdministration.h"
#include "platform/directory/InstallerUser.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::directory {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

template <typename T>
bool failsWith(const Result<T>& result, ErrorCode code) {
    return !result && result.error().is(errorDomain, code);
}

class DirectoryNode : public ::testing::Test {
protected:
    Record user(std::string_view name) const { return must(node->record(type::users, name)); }

    Record addUserWithPassword(const std::string& name, int uid) {
        Record record = addUser(*node, name, uid);
        must(record.changePassword(name + "-password"));
        return record;
    }

    Result<void> grant(const std::string& name, std::optional<std::string> recoveryPassword = {},
                       std::optional<std::string> tokenUuid = {}) {
        return node->grantSecureToken({name, name + "-password", recoveryPassword, tokenUuid});
    }

    std::vector<std::string> userNames() const {
        std::vector<std::string> names;
        for (const Record& record : must(node->records(type::users)))
            names.push_back(record.name());
        return names;
    }

    std::vector<std::string> listOf(std::string_view group, std::string_view attribute) const {
        return Value(must(must(node->record(type::groups, group)).values(attribute))).strings();
    }

    ScratchRoot root;
    std::shared_ptr<Node> node = must(Node::create("/"));
};

TEST_F(DirectoryNode, UnknownTypesAndDataSurviveAndOnlyRootCanReadThem) {
    const Attributes attributes{{attribute::recordName, {"Office", "alias"}},
                                {"dsAttrTypeNative:key", {Data{std::string("\0\xFF", 2)}, "text"}}};
    ASSERT_OK(node->createRecord(type::sharePoints, "Office", attributes));

    EXPECT_THAT(must(node->recordTypes()), ElementsAre("dsRecTypeStandard:SharePoints"));
    EXPECT_EQ(must(node->record(type::sharePoints, "office")).attributes(), attributes);
    const Path folder = node->folder() / "dsRecTypeStandard:SharePoints";
    EXPECT_EQ(must(files::status(folder)).mode, 0700u);
    EXPECT_EQ(must(files::status(folder / "Office.plist")).mode, 0600u);
    EXPECT_TRUE(
        failsWith(node->createRecord(type::sharePoints, "OFFICE", {}), ErrorCode::RecordExists));
}

TEST_F(DirectoryNode, TheAdministrationReadsAnIdThatDoesNotFitAsNoOnesAndNeverAsRoots) {
    ASSERT_OK(node->createRecord(
        type::users, "ben",
        {{attribute::uniqueID, {"99999999999999999999"}}, {attribute::primaryGroupID, {"-2"}}}));
    const auto users = AccountAdministration::createDefault()->localUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users.front().uid, std::uint32_t(INT32_MAX));
    EXPECT_EQ(users.front().gid, 4294967294u);
}

TEST_F(DirectoryNode, NoNameOrTypeLeadsOutOfItsFolder) {
    const std::vector<std::string> names{"../../x", "..", ".", "a/b", "a%2Fb", "users"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_OK(node->createRecord(name, name, {}));
        const auto records = must(node->records(name));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name(), name);
    }
    EXPECT_THAT(must(node->recordTypes()), UnorderedElementsAreArray(names));
    EXPECT_THAT(must(files::list(node->folder().parent())), ElementsAre("Default"));
    EXPECT_THAT(userNames(), ElementsAre());

    for (const char* type : {type::users, type::groups}) {
        for (const char* name : {"../../x", "a/b", "..", ""})
            EXPECT_TRUE(failsWith(node->createRecord(type, name, {}), ErrorCode::InvalidName));
    }
}

TEST_F(DirectoryNode, DamagedRecordsAreSkippedAndTheOthersListed) {
    addUser(*node, "anna", 501);
    addUser(*node, "zoe", 502);
    auto named = [](std::string_view name) {
        return fmt::format("<plist><dict><key>{}</key><array><string>{}</string></array></dict>"
                           "</plist>",
                           attribute::recordName, name);
    };
    const std::map<std::string, std::string> damaged{
        {"cut.plist", "<plist><dict><key>"},
        {"nameless.plist", "<plist><dict/></plist>"},
        {"scalar.plist", "<plist><dict><key>a</key><true/></dict></plist>"},
        {"impostor.plist", named("anna")},
        {"%2E.%2Fx.plist", named("../x")},
    };
    for (const auto& [file, contents] : damaged)
        putFile(node->folder() / "users" / file, contents);

    const LogCapture log;
    EXPECT_THAT(userNames(), ElementsAre("anna", "zoe"));
    for (const auto& [file, contents] : damaged)
        EXPECT_TRUE(log.contains(file)) << file;
}

TEST_F(DirectoryNode, AWriteSweepsWhatAWriterThatWasKilledLeftInItsFolder) {
    addUser(*node, "anna", 501);
    const Path folder = node->folder() / "users";
    const Path leftover = folder / ".portavo-partial-0011223344556677";
    putFile(leftover, "half a record");

    addUser(*node, "ben", 502);

    EXPECT_FALSE(files::isPresent(leftover));
    EXPECT_THAT(userNames(), UnorderedElementsAreArray({"anna", "ben"}));
}

TEST_F(DirectoryNode, ReadingNeedsNoWriteAccessAndAnEditThatIsNotStoredFails) {
    addUserWithPassword("anna", 501);
    const auto backup = must(
        files::Anchor::create("/Volumes/Backup", root.hostPath(), files::Anchor::Access::ReadOnly));
    const auto readOnly = must(Node::open(must(Session::open(backup.path() / nodeFolder))));

    Record anna = must(readOnly->record(type::users, "anna"));
    EXPECT_OK(anna.verifyPassword("anna-password"));
    EXPECT_FALSE(anna.addValue("Mark", "set"));
    EXPECT_FALSE(anna.hasValue("Mark", "set"));
}

TEST_F(DirectoryNode, EditsThroughSeparateObjectsDoNotUndoEachOther) {
    constexpr std::size_t editors = 8;
    const Record staff = addGroup(*node, "staff", 20);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < editors; ++i)
            threads.emplace_back([i, copy = staff]() mutable {
                EXPECT_OK(copy.addValue(attribute::groupMembership, std::to_string(i)));
            });
    }
    EXPECT_EQ(listOf("staff", attribute::groupMembership).size(), editors);
}

TEST_F(DirectoryNode, OnlyTheWholePasswordVerifiesAndItTravelsWithTheRecord) {
    const Record anna = addUserWithPassword("anna", 501);
    EXPECT_THAT(firstString(anna.attributes(), attribute::passwordHash).value(), StartsWith("$y$"));

    const Record copy = must(node->createRecord(type::users, "copy", anna.attributes()));
    EXPECT_OK(copy.verifyPassword("anna-password"));
    for (const std::string& wrong :
         {std::string(), std::string("anna-passwor"), std::string("anna-password\0x", 15)})
        EXPECT_TRUE(failsWith(copy.verifyPassword(wrong), ErrorCode::WrongPassword));

    EXPECT_FALSE(addUser(*node, "none", 502).verifyPassword(""));
    EXPECT_FALSE(
        addUser(*node, "blank", 503, {{attribute::passwordHash, {""}}}).verifyPassword(""));
}

TEST_F(DirectoryNode, AfterTheFirstAdministratorATokenNeedsSomeoneToVouch) {
    addGroup(*node, "admin", 80, {addUserWithPassword("anna", 501)});
    int uid = 502;
    for (const char* name : {"ben", "cleo", "dan"})
        addUserWithPassword(name, uid++);

    EXPECT_TRUE(failsWith(node->grantSecureToken({"anna", "guess"}), ErrorCode::WrongPassword));
    EXPECT_FALSE(must(node->verifySecureToken("anna", "anna-password")));
    ASSERT_OK(grant("anna"));
    EXPECT_TRUE(must(node->verifySecureToken("anna", "anna-password")));
    EXPECT_FALSE(must(node->verifySecureToken("anna", "guess")));

    ASSERT_OK(node->setCredentials("ben", "ben-password"));
    EXPECT_TRUE(failsWith(grant("ben"), ErrorCode::NotAuthorized));
    EXPECT_TRUE(failsWith(grant("ben", "ben-password"), ErrorCode::NotAuthorized));
    EXPECT_TRUE(failsWith(grant("ben", {}, installerUser::tokenUuid), ErrorCode::NotAuthorized));
    EXPECT_FALSE(node->setCredentials("anna", "guess"));
    EXPECT_FALSE(grant("ben"));

    EXPECT_OK(grant("ben", "anna-password"));
    ASSERT_OK(installerUser::create("setup"));
    EXPECT_OK(grant("cleo", {}, installerUser::tokenUuid));
    ASSERT_OK(node->setCredentials("anna", "anna-password"));
    EXPECT_OK(grant("dan"));

    EXPECT_TRUE(installerUser::verifySecureToken(installerUser::tokenUuid, "setup"));
    EXPECT_FALSE(installerUser::verifySecureToken(installerUser::tokenUuid, "guess"));
}

TEST_F(DirectoryNode, ATokenStaysWithItsAccountAndNeverComesWithARecord) {
    addUserWithPassword("anna", 501);
    addUser(*node, "ben", 502);
    ASSERT_OK(grant("anna"));
    Attributes ofHolder = user("anna").attributes();
    ofHolder.erase(attribute::recordName);

    ASSERT_OK(node->createRecord(type::users, "copy", ofHolder));
    ASSERT_OK(node->replaceUser("ben", "ben", ofHolder, {}));
    ASSERT_OK(node->replaceUser("anna", "anna", userAttributes("anna", 501), "typed"));

    EXPECT_FALSE(must(node->hasSecureToken("copy")));
    EXPECT_FALSE(must(node->hasSecureToken("ben")));
    EXPECT_OK(user("ben").verifyPassword("anna-password"));
    EXPECT_TRUE(must(node->verifySecureToken("anna", "typed")));
}

TEST_F(DirectoryNode, ARenamingReplacementCarriesGroupsAndFinishesWhenRepeated) {
    const Record ben = addUser(*node, "ben", 502);
    addGroup(*node, "admin", 80, {addUser(*node, "old", 501), ben});
    const Attributes incoming = userAttributes("anna", 501);

    // Stops the first call between the new record and the memberships.
    {
        const auto frozen = must(
            files::Anchor::confine(node->folder() / "groups", files::Anchor::Access::ReadOnly));
        EXPECT_FALSE(node->replaceUser("old", "source-name", incoming, {}));
    }
    EXPECT_THAT(userNames(), ElementsAre("anna", "ben", "old"));

    // The second call stands for one that was stopped after its last write.
    for (int call = 0; call < 2; ++call) {
        ASSERT_OK(node->replaceUser("old", "source-name", incoming, {}));
        EXPECT_THAT(userNames(), ElementsAre("anna", "ben"));
        EXPECT_THAT(listOf("admin", attribute::groupMembership), ElementsAre("anna", "ben"));
        EXPECT_THAT(listOf("admin", attribute::groupMembers),
                    ElementsAre(*firstString(incoming, attribute::generatedUID),
                                *firstString(ben.attributes(), attribute::generatedUID)));
    }
}

TEST_F(DirectoryNode, AReplacementNeverTakesAThirdAccount) {
    addUser(*node, "old", 501);
    const Record ben = addUser(*node, "ben", 502);

    EXPECT_TRUE(failsWith(node->replaceUser("old", "x", userAttributes("Ben", 501), {}),
                          ErrorCode::RecordExists));
    EXPECT_TRUE(failsWith(node->replaceUser("old", "x", userAttributes("../x", 501), {}),
                          ErrorCode::InvalidName));
    EXPECT_TRUE(failsWith(node->replaceUser("gone", "x", userAttributes("anna", 501), {}),
                          ErrorCode::NoSuchRecord));
    EXPECT_EQ(user("ben").attributes(), ben.attributes());

    ASSERT_OK(node->replaceUser("old", "x", userAttributes("OLD", 501), {}));
    EXPECT_THAT(userNames(), ElementsAre("ben", "OLD"));
}

} // namespace
} // namespace portavo::directory
