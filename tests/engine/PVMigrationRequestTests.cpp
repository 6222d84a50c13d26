#include "engine/request/PVMigrationRequest.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVQuarantineManager.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/text/Text.h"
#include "service/protocol/PVMigrationClientError.h"
#include "support/ListedSystem.h"
#include "support/SampleComputers.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using State = PVRequestState;
using testing::HasSubstr;
using testing::Not;

class MigrationRequest : public testing::Test {
protected:
    State advance() {
        request->advanceToNextState();
        return request->state.get();
    }

    /// Every secret contains "secret".
    void fillInChoices() {
        request->uuid.set("AAAAAAAA-0000-0000-0000-000000000000");
        request->originatingApplication.set(PVRequestOriginatingApplication::Ondra);
        request->copiesUsers.set(true);
        request->copiesPrinterSettings.set(true);
        request->activateCryptwell.set(true);
        request->addFileGroupingPath(PVPathGrouping::Printers);
        request->secureTokenUser.set("secret-admin");
        request->secureTokenPassword.set("secret-token");
        request->skyvaleBag.set(Dictionary{{"account", "secret-bag"}});
        request->setUsersToTransfer({makeShared({.oldShortName = "anna",
                                                 .newShortName = "anna2",
                                                 .excludedPaths = {{"Movies"}},
                                                 .replacePrevious = true,
                                                 .clearPassword = "secret-anna",
                                                 .homeDir = "/Users/anna\xff/",
                                                 .finalUID = 502,
                                                 .importParameters = {{{"secret-import"}, {}}}})});
    }

    static std::shared_ptr<PVMigrationRequest> unarchive(std::string_view file) {
        return must(PVMigrationRequest::decode(
            must(archive::decode(file, PVMigrationRequest::archiveClasses()))));
    }

    ScratchRoot root;
    std::shared_ptr<PVMigrationRequest> request = PVMigrationRequest::create();
};

TEST_F(MigrationRequest, EachWaitingStateNeedsARestartOfItsOwn) {
    request->secureTokenPassword.set("secret");
    EXPECT_EQ(advance(), State::Standard);
    EXPECT_EQ(advance(), State::AwaitingShove);
    EXPECT_EQ(advance(), State::AwaitingShove);
    ASSERT_OK(BootTime::renew());
    EXPECT_EQ(advance(), State::AwaitingReboot);
    EXPECT_EQ(advance(), State::AwaitingReboot);
    request->nudgeBootTime();
    EXPECT_EQ(advance(), State::PostReboot);
    EXPECT_TRUE(request->secureTokenPassword.get());
    EXPECT_EQ(advance(), State::Done);
    EXPECT_FALSE(request->secureTokenPassword.get());
}

TEST_F(MigrationRequest, AnUpgradeSkipsTheShoveAndAnUnknownTypeGoesNowhere) {
    request->type.set(PVRequestType{9});
    EXPECT_EQ(advance(), State::Unknown);

    request->setOsInstall(true);
    EXPECT_EQ(advance(), State::Standard);
    EXPECT_EQ(request->bootTime.get(), BootTime{});
    EXPECT_EQ(advance(), State::AwaitingReboot);
    EXPECT_EQ(advance(), State::AwaitingReboot);
    ASSERT_OK(BootTime::renew());
    EXPECT_EQ(advance(), State::PostReboot);
}

TEST_F(MigrationRequest, ARestartIsNoticedEvenIfTheClockWentBack) {
    const BootTime future{BootTime::current().seconds + 1000, 0};
    must(plist::write("/private/var/db/platform/BootTime.plist",
                      Dictionary{{"Seconds", future.seconds}}));
    request->nudgeBootTime();
    EXPECT_GT(must(BootTime::renew()), future);
    EXPECT_TRUE(request->didReboot());
}

