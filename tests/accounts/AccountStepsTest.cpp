#include "accounts/PVUIDGIDTranslator.h"
#include "accounts/PVUser.h"
#include "accounts/records/PVDBAccess.h"
#include "accounts/steps/PVMigrateAutoLoginUserStep.h"
#include "accounts/steps/PVMigrateGroups.h"
#include "accounts/steps/PVMigrateGuestAccountStep.h"
#include "accounts/steps/PVMigrateUserAccountsStep.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/ManagerFixture.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Preferences.h"
#include "platform/base/Uuid.h"
#include "platform/directory/AccountAdministration.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/PVSystem_Daemon.h"
#include "support/RecordingListener.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <sys/mount.h>

namespace portavo {
namespace {

using namespace test;

/// Prepares the accounts step of the run and keeps what it made of the request, without taking
/// it into the phases.
class AccountsProbe final : public PVMigrationEngineStep {
public:
    using PVMigrationEngineStep::PVMigrationEngineStep;
    std::string_view className() const override { return "PVMigrateUserDataStep"; }
    Result<void> prepare() override {
        const auto step = std::make_shared<PVMigrateUserAccountsStep>(engine());
        prepared = step->prepare().has_value();
        description = step->description();
        fastUserSwitching = migrationRequest()->shouldEnableFastUserSwitching.get();
        return {};
    }
    bool prepared = false;
    std::string description;
    bool fastUserSwitching = false;
};

/// Only the steps under test, of the real classes. The guest step stands in the automatic-login
/// step's place, since the engine makes it only after a restart.
class OnlyTheseSteps final : public PVMigrationStepFactory {
public:
    explicit OnlyTheseSteps(bool guestInstead) : m_guestInstead(guestInstead) {}

    std::shared_ptr<PVMigrationEngineStep>
    makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) override {
        if (kind == PVStepKind::Groups)
            return std::make_shared<PVMigrateGroups>(engine);
        if (kind == PVStepKind::UserData)
            return probe = std::make_shared<AccountsProbe>(engine);
        if (kind == PVStepKind::AutoLoginUser && m_guestInstead)
            return std::make_shared<PVMigrateGuestAccountStep>(engine);
        if (kind == PVStepKind::AutoLoginUser)
            return std::make_shared<PVMigrateAutoLoginUserStep>(engine);
        return nullptr;
    }

    std::shared_ptr<AccountsProbe> probe;

private:
    const bool m_guestInstead;
};

class GuestSwitch final : public AccountAdministration {
public:
    Result<void> obtainRight(std::string_view, Interaction) override { return {}; }
    bool authenticate() override { return true; }
    std::vector<LocalUser> localUsers() const override { return {}; }
    Result<LocalUser> commit(const NewUser&) override { return fail(Error::posix(ENOTSUP)); }
    Result<void> makeAdministrator(const LocalUser&) override { return {}; }
    bool createHomeDirectory(const LocalUser&) override { return false; }
    Result<void> enableSecureToken(directory::Node&, const LocalUser&,
                                   const std::string&) override {
        return {};
    }
    bool isGuestEnabled() const override { return enabled.get(); }
    Result<void> setGuestEnabled(bool on) override {
        enabled.set(on);
        return {};
    }
    Guarded<bool> enabled{false};
};

class AccountSteps : public ::testing::Test {
protected:
    void TearDown() override { returnEngineToIdle(); }

    void start(bool guestInstead = false) {
        factory = std::make_shared<OnlyTheseSteps>(guestInstead);
        PVMigrationStepFactory::replace(factory);
        PVManager::sharedManager().engine()->addDelegate(listener);
    }

    std::shared_ptr<PVMigrationRequest> newRequest() const {
        auto request = PVMigrationRequest::create();
        request->uuid.set(uuid::generate());
        request->sourceSystemLongTermIdentifier.set(PVLongTermIdentifier::of(
            PVSystemClass::DLDiskBased, computers.oldComputer().volumeUUID));
        return request;
    }

