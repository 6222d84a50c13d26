#include "accounts/PVUser.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/run/EngineFixture.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Node.h"
#include "platform/directory/Password.h"
#include "platform/files/Files.h"
#include "support/Testing.h"

#include <sys/mount.h>

namespace portavo::test {
namespace {

using namespace directory;
using ::testing::Contains;
using ::testing::Not;

/// The toolbox at work inside a run between the sample computers, where its request and its
/// accounts step are.
class AccountCreation : public EngineTest {
protected:
    using Action = std::function<void(PVRDDBAccess&, PVSystem_Daemon&)>;

    /// Runs `action` in the accounts step, with the target's database open for writing.
    Completion runWithUsers(const std::vector<PVUserEntry>& entries, const Action& action) {
        const auto request = newRequest();
        const auto source = computers->oldSystem();
        for (const PVUserEntry& entry : entries) {
            const auto user = source->getUser(entry.oldShortName);
            user->setAllowOverwriteOfConflictedShortName(entry.replacePrevious);
            user->setShouldOverwriteConflictedShortName(entry.replacePrevious);
            request->addUserToTransfer(*user, {}, entry.nonConflictingShortName, entry);
        }
        steps->on("UserAccounts.process", [&](PVMigrationEngineStep& step) {
            const auto target = step.engine()->migrationRequest()->targetSystem.get();
            const auto database =
                std::dynamic_pointer_cast<PVRDDBAccess>(target->defaultDatabase());
            if (!database->openDatabaseForWriting(true))
                return Result<>(std::unexpected(Error(PlatformError::Failed, "no database")));
            action(*database, *target);
            database->closeDatabase();
            return Result<>();
        });
        return run(*request);
    }

    PVSharedUserEntry entryOf(PVSystem_Daemon& target, const std::string& oldShortName) const {
        (void)target;
        for (const auto& entry : engine().migrationRequest()->usersToTransfer()) {
            if (entry->get().oldShortName == oldShortName)
                return entry;
        }
        throw std::runtime_error("no entry");
    }