TEST_F(MigrationRequest, OnlyARunBetweenLocalSystemsResumesAndACancelledOneNever) {
    const auto local = PVLongTermIdentifier::of(PVSystemClass::Plain, "local");
    const auto remote = PVLongTermIdentifier::of(PVSystemClass::Network, "remote");
    request->state.set(State::Standard);
    EXPECT_FALSE(request->resumable());
    request->sourceSystemLongTermIdentifier.set(local);
    EXPECT_TRUE(request->resumable());
    request->targetSystemLongTermIdentifier.set(remote);
    EXPECT_FALSE(request->resumable());
    request->state.set(State::AwaitingReboot);
    EXPECT_TRUE(request->resumable());

    request->secureTokenPassword.set("secret");
    request->cancel();
    EXPECT_EQ(advance(), State::Canceled);
    EXPECT_FALSE(request->resumable() || request->secureTokenPassword.get());
}

TEST_F(MigrationRequest, ACompletedFolderCoversItsContentsInEitherSpelling) {
    request->copyCompletedForPaths({"/Users/anna/", "/Applications/Chess.app"});
    for (const char* path : {"/Users/anna", "/Users/anna/a/b", "/Applications/Chess.app/"})
        EXPECT_TRUE(request->copyWasCompletedForPath(path)) << path;
    for (const char* path : {"/Users/", "/Users/annabel", "/", "", "anna/x"})
        EXPECT_FALSE(request->copyWasCompletedForPath(path)) << path;
}

TEST_F(MigrationRequest, AUserAddedTwiceKeepsTheLaterChoices) {
    PVUser user;
    user.setName("Anna");
    request->addUserToTransfer(user, {{"Movies"}});
    user.setName("anna");
    user.setShortNameForImport("bob");
    user.setAllowOverwriteOfConflictedShortName(true);
    user.setShouldOverwriteConflictedShortName(true);
    user.setShouldPreserveConflictedHomeDirectory(true);
    request->addUserToTransfer(user, {}, "bob", {.oldLongName = "Anna A."});

    const auto entries = request->userEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].newShortName, "bob");
    EXPECT_EQ(entries[0].oldLongName, "Anna A.");
    EXPECT_FALSE(entries[0].excludedPaths);

    ListedSystem withoutBob({{"anna", 501}});
    EXPECT_TRUE(request->usersToReplaceOnDestinationSystem(withoutBob).empty());
    ListedSystem target({{"anna", 501}, {"bob", 502}});
    const auto replaced = request->usersToReplaceOnDestinationSystem(target);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0]->name(), "bob");
    EXPECT_TRUE(replaced[0]->shouldPreserveConflictedHomeDirectory());
}

TEST_F(MigrationRequest, ThePropertyDictionaryCarriesChoicesAndPasswordsButNoPastRun) {
    fillInChoices();
    const Dictionary choices = request->exportQPCDict();
    request->state.set(State::PostReboot);
    request->setProgress({{"done", true}}, "Step");

    const auto received = PVMigrationRequest::fromQPCDict(request->exportQPCDict());
    EXPECT_EQ(Value(received->exportQPCDict()), Value(choices));
    EXPECT_EQ(received->userEntries().at(0).clearPassword, "secret-anna");
    EXPECT_EQ(received->state.get(), State::Unknown);
    EXPECT_FALSE(received->shouldSave());

    const auto nonsense = PVMigrationRequest::fromQPCDict(
        Dictionary{{"usersToTransfer", Array{1, "x"}}, {"sourceSystem", 7}, {"type", "2"}});
    EXPECT_EQ(nonsense->type.get(), PVRequestType::Unknown);
    EXPECT_TRUE(nonsense->usersToTransfer().empty());
}

