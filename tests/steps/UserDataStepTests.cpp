#include "steps/StepRun.h"

#include "accounts/PVUser.h"
#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineCopier.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "rig/sample/Builder.h"
#include "sources/PVSystem_Daemon.h"
#include "steps/PVMigrateUserDataStep.h"

namespace portavo::test {
namespace {

using namespace ::testing;
using UserDataRun = StepRun;

class UserData : public StepRun {
protected:
    std::shared_ptr<PVMigrationRequest> withUsers(const std::vector<PVUserEntry>& entries) {
        auto request = newRequest();
        request->copiesUsers.set(true);
        request->copiesHomeDirectories.set(true);
        const auto source = computers->oldSystem();
        for (const PVUserEntry& entry : entries)
            request->addUserToTransfer(*source->getUser(entry.oldShortName), {},
                                       entry.nonConflictingShortName, entry);
        return request;
    }
    /// Held by the engine as done, with the users found on the source as a run finds them.
    std::shared_ptr<PVMigrationRequest> heldWithUsers(const std::vector<std::string>& names) {
        std::vector<PVUserEntry> entries;
        for (const std::string& name : names)
            entries.push_back({.oldShortName = name});
        const auto request = hold(*withUsers(entries));
        for (const PVSharedUserEntry& entry : request->usersToTransfer())
            entry->with(
                [&](PVUserEntry& fields) { fields.userObject = oldUser(fields.oldShortName); });
        return request;
    }
    std::shared_ptr<PVUser> oldUser(const std::string& name) {
        return computers->oldSystem()->getUser(name);
    }
    static std::vector<std::optional<Path>> homesOnDisk() {
        const auto request = must(PVMigrationRequest::decode(must(archive::read(
            Path(PVMigrationInFlightLocation), PVMigrationRequest::archiveClasses()))));
        std::vector<std::optional<Path>> homes;
        for (const PVUserEntry& entry : request->userEntries())
            homes.push_back(entry.homeDir);
        return homes;
    }
};

TEST_F(UserData, StagesEachHomeAndRecordsWhereItGoes) {
    const Completion outcome = run(*withUsers({{.oldShortName = "anna"}, {.oldShortName = "ben"}}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(homesOnDisk(), ElementsAre(Path("/Users/anna/"), Path("/Users/ben/")));
    for (const std::string name : {"anna", "ben"}) {
        const Path home = Path("/Users") / name;
        EXPECT_EQ(contentsOf(staged() / home / "Documents/Letter.txt"),
                  contentsOf(SampleComputers::oldRoot() / home / "Documents/Letter.txt"));
    }
}

// An existing folder that is nobody's replaced home is never copied onto, and neither is the
// place that an earlier user of the same run takes.
TEST_F(UserData, GivesEachHomeAFolderOfItsOwn) {
    putFile("/Users/anna/Documents/Kept.txt", "nora's");
    oldUser("ben")->setShortNameForImport("anna_1");

    const Completion outcome = run(*withUsers({{.oldShortName = "anna"}, {.oldShortName = "ben"}}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(homesOnDisk(), ElementsAre(Path("/Users/anna_1/"), Path("/Users/anna_1_1/")));
    EXPECT_EQ(contentsOf("/Users/anna/Documents/Kept.txt"), "nora's");
    EXPECT_THAT(contentsOf(staged() / "Users/anna_1/Documents/Letter.txt"), HasSubstr("Anna"));
    EXPECT_THAT(contentsOf(staged() / "Users/anna_1_1/Documents/Letter.txt"), HasSubstr("Ben"));
}

// A cancelled run leaves the accounts that it made, whose homes it had only staged: such a home
// is that account's all the same, though nothing stands there yet.
TEST_F(UserData, GivesNoHomeThatAnAccountOfTheTargetRecordsThoughNothingIsThere) {
    must(sample::Builder("/").addAccount({"anna", "Anna Lindqvist", 510}));
    must(files::remove("/Users/anna/"));

    const Completion outcome = run(*withUsers({{.oldShortName = "anna"}}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(homesOnDisk(), ElementsAre(Path("/Users/anna_1/")));
}

// The manager asks for the places before prepare() has written them, and must be told the same.
TEST_F(UserData, TellsTheManagerThePlacesThatPrepareWillTake) {
    putFile("/Users/anna/Documents/Kept.txt", "nora's");
    oldUser("ben")->setShortNameForImport("anna_1");
    const auto request = heldWithUsers({"anna", "ben"});
    const auto step = PVMigrateUserDataStep::create(manager().engine());

    std::vector<std::optional<Path>> told;
    for (const PVUserEntry& entry : request->userEntries())
        told.push_back(step->relativeDestinationUserHomeForUserDict(entry));

    EXPECT_THAT(told, ElementsAre(Path("/Users/anna_1/"), Path("/Users/anna_1_1/")));
}

// The engine may prepare a step twice, and a suspension between the two has cancelled the copy
// engine, which takes no copiers while it is so.
TEST_F(UserData, PreparesTheSameCopiesAgainAfterASuspension) {
    heldWithUsers({"anna", "ben"});
    const auto step = PVMigrateUserDataStep::create(manager().engine());
    ASSERT_OK(step->prepare());
    ASSERT_EQ(step->fileCopyEngine()->numberOfCopiers(), 2u);

    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "again");
        if (suspended)
            step->fileCopyEngine()->cancel();
        ASSERT_OK(step->prepare());
        EXPECT_EQ(step->fileCopyEngine()->numberOfCopiers(), 2u);
        EXPECT_EQ(step->fileCopyEngine()->state(), PVCopyEngineState::Idle);
    }
}

class UnsafeName : public UserData, public WithParamInterface<std::string> {};

TEST_P(UnsafeName, GetsNoHome) {
    oldUser("ben")->setShortNameForImport(GetParam());
    const LogCapture log;

    const Completion outcome = run(*withUsers({{.oldShortName = "ben"}}));

    EXPECT_TRUE(log.contains("Failed to get destination for user ben"));

    EXPECT_THAT(
        messageTexts(outcome.messages),
        Contains(localized("USERINFO_COPYING_USER_DATA_FAILED", oldUser("ben")->fullName())));
    EXPECT_THAT(homesOnDisk(), ElementsAre(std::nullopt));
    EXPECT_FALSE(files::isPresent(staged() / "Library/Tools"));
    EXPECT_FALSE(files::isPresent("/Library/Tools"));
}

INSTANTIATE_TEST_SUITE_P(UserData, UnsafeName, Values("../Library/Tools", "..", ".", "a/b"));

// The accounts step has not written anna's account, so nora keeps her home and anna's is not
// copied onto it.
TEST_F(UserData, LeavesTheHomeOfAnAccountThatWasNotReplaced) {
    // A plan without the accounts step stands for one whose merge of anna failed.
    struct WithoutAccounts : PVMigrationStepFactory {
        std::shared_ptr<PVMigrationEngineStep>
        makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) override {
            return kind == PVStepKind::UserAccounts
                       ? nullptr
                       : PVMigrationStepFactory::makeStep(kind, engine);
        }
    };
    PVMigrationStepFactory::replace(std::make_shared<WithoutAccounts>());
    putFile("/Users/nora/Documents/Mine.txt", "nora's");
    const auto anna = oldUser("anna");
    anna->setAllowOverwriteOfConflictedShortName(true);
    anna->setShouldOverwriteConflictedShortName(true);

    const Completion outcome = run(*withUsers(
        {{.oldShortName = "anna", .replacePrevious = true, .nonConflictingShortName = "nora"}}));

    EXPECT_EQ(contentsOf("/Users/nora/Documents/Mine.txt"), "nora's");
    EXPECT_THAT(
        messageTexts(outcome.messages),
        Contains(localized("USERINFO_COPYING_USER_DATA_FAILED", oldUser("anna")->fullName())));
    EXPECT_FALSE(files::isPresent(staged() / "Users"));
    const Dictionary record =
        must(PVMigrationRequest::decode(must(archive::read(Path(PVMigrationInFlightLocation),
                                                           PVMigrationRequest::archiveClasses()))))
            ->progressForStep("PVMigrateUserDataStep");
    const Array replaced = lookUp(record, "replacedAccounts").array();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0]["name"].asString(), "nora");
    EXPECT_EQ(replaced[0]["home"].asPath(), Path("/Users/nora/"));
}

// A daemon killed after the accounts were merged finds the replaced record rewritten. The homes
// noted before the merge still count: anna's old home is hers to replace, not a folder to avoid.
TEST_F(UserData, WorksFromTheReplacedHomesNotedBeforeTheMerge) {
    putFile("/Users/anna/Documents/Old.txt", "old anna");
    const auto request = withUsers({{.oldShortName = "anna"}});
    request->setProgress({{"replacedAccounts", Array{Dictionary{{"name", "anna"},
                                                                {"uid", 501},
                                                                {"gid", 20},
                                                                {"home", Path("/Users/anna/")},
                                                                {"preserve", true},
                                                                {"replacedBy", "anna"}}}}},
                         "PVMigrateUserDataStep");
    request->setProgress({{"migrateUserEntry", Array{"anna"}}}, "PVMigrateUserAccountsStep");

    run(*request);

    EXPECT_THAT(homesOnDisk(), ElementsAre(Path("/Users/anna/")));
    EXPECT_THAT(contentsOf(staged() / "Users/anna/Documents/Letter.txt"), HasSubstr("Anna"));
}

// Choosing the computer's settings brings root along. The target's root keeps its home unless a
// root home from the source is on its way.
TEST_F(UserData, KeepsTheTargetsRootHomeWhenTheSourceHasNone) {
    must(files::remove(SampleComputers::oldRoot() / "private/var/root"));
    putFile("/private/var/root/.profile", "the new computer's");
    const auto request = withUsers({});
    request->copiesMachineSettings.set(true);
    request->setProgress({{"migrateUserEntry", Array{"root"}}}, "PVMigrateUserAccountsStep");
    const LogCapture log;

    run(*request);

    EXPECT_TRUE(log.contains("User Data Migration: 0 conflicted user homes to delete."));
    EXPECT_EQ(contentsOf("/private/var/root/.profile"), "the new computer's");
}

} // namespace
} // namespace portavo::test

namespace portavo::test {
namespace {

struct CopierFailure {
    std::optional<Error> error;
    PVMigrationClientError code;
};

class UserDataCopierFailure : public StepRun,
                              public ::testing::WithParamInterface<CopierFailure> {};

// Only a failure that the person can do something about, or a network archive's, is a warning.
TEST_P(UserDataCopierFailure, IsAWarningOnlyWhenRecoverable) {
    const auto step = PVMigrateUserDataStep::create({});
    PVCopyEngineCopier copier(step->fileCopyEngine());
    copier.errorString.set("Anna's files");

    step->copierFailed(copier, GetParam().error);

    ASSERT_TRUE(step->processError());
    EXPECT_EQ(step->processError()->code(), static_cast<std::int64_t>(GetParam().code));
    EXPECT_EQ(step->processError()->message(), "Anna's files");
    EXPECT_EQ(step->warnings().size(), 1u);
}

const Error recoverable =
    Error("PVCopyEngineErrorDomain", 105, "full").with("LocalizedRecoveryOptions", Array{"Retry"});

INSTANTIATE_TEST_SUITE_P(
    UserData, UserDataCopierFailure,
    ::testing::Values(CopierFailure{recoverable, PVMigrationClientError::GeneralWarning},
                      CopierFailure{Error("PVCopyEngineErrorDomain", 105, "full"),
                                    PVMigrationClientError::FatalError},
                      CopierFailure{Error("PVCopyEngineErrorDomain", 101,
                                          "PVNQarActionErrorDomain: QAR error 3"),
                                    PVMigrationClientError::GeneralWarning},
                      CopierFailure{Error("PVCopyEngineErrorDomain", 101, "broken"),
                                    PVMigrationClientError::FatalError},
                      CopierFailure{std::nullopt, PVMigrationClientError::FatalError}));

} // namespace
} // namespace portavo::test