    static Record account(const std::string& name) {
        return must(must(Node::openDefault())->record(type::users, name));
    }
    static bool isMember(const std::string& group, const std::string& name) {
        return must(must(Node::openDefault())->record(type::groups, group))
            .hasValue(attribute::groupMembership, name);
    }
};

TEST_F(AccountCreation, GivesFreeIdsKeepsPasswordsAndForcesAStandardUsersChange) {
    must(SampleComputers::newBuilder().addAccount({"ben", "Ben Other", 503}));
    const LogCapture log;
    const Record theirBen = account("ben");
    std::vector<Result<PVMigrateUserToolBox::WrittenAccount>> results;
    std::vector<std::optional<std::string>> names;
    const Completion outcome =
        runWithUsers({{.oldShortName = "anna"}, {.oldShortName = "ben"}},
                     [&](PVRDDBAccess& database, PVSystem_Daemon& target) {
                         for (const char* name : {"anna", "ben", "anna", "ben"}) {
                             const auto entry = entryOf(target, name);
                             results.push_back(PVMigrateUserToolBox::migrateUserEntry(
                                 entry, false, database, target));
                             names.push_back(entry->get().shortName);
                         }
                     });
    for (const auto& result : results)
        ASSERT_TRUE(result) << result.error().description();

    const Record anna = account("anna");
    EXPECT_EQ(firstString(anna.attributes(), attribute::uniqueID), "502") << "nora has 501";
    EXPECT_TRUE(anna.verifyPassword(computers->oldComputer().account("anna").password));
    EXPECT_TRUE(isMember("admin", "anna"));
    EXPECT_FALSE(hasValue(anna.attributes(), attribute::passwordPolicy, newPasswordRequiredPolicy));
    ASSERT_TRUE(results[0]->shortfall);
    EXPECT_EQ(results[0]->shortfall->code(), 104) << "no password was typed";
    EXPECT_EQ(results[0]->shortfall->underlying()->code(), 109);

    // The target's own ben stays as he was; ours is "ben 1", and the entry says so.
    EXPECT_EQ(account("ben").attributes(), theirBen.attributes());
    EXPECT_EQ(names[1], "ben 1");
    EXPECT_EQ(names[3], "ben 1");
    const Record ourBen = account("ben 1");
    EXPECT_TRUE(
        hasValue(ourBen.attributes(), attribute::passwordPolicy, newPasswordRequiredPolicy));
    EXPECT_FALSE(isMember("admin", "ben 1"));
    EXPECT_FALSE(isMember("admin", "ben"));
    EXPECT_THAT(outcome.messages,
                Contains(::testing::Property(&Error::message,
                                             localized("USERINFO_ACCOUNT_FORCE_RENAMED", "ben"))));

    // Writing the entries again, as a resumed run does, makes no further accounts.
    const auto users = must(must(Node::openDefault())->records(type::users));
    std::vector<std::string> userNames;
    for (const Record& user : users)
        userNames.push_back(user.name());
    EXPECT_THAT(userNames, Not(Contains("anna 1")));
    EXPECT_THAT(userNames, Not(Contains("ben 2")));
    // The names that a creation may have ended with are looked for, and most are not there.
    EXPECT_THAT(log.text(), Not(::testing::HasSubstr("There is no record")));
}

TEST_F(AccountCreation, RefusesRootsIdUnderAnotherNameWithoutLoggingThePassword) {
    const LogCapture log;
    std::optional<Result<PVMigrateUserToolBox::WrittenAccount>> result;
    must(SampleComputers::oldBuilder().addAccount({"zed", "Zed", 0}));
    runWithUsers({{.oldShortName = "zed"}}, [&](PVRDDBAccess& database, PVSystem_Daemon& target) {
        const auto entry = entryOf(target, "zed");
        entry->with([](PVUserEntry& fields) { fields.clearPassword = "hush-hush"; });
        result = PVMigrateUserToolBox::migrateUserEntry(entry, false, database, target);
    });
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code(), 102);
    EXPECT_EQ(result->error().underlying()->code(), 107);
    EXPECT_FALSE(must(Node::openDefault())->record(type::users, "zed"));
    EXPECT_THAT(log.text(), ::testing::HasSubstr("UID 0 assigned to non-root user"));
    EXPECT_THAT(log.text(), Not(::testing::HasSubstr("hush-hush")));
}

TEST_F(AccountCreation, APersonalGroupThatExistsAlreadyIsNoFailure) {
    must(SampleComputers::oldBuilder().addGroup("anna", 501));
    std::vector<Result<PVMigrateUserToolBox::WrittenAccount>> results;
    runWithUsers({{.oldShortName = "anna"}}, [&](PVRDDBAccess& database, PVSystem_Daemon& target) {
        for (int time = 0; time < 2; ++time)
            results.push_back(PVMigrateUserToolBox::migrateUserEntry(entryOf(target, "anna"), true,
                                                                     database, target));
    });
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results)
        EXPECT_TRUE(result) << result.error().description();
    const Record group = must(must(Node::openDefault())->record(type::groups, "anna"));
    EXPECT_EQ(firstString(group.attributes(), attribute::primaryGroupID),
              firstString(account("anna").attributes(), attribute::primaryGroupID));
}