TEST_F(MigrationRequest, TheArchiveKeepsTheWholeRecordOfARun) {
    fillInChoices();
    advance();
    request->sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::of(PVSystemClass::Plain, PVPrimaryIdentifier(Path("/Volumes/Old/"))));
    request->copyCompletedForPath("/Users/caf\xe9/");
    request->setProgress({{"homes", Array{"anna", Path("/Users/anna/")}}}, "Step");
    request->addMessage(Error("Step", PVMigrationClientError::ShoveFailed, "It failed.")
                            .causedBy(Error::posix(ENOSPC)));
    request->overallMigrationInfo.set(PVMigrationInfo{90s, 3, 0.5});
    request->predeterminedUIDs.set(true);
    request->guestWasOn.set(true);
    request->sandboxPath.set("/Staging/");
    auto& quarantine = PVQuarantineManager::sharedManager();
    quarantine.setSeenReasons(PVQuarantineReason::Configuration);
    const std::string file = archive::encode(request->encode());
    quarantine.setSeenReasons(PVQuarantineReason::None);

    const auto resumed = unarchive(file);
    EXPECT_EQ(archive::encode(resumed->encode()), file);
    EXPECT_EQ(resumed->messages(), request->messages());
    EXPECT_EQ(resumed->stepProgress(), request->stepProgress());
    EXPECT_EQ(resumed->userEntries().at(0).homeDir, "/Users/anna\xff/");
    EXPECT_TRUE(resumed->copyWasCompletedForPath("/Users/caf\xe9/menu"));
    EXPECT_TRUE(resumed->hasFatalError.get() && resumed->resumable() && resumed->shouldSave());
    EXPECT_FALSE(resumed->didReboot());
    EXPECT_THAT(resumed->descriptionPostMigration(),
                HasSubstr("Duration : 00:01:30\nSize : 3.1 MB\nRate : 0.5 MB/second\n"));
}

TEST_F(MigrationRequest, SecretsStayOutOfFilesAndLogsYetComeBackInTheSameProcess) {
    fillInChoices();
    const std::string file = archive::encode(request->encode());
    for (const std::string& text :
         {file, request->description(), Value(request->dictionaryDescription()).description()})
        EXPECT_THAT(text, Not(HasSubstr("secret")));

    const auto same = unarchive(file);
    EXPECT_EQ(same->userEntries().at(0).clearPassword, "secret-anna");
    EXPECT_EQ(same->secureTokenPassword.get(), "secret-token");
    EXPECT_EQ(same->skyvaleBag.get(), request->skyvaleBag.get());

    const auto other = unarchive(text::replaceAll(file, "AAAAAAAA", "BBBBBBBB"));
    EXPECT_FALSE(other->userEntries().at(0).clearPassword || other->secureTokenPassword.get());

    request->cancel();
    EXPECT_FALSE(unarchive(archive::encode(request->encode()))->secureTokenPassword.get());
}

TEST_F(MigrationRequest, AnArchiveOfSomethingElseIsRefused) {
    const Value others[] = {Dictionary{}, Object{"PVUIDGIDTranslator", {}},
                            Object{"PVMigrationRequest", {{"uidgidTranslator", "none"}}}};
    for (const Value& other : others)
        EXPECT_FALSE(PVMigrationRequest::decode(other)) << other.description();
    EXPECT_OK(PVMigrationRequest::decode(Object{"PVMigrationRequest", {}}));
}

TEST(MigrationRequestFromAssistant, FindsItsSystemsAndTheAutoLoginUsersNewName) {
    SampleComputers computers;
    must(plist::write(computers.oldRoot() / "Library/Preferences/com.quinvo.loginscreen.plist",
                      Dictionary{{"autoLoginUser", "ben"}}));
    const auto order = PVMigrationRequest::create();
    order->sourceSystemLongTermIdentifier.set(computers.oldSystem()->longTermIdentifier());
    order->targetSystemLongTermIdentifier.set(computers.newSystem()->longTermIdentifier());
    order->setUsersToTransfer({makeShared({.oldShortName = "gone", .newShortName = "gone"}),
                               makeShared({.oldShortName = "anna", .newShortName = "anna"}),
                               makeShared({.oldShortName = "ben", .newShortName = "benjamin"})});

    const auto received = PVMigrationRequest::fromQPCDict(order->exportQPCDict());
    EXPECT_EQ(received->sourceSystem.get(), computers.oldSystem());
    EXPECT_EQ(received->autoLoginUser.get(), "benjamin");
    EXPECT_NO_THROW(received->uidgidTranslator()->sanityCheck());
}

} // namespace
} // namespace portavo::test