    RecordingListener::Completion run(const PVMigrationRequest& request) {
        PVManager::sharedManager().submitMigrationRequest(request);
        if (!eventually([&] { return !listener->completions.get().empty(); }))
            throw std::runtime_error("The run never completed");
        return listener->completions.get().front();
    }

    static std::vector<std::string> membersOf(const std::string& group) {
        const auto node = must(directory::Node::create("/"));
        const auto record = must(node->record(directory::type::groups, group));
        std::vector<std::string> names;
        for (const Value& value :
             record.attributes().contains(directory::attribute::groupMembership)
                 ? record.attributes().at(directory::attribute::groupMembership)
                 : Array())
            names.push_back(value.asString().value_or(""));
        return names;
    }

    SampleComputers computers;
    std::shared_ptr<OnlyTheseSteps> factory;
    const std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

class FastUserSwitching : public AccountSteps {
protected:
    /// The target has nora alone; anna and ben come.
    bool decided(bool resumed) {
        const auto request = newRequest();
        request->setUsersToTransfer({makeShared(PVUserEntry{.oldShortName = "anna"}),
                                     makeShared(PVUserEntry{.oldShortName = "ben"})});
        if (resumed) {
            // As the first run saved it.
            request->shouldEnableFastUserSwitching.set(false);
            request->updateProgress("PVMigrateUserAccountsStep", [](Dictionary& record) {
                put(record, "savedAccountChoices", true);
            });
        }
        start();
        run(*request);
        EXPECT_TRUE(factory->probe);
        if (!factory->probe)
            return false;
        EXPECT_TRUE(factory->probe->prepared);
        EXPECT_EQ(factory->probe->description, "2 Users to Migrate, 0 to Delete.");
        return factory->probe->fastUserSwitching;
    }
};

TEST_F(FastUserSwitching, IsOnWhenTheTargetsOnlyUserGetsCompany) {
    EXPECT_TRUE(decided(false));
}

TEST_F(FastUserSwitching, IsOffWhenTheTargetHadTwoUsers) {
    must(SampleComputers::newBuilder().addAccount({"otto", "Otto Berg", 503}));
    EXPECT_FALSE(decided(false));
}

TEST_F(FastUserSwitching, IsNotDecidedAgainByAResumedRun) {
    EXPECT_FALSE(decided(true));
}

TEST_F(AccountSteps, GroupsArriveWithTheirMembersAlsoWhenAnEarlierRunMadeThemEmpty) {
    must(SampleComputers::oldBuilder().addAccount({"cleo", "Cleo Dahl", 504}));
    must(SampleComputers::oldBuilder().addGroup("team", 20, {"cleo"}));
    must(SampleComputers::oldBuilder().addGroup("band", 650, {"cleo"}));
    must(SampleComputers::newBuilder().addAccount({"cleo", "Cleo Dahl", 504}));
    // An earlier run of this request made "band" and was killed before its members.
    must(SampleComputers::newBuilder().addGroup("band", 650));
    const auto request = newRequest();
    request->copiesUsers.set(true);
    request->updateProgress("PVMigrateGroups", [](Dictionary& record) {
        put(record, "groupCreation", Array{Value("band")});
    });
    start();

    const auto completion = run(*request);

    EXPECT_EQ(membersOf("band"), std::vector<std::string>{"cleo"});
    const auto node = must(directory::Node::create("/"));
    const auto team = must(node->record(directory::type::groups, "team"));
    const std::string gid =
        team.attributes().at(directory::attribute::primaryGroupID).front().asString().value_or("");
    EXPECT_NE(gid, "20") << "a clash with staff keeps its id";
    EXPECT_GE(std::stoi(gid), 100);
    EXPECT_EQ(membersOf("team"), std::vector<std::string>{"cleo"});
}

TEST_F(AccountSteps, AMemberWhoseUUIDWasTakenJoinsAsTheAccountWrittenForHer) {
    const std::string oldUUID = uuid::generate();
    const std::string newUUID = uuid::generate();
    must(SampleComputers::oldBuilder().addAccount(
        {.shortName = "cleo", .fullName = "Cleo Dahl", .uid = 504, .uuid = oldUUID}));
    must(SampleComputers::oldBuilder().addGroup("team", 700, {"cleo"}));
    // The target's own dave holds the old UUID; cleo's account got a new one.
    must(SampleComputers::newBuilder().addAccount(
        {.shortName = "dave", .fullName = "Dave", .uid = 505, .uuid = oldUUID}));
    must(SampleComputers::newBuilder().addAccount(
        {.shortName = "cleo", .fullName = "Cleo Dahl", .uid = 504, .uuid = newUUID}));
    const auto request = newRequest();
    request->copiesUsers.set(true);
    request->setUsersToTransfer({makeShared(
        PVUserEntry{.oldShortName = "cleo", .newShortName = "cleo", .newUUID = newUUID})});
    // As the accounts step saved its choices before it wrote cleo's account.
    request->updateProgress("PVMigrateUserAccountsStep",
                            [](Dictionary& record) { put(record, "savedAccountChoices", true); });
    start();

    run(*request);

    const auto node = must(directory::Node::create("/"));
    const auto team = must(node->record(directory::type::groups, "team"));
    const Array members = team.attributes().contains(directory::attribute::groupMembers)
                              ? team.attributes().at(directory::attribute::groupMembers)
                              : Array();
    EXPECT_EQ(members, Array{Value(newUUID)});
    EXPECT_EQ(membersOf("team"), std::vector<std::string>{"cleo"});
}

// The target's database is shared, and counts its openings: the step must close only its own.
TEST_F(AccountSteps, TheGroupsStepLeavesTheDatabaseOpenForWhoElseHasIt) {
    must(SampleComputers::oldBuilder().addGroup("team", 700));
    const auto request = newRequest();
    request->copiesUsers.set(true);
    const auto database = computers.newSystem()->defaultDatabase();
    ASSERT_TRUE(database->openDatabase());
    start();

    run(*request);

    EXPECT_EQ(database->state(), PVDBAccessState::Open);
    EXPECT_TRUE(
        database->entryExistsAtPath(PVDBAccess::recordPath(directory::type::groups, "team")));
    database->closeDatabase();
}

TEST_F(AccountSteps, AGroupThatCannotBeCreatedIsLoggedWithItsRecord) {
    must(SampleComputers::oldBuilder().addAccount({"cleo", "Cleo Dahl", 504}));
    must(SampleComputers::oldBuilder().addGroup("team", 700, {"cleo"}));
    // A damaged record that holds the name.
    putFile(Path(directory::nodeFolder) / "groups/team.plist", "damaged");
    const auto request = newRequest();
    request->copiesUsers.set(true);
    start();
    const LogCapture log;

    run(*request);

    EXPECT_TRUE(log.contains("Unable to create group (has 1 users): team {"));
    EXPECT_TRUE(log.contains(std::string(directory::attribute::primaryGroupID) + " = (700)"));
}

TEST_F(AccountSteps, TheGuestAccountIsSwitchedAsTheSourceHadIt) {
    const auto administration = std::make_shared<GuestSwitch>();
    AccountAdministration::replace(administration);
    const auto request = newRequest();
    request->guestWasOn.set(true);
    start(true);
    LogCapture log;
    run(*request);
    EXPECT_TRUE(administration->enabled.get());
    EXPECT_TRUE(log.contains("Guest Migration: Enabling Guest Account (Authorized)"));
    AccountAdministration::replace(nullptr);
}

TEST_F(AccountSteps, BeforeTheRestartOnlyThePasswordFileIsCarried) {
    must(SampleComputers::oldBuilder().addFile("/private/etc/kcpassword", "opaque", 0600));
    const auto request = newRequest();
    request->autoLoginUser.set("cleo");
    start();
    run(*request);
    EXPECT_TRUE(Preferences("com.quinvo.loginscreen").value("autoLoginUser").isNone());
    // The running system takes it at the next start-up, not while it runs.
    EXPECT_FALSE(files::isPresent("/private/etc/kcpassword"));
}

/// The accounts step alone, for a request that the idle engine holds, from the old sample
/// computer onto the new one, which is "/".
class SystemUsersOfTheStep : public AccountSteps {
protected:
    SystemUsersOfTheStep() {
        const auto held = newRequest();
        held->state.set(PVRequestState::Done);
        PVManager::sharedManager().submitMigrationRequest(*held);
        if (!eventually([&] {
                request = PVManager::currentRequest();
                return request && request->uuid.get() == held->uuid.get();
            }))
            throw std::runtime_error("The engine never took the request");
        PVManager::sharedManager().waitForRequestQueue();
        request->sourceSystem.set(computers.oldSystem());
        request->targetSystem.set(computers.newSystem());
        request->setProgress({{"savedAccountChoices", true}}, "PVMigrateUserAccountsStep");
        // As the engine's plan leaves it.
        request->uidgidTranslator()->setOverwriteUsernames({});
        step = std::make_shared<PVMigrateUserAccountsStep>(PVManager::sharedManager().engine());
    }