TEST_F(AccountCreation, ServiceAccountsThatTheTargetHasAreLeftAlone) {
    must(SampleComputers::oldBuilder().addAccount({"splsvr", "splsvr", 94}));
    bool first = false;
    bool again = false;
    bool missing = false;
    runWithUsers({{.oldShortName = "anna"}}, [&](PVRDDBAccess&, PVSystem_Daemon& target) {
        const auto source = computers->oldSystem();
        first = PVMigrateUserToolBox::migrateSpliceryServerUserFrom(*source, target);
        again = PVMigrateUserToolBox::migrateSpliceryServerUserFrom(*source, target);
        missing = PVMigrateUserToolBox::migrateWebsieveUserFrom(*source, target);
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(again);
    EXPECT_TRUE(missing);
    EXPECT_EQ(firstString(account("splsvr").attributes(), attribute::userShell), "/usr/bin/false");
    EXPECT_FALSE(must(Node::openDefault())->record(type::users, "splsvr 1"));
    EXPECT_FALSE(must(Node::openDefault())->record(type::users, "_websieve"));
}

TEST_F(AccountCreation, MasterPasswordFilesReplaceTheOldOnesWholeAndSkipFolders) {
    const auto old = SampleComputers::oldBuilder();
    must(old.addFile("/Library/Keychains/A/CryptwellMaster.inside", "no"));
    must(old.addFile("/Library/Keychains/CryptwellMaster.keychain", "new"));
    must(old.addFile("/Library/Keychains/login.keychain", "other"));
    must(SampleComputers::newBuilder().addFile("/Library/Keychains/CryptwellMaster.keychain",
                                               "old"));

    EXPECT_TRUE(PVMigrateUserToolBox::migrateCryptwellMasterPasswordInfoFromSourceSystem(
        *computers->oldSystem(), *computers->newSystem()));
    EXPECT_EQ(must(files::read("/Library/Keychains/CryptwellMaster.keychain")), "new");
    EXPECT_THAT(must(files::list("/Library/Keychains/")),
                ::testing::UnorderedElementsAre("CryptwellMaster.keychain"));
}

TEST_F(AccountCreation, AMasterPasswordFileThatCannotBeCopiedLeavesTheOldOne) {
    must(SampleComputers::oldBuilder().addFile("/Library/Keychains/CryptwellMaster.keychain",
                                               std::string(1 << 20, 'x')));
    const std::string keychains = must(files::hostPath("/Library/Keychains")).bytes;
    ASSERT_EQ(::mount("none", keychains.c_str(), "tmpfs", 0, "size=64k"), 0);
    putFile("/Library/Keychains/CryptwellMaster.keychain", "old");

    const bool copied = PVMigrateUserToolBox::migrateCryptwellMasterPasswordInfoFromSourceSystem(
        *computers->oldSystem(), *computers->newSystem());
    const auto left = files::read("/Library/Keychains/CryptwellMaster.keychain");
    const auto names = files::list("/Library/Keychains/");
    ::umount(keychains.c_str());

    EXPECT_FALSE(copied);
    EXPECT_EQ(left, "old");
    EXPECT_THAT(must(names), ::testing::ElementsAre("CryptwellMaster.keychain"));
}

TEST_F(AccountCreation, ANameOfTheTargetsCloudAccountsIsLeftOutOfTheNewRecord) {
    const auto oldNode = must(Node::create(SampleComputers::oldRoot()));
    Record anna = must(oldNode->record(type::users, "anna"));
    must(anna.addValue(attribute::recordName, "anna@skyvale.example"));
    must(anna.setValues(attribute::linkedIdentity, {"opaque"}));
    // Nora of the target signed in with that account before.
    Record nora = account("nora");
    must(nora.addValue(attribute::recordName, "Anna@Skyvale.example"));
    computers->oldSystem()->invalidateCachedData();
    computers->newSystem()->invalidateCachedData();

    runWithUsers({{.oldShortName = "anna"}}, [&](PVRDDBAccess& database, PVSystem_Daemon& target) {
        must(PVMigrateUserToolBox::migrateUserEntry(entryOf(target, "anna"), false, database,
                                                    target));
    });
    const Record written = account("anna");
    EXPECT_EQ(must(written.values(attribute::recordName)), Array{"anna"});
    EXPECT_FALSE(written.attributes().contains(attribute::linkedIdentity));
}

// The home that is recorded for root is the folder that the source's record names, under the name
// that the link "/var" leads to.
TEST_F(AccountCreation, RootsHomeIsRecordedOnce) {
    runWithUsers({{.oldShortName = "root"}}, [&](PVRDDBAccess&, PVSystem_Daemon& target) {
        const auto entry = entryOf(target, "root");
        entry->with(
            [](PVUserEntry& fields) { fields.homeDir = fields.userObject->relativeHomeDir(); });
        must(PVMigrateUserToolBox::migrateRootUserFrom(*computers->oldSystem(), target));
        EXPECT_TRUE(
            PVMigrateUserToolBox::convertLegacyCryptwellAccountForUserEntry(entry->get(), target));
    });
    EXPECT_EQ(must(account("root").values(attribute::nfsHomeDirectory)), Array{"/var/root"});
}

TEST_F(AccountCreation, AMergeIsRepeatedOnlyWhileTheReplacedAccountIsThere) {
    std::vector<Result<PVMigrateUserToolBox::WrittenAccount>> results;
    runWithUsers(
        {{.oldShortName = "anna", .replacePrevious = true, .nonConflictingShortName = "nora"}},
        [&](PVRDDBAccess& database, PVSystem_Daemon& target) {
            for (int time = 0; time < 2; ++time)
                results.push_back(PVMigrateUserToolBox::migrateUserEntry(entryOf(target, "anna"),
                                                                         false, database, target));
        });
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results)
        EXPECT_TRUE(result) << result.error().description();
    EXPECT_FALSE(must(Node::openDefault())->record(type::users, "nora"));
    EXPECT_TRUE(account("anna").verifyPassword(computers->oldComputer().account("anna").password));
}

TEST_F(AccountCreation, AnEncryptedHomeIsJudgedByTheCopyThatThisRunStaged) {
    const auto oldNode = must(Node::create(SampleComputers::oldRoot()));
    for (const char* name : {"anna", "ben"}) {
        Record user = must(oldNode->record(type::users, name));
        must(user.setValues(attribute::homeDirectory,
                            {fmt::format("<home_dir><url>file://localhost/Users/{0}/{0}.image</url>"
                                         "<path></path></home_dir>",
                                         name)}));
    }
    std::vector<bool> converted;
    runWithUsers({{.oldShortName = "anna"}, {.oldShortName = "ben"}}, [&](PVRDDBAccess& database,
                                                                          PVSystem_Daemon& target) {
        putFile(sandbox() / "Users/anna/anna.image");
        for (const char* name : {"anna", "ben"}) {
            const auto entry = entryOf(target, name);
            entry->with([&](PVUserEntry& fields) {
                fields.homeDir = Path(fmt::format("/Users/{}/", name));
            });
            must(PVMigrateUserToolBox::migrateUserEntry(entry, false, database, target));
            converted.push_back(PVMigrateUserToolBox::convertLegacyCryptwellAccountForUserEntry(
                entry->get(), target));
        }
    });
    ASSERT_EQ(converted, (std::vector<bool>{false, true}));
    EXPECT_TRUE(account("anna").attributes().contains(attribute::homeDirectory));
    EXPECT_FALSE(account("ben").attributes().contains(attribute::homeDirectory));
    EXPECT_EQ(must(account("ben").values(attribute::nfsHomeDirectory)), Array{"/Users/ben"})
        << "the home is recorded once";
}

TEST_F(AccountCreation, NetworkAdministratorsOfTheSourceStayAdministrators) {
    const auto oldNode = must(Node::create(SampleComputers::oldRoot()));
    Record admin = must(oldNode->record(type::groups, "admin"));
    must(admin.addValue(attribute::groupMembership, "netadmin"));
    must(admin.addValue(attribute::groupMembers, "0A5C1E2D-0000-4000-8000-00000000AD01"));
    bool recreated = false;
    bool guestNoted = false;
    std::optional<bool> guestWasOn;
    runWithUsers({{.oldShortName = "anna"}}, [&](PVRDDBAccess&, PVSystem_Daemon& target) {
        recreated = PVMigrateUserToolBox::recreateAdminUsersForSourceSystem(*computers->oldSystem(),
                                                                            target);
        const auto request = engine().migrationRequest();
        guestNoted = PVMigrateUserToolBox::migrateGuestAccountForRequest(*request) &&
                     request->shouldMigrateGuest.get();
        guestWasOn = request->guestWasOn.get();
    });
    EXPECT_TRUE(recreated);
    EXPECT_TRUE(isMember("admin", "netadmin"));
    EXPECT_FALSE(isMember("admin", "anna")) << "a local user gets its rights with its account";
    EXPECT_TRUE(must(must(Node::openDefault())->record(type::groups, "admin"))
                    .hasValue(attribute::groupMembers, "0A5C1E2D-0000-4000-8000-00000000AD01"));
    EXPECT_TRUE(guestNoted);
    EXPECT_EQ(guestWasOn, false) << "the old computer has no guest";
}

} // namespace
} // namespace portavo::test