    /// A source whose directory is gone is asked again after pauses, which the clock skips.
    Result<void> processWhileTheClockRuns() {
        std::atomic<bool> done = false;
        Result<void> result;
        std::thread processing([&] {
            result = step->process();
            done = true;
        });
        const bool ended = advanceUntil([&] { return done.load(); }, 5s);
        processing.join();
        EXPECT_TRUE(ended);
        return result;
    }

    static bool hasAccount(const std::string& name) {
        return bool(must(directory::Node::create("/"))->record(directory::type::users, name));
    }

    std::shared_ptr<PVMigrationRequest> request;
    std::shared_ptr<PVMigrateUserAccountsStep> step;
};

// The engine runs the step again once its source is back: what ran while it was away read no
// accounts of it, and must not be passed over then as made.
TEST_F(SystemUsersOfTheStep, RoleAccountsThatRanWhileTheSourceWasAwayAreMadeOnceItIsBack) {
    must(must(directory::Node::create(SampleComputers::oldRoot()))
             ->createRecord(directory::type::users, "_svc",
                            {{directory::attribute::realName, {"A Service"}},
                             {directory::attribute::uniqueID, {"560"}},
                             {directory::attribute::primaryGroupID, {"560"}},
                             {directory::attribute::nfsHomeDirectory, {"/var/empty"}},
                             {directory::attribute::userShell, {"/usr/bin/false"}},
                             {directory::attribute::generatedUID, {uuid::generate()}}}));
    computers.unplugOld();
    EXPECT_OK(processWhileTheClockRuns());
    for (const char* marker :
         {"recreateAdminUsers", "migrateCustomUserImages", "migratedRoleUsers"})
        EXPECT_FALSE(step->hasProgressForKey(marker)) << marker;

    computers.plugOldIn();
    request->sourceSystem.set(computers.oldSystem());
    EXPECT_OK(step->process());
    EXPECT_TRUE(step->hasProgressForKey("migratedRoleUsers"));
    EXPECT_TRUE(hasAccount("_svc"));
}

// The master password of the legacy encrypted homes is copied once a migration, for the first user
// who has such a home: a copy that found no source must not count as that once.
TEST_F(SystemUsersOfTheStep, TheMasterPasswordOfEncryptedHomesArrivesOnceTheSourceIsBack) {
    must(SampleComputers::oldBuilder().addFile("/Library/Keychains/CryptwellMaster.keychain",
                                               "master"));
    directory::Record ben = must(must(directory::Node::create(SampleComputers::oldRoot()))
                                     ->record(directory::type::users, "ben"));
    must(ben.setValues(directory::attribute::homeDirectory,
                       {"<home_dir><url>file://localhost/Users/ben/ben.image</url>"
                        "<path></path></home_dir>"}));
    const auto source = computers.oldSystem();
    source->invalidateCachedData();
    const auto user = source->getUser("ben");
    ASSERT_TRUE(user->cryptwell());
    request->addUserToTransfer(*user);
    // As the engine's plan leaves it.
    request->usersToTransfer().front()->with([&](PVUserEntry& entry) { entry.resolveTo(user); });

    computers.unplugOld();
    (void)processWhileTheClockRuns();
    EXPECT_FALSE(step->hasProgressForKey("migratedCryptwellMasterPassword"));
    EXPECT_FALSE(files::isPresent("/Library/Keychains/CryptwellMaster.keychain"));

    computers.plugOldIn();
    request->sourceSystem.set(computers.oldSystem());
    (void)step->process();
    EXPECT_EQ(must(files::read("/Library/Keychains/CryptwellMaster.keychain")), "master");
    EXPECT_TRUE(step->hasProgressForKey("migratedCryptwellMasterPassword"));
}

// A user's record comes from the scan, but the group of the user's own name comes from the source
// as the record is written: one written while the source was away is written again once it is
// back, and its turn is not passed over then as ended. Nor is the account taken then for one of
// the target's own token holders, whom only the target's password could vouch for.
TEST_F(SystemUsersOfTheStep, AnAccountWrittenWhileTheSourceWasAwayIsWrittenAgainOnceItIsBack) {
    must(SampleComputers::oldBuilder().addGroup("anna", 501));
    const auto user = computers.oldSystem()->getUser("anna");
    request->addUserToTransfer(*user, {}, {},
                               {.newShortName = "anna",
                                .clearPassword = computers.oldComputer().account("anna").password});
    // As the engine's plan leaves it.
    request->usersToTransfer().front()->with([&](PVUserEntry& entry) { entry.resolveTo(user); });
    const auto turnsRecorded = [&] {
        std::vector<std::string> markers;
        for (const char* marker : {"migrateUserEntry", "migrateUserSettings"}) {
            if (!step->progressArrayForKey(marker).empty())
                markers.emplace_back(marker);
        }
        return markers;
    };

    computers.unplugOld();
    EXPECT_OK(processWhileTheClockRuns());
    EXPECT_THAT(turnsRecorded(), ::testing::IsEmpty());

    computers.plugOldIn();
    request->sourceSystem.set(computers.oldSystem());
    EXPECT_OK(step->process());
    EXPECT_EQ(turnsRecorded(),
              (std::vector<std::string>{"migrateUserEntry", "migrateUserSettings"}));
    const auto node = must(directory::Node::create("/"));
    EXPECT_TRUE(node->record(directory::type::groups, "anna"));
    EXPECT_EQ(node->hasSecureToken("anna"), true);
}

// Onto a volume the password file is copied at once, and a copy that fails says what failed.
TEST_F(SystemUsersOfTheStep, APasswordFileThatCannotBeCopiedIsLoggedWithTheCopysError) {
    putFile("/private/etc/kcpassword", "opaque", 0600);
    request->sourceSystem.set(computers.newSystem());
    request->targetSystem.set(computers.oldSystem());
    request->autoLoginUser.set("cleo");
    const std::string folder =
        must(files::hostPath(SampleComputers::oldRoot() / "private/etc")).bytes;
    ASSERT_EQ(::mount("none", folder.c_str(), "tmpfs", MS_RDONLY, ""), 0);
    const LogCapture log;

    const auto processed =
        std::make_shared<PVMigrateAutoLoginUserStep>(PVManager::sharedManager().engine())
            ->process();
    ::umount(folder.c_str());

    EXPECT_OK(processed);
    EXPECT_TRUE(log.contains(fmt::format("Error copying kcpassword file: Error Domain={}",
                                         PVCopyEngineNodeCopierErrorDomain)));
}

} // namespace
} // namespace portavo
