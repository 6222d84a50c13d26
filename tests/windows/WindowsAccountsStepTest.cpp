// The PC accounts step on the new sample computer, with its real directory database and homes.

#include "windows/WindowsStepRun.h"

#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Anchor.h"
#include "platform/system/Installation.h"
#include "windows/steps/PVWindowsMigrateUserAccountsStep.h"
#include "windows/steps/PVWindowsUtilities.h"

#include <sys/mount.h>

namespace portavo::test {
namespace {

using namespace ::testing;
namespace attribute = directory::attribute;

class WindowsAccountsStep : public WindowsStepRun {
protected:
    std::shared_ptr<PVWindowsMigrateUserAccountsStep> makeStep() {
        return std::make_shared<PVWindowsMigrateUserAccountsStep>(engine(), mapper);
    }
    static std::optional<directory::Record> account(const std::string& name) {
        auto record = must(directory::Node::create("/"))->record(directory::type::users, name);
        return record ? std::optional(std::move(*record)) : std::nullopt;
    }
    static std::vector<std::string> valuesOf(const std::string& name, std::string_view key) {
        const auto record = account(name);
        return record ? Value(record->values(key).value_or(Array())).strings()
                      : std::vector<std::string>();
    }
    static bool isAdministrator(const std::string& name) {
        const auto admin =
            must(must(directory::Node::create("/"))->record(directory::type::groups, "admin"));
        const auto members =
            Value(admin.values(attribute::groupMembership).value_or(Array())).strings();
        return std::ranges::find(members, name) != members.end();
    }
};

// A home handed to an earlier entry counts as taken, though nothing is there yet: "kim_1" must
// not get the home that "kim" was given because "/Users/kim" exists.
TEST_F(WindowsAccountsStep, GivesEveryEntryAHomeThatNoOtherEntryOrFolderHas) {
    must(files::createFolders("/Users/kim/"));
    hold({{{"Kim"}, "kim"}, {{"Kim One"}, "kim_1"}, {{"Lu"}, "lu"}});
    const auto step = makeStep();

    ASSERT_OK(step->prepare());
    EXPECT_EQ(entry(0).uniqueHome, Path("/Users/kim_1"));
    EXPECT_EQ(entry(1).uniqueHome, Path("/Users/kim_1_1"));
    EXPECT_EQ(entry(2).uniqueHome, Path("/Users/lu"));
    EXPECT_FALSE(files::isPresent("/Users/kim_1"));
    EXPECT_EQ(must(files::status(Path(PVWindowsMigrateUserAccountsStep::markerFilePath))).mode &
                  0777,
              0400u);
}

TEST_F(WindowsAccountsStep, MakesAdministratorsFirstWithTheirMarksHomesAndPolicies) {
    must(files::createFolders("/Users/ann/"));
    hold({{{"José", "José Ruiz", false, "S-1-5-21-1001"}, "jose"},
          {{"Ann", "Ann Berg", true, "S-1-5-21-1002"}, "ann"},
          {{"Tom", "Tom Nil", false, ""}, "tom"}});
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());
    EXPECT_THAT(step->warnings(), IsEmpty());

    const PVUserEntry jose = entry(0), ann = entry(1), tom = entry(2);
    ASSERT_TRUE(jose.finalUID && ann.finalUID && tom.finalUID);
    // The administrator was made first, though listed later.
    EXPECT_LT(*ann.finalUID, *jose.finalUID);
    EXPECT_THAT(valuesOf("ann", attribute::uniqueID), ElementsAre(std::to_string(*ann.finalUID)));
    EXPECT_TRUE(isAdministrator("ann"));
    EXPECT_FALSE(isAdministrator("jose"));

    // Ann's home got another name; the account, its files and the mapper all agree on it.
    EXPECT_THAT(valuesOf("ann", attribute::nfsHomeDirectory), ElementsAre("/Users/ann_1"));
    EXPECT_EQ(must(files::status("/Users/ann_1/")).owner.user, *ann.finalUID);
    EXPECT_EQ(mapper->pathForXMURLString("x-migration://user.Ann.documents/a.txt"),
              Path("/Users/ann_1/Documents/a.txt"));
    EXPECT_EQ(mapper->pathForXMURLString("x-migration://user.José.documents/a.txt"),
              Path("/Users/jose/Documents/a.txt"));

    // Only standard accounts must choose a new password.
    EXPECT_THAT(valuesOf("jose", attribute::passwordPolicy), Contains("newPasswordRequired=1"));
    EXPECT_THAT(valuesOf("ann", attribute::passwordPolicy), Not(Contains("newPasswordRequired=1")));

    // Tom has no SID, and so no mark. A later name of a record, as a cloud account adds, is not
    // the account's.
    auto annsRecord = account("ann");
    ASSERT_TRUE(annsRecord);
    ASSERT_OK(annsRecord->addValue(attribute::recordName, Value("ann@cloud.example")));
    const auto migrated = PVWindowsUtilities::migratedWindowsUsers();
    ASSERT_TRUE(migrated);
    EXPECT_THAT(*migrated,
                UnorderedElementsAre(Pair("S-1-5-21-1001", "jose"), Pair("S-1-5-21-1002", "ann")));

    ASSERT_TRUE(jose.importParameters);
    ASSERT_THAT(jose.importParameters->user, SizeIs(1));
    EXPECT_EQ(jose.importParameters->user[0]["attributes"]["sid"].asString(), "S-1-5-21-1001");
}

// After a suspension the engine repeats process(): the accounts made before are left alone.
TEST_F(WindowsAccountsStep, MakesNoAccountTwiceWhenProcessIsRepeated) {
    hold({{{"Ann", "Ann Berg", true, "S-1"}, "ann"}, {{"Bo", "Bo Li"}, "bo"}});
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());
    const auto uids = std::pair(entry(0).finalUID, entry(1).finalUID);

    ASSERT_OK(step->process());
    EXPECT_THAT(step->warnings(), IsEmpty());
    EXPECT_EQ(std::pair(entry(0).finalUID, entry(1).finalUID), uids);
    EXPECT_THAT(entry(0).importParameters->user, SizeIs(1));
}

// Promotion makes an administrator, as it does for the accounts of another computer.
TEST_F(WindowsAccountsStep, MakesAPromotedStandardUserAnAdministratorWithoutThePolicy) {
    hold({{{"Bo", "Bo Li"}, "bo"}});
    held->usersToTransfer()[0]->with(
        [](PVUserEntry& fields) { fields.shouldPromoteToAdmin = true; });
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());

    EXPECT_TRUE(isAdministrator("bo"));
    EXPECT_THAT(valuesOf("bo", attribute::passwordPolicy), Not(Contains("newPasswordRequired=1")));
}

// A token is granted only on the word of someone who could log in.
TEST_F(WindowsAccountsStep, GrantsNoTokenWhenTheAuthorizerCannotLogIn) {
    hold({{{"Bo", "Bo Li"}, "bo"}, {{"Cy", "Cy Ng"}, "cy"}});
    const auto step = makeStep();
    ASSERT_OK(step->prepare());

    held->secureTokenUser.set("nobody-here");
    held->secureTokenPassword.set("wrong");
    ASSERT_OK(step->process());
    const auto node = must(directory::Node::create("/"));
    EXPECT_FALSE(must(node->hasSecureToken("bo")));
    EXPECT_TRUE(account("cy"));
}

// With no authorizer's name the password must be a holder's: it vouches without a login.
TEST_F(WindowsAccountsStep, GrantsATokenWithoutAnAuthorizersNameOnlyForAHoldersPassword) {
    const std::string noraPassword = computers->newComputer().account("nora").password;
    must(must(directory::Node::openDefault())->grantSecureToken({"nora", noraPassword}));
    hold({{{"Bo", "Bo Li"}, "bo"}});
    held->secureTokenUser.set("");
    held->secureTokenPassword.set("wrong");
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->process());
    const auto node = must(directory::Node::create("/"));
    ASSERT_TRUE(account("bo"));
    EXPECT_FALSE(must(node->hasSecureToken("bo")));

    ASSERT_OK(step->createUserAccount(*pcUser({"Cy", "Cy Ng"}), "cy", "Cy Ng", "cy's", "",
                                      noraPassword, "/Users/cy", false));
    EXPECT_TRUE(must(node->hasSecureToken("cy")));
}

// A standard account that cannot be made to choose a new password is a fatal error, but it is
// made all the same; an administrator is not asked for the policy.
TEST_F(WindowsAccountsStep, FailsAStandardAccountWhosePasswordPolicyCannotBeSet) {
    const HostPath tools = computers->outside().folder("tools");
    const auto anchor = must(files::Anchor::create("/Tools/", tools));
    putFile("/Tools/credrule", "#!/bin/sh\nexit 1\n", 0755);
    installation::setExtraToolFolder(tools);
    hold({{{"Ann", "Ann Berg", true}, "ann"}, {{"Bo", "Bo Li"}, "bo"}});
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    const auto result = step->process();
    installation::setExtraToolFolder(std::nullopt);

    EXPECT_OK(result);
    ASSERT_THAT(step->warnings(), SizeIs(1));
    EXPECT_EQ(step->warnings()[0].code(), 3);
    EXPECT_EQ(step->warnings()[0].message(), "The account of Bo Li could not be transferred.");
    EXPECT_TRUE(entry(0).finalUID && entry(1).finalUID);
    EXPECT_TRUE(account("bo"));
}

// A daemon killed while it makes an account leaves a record that the next one must know for the
// run's own: the record holds the PC user's SID by the time anything else is done for it, here the
// password policy.
TEST_F(WindowsAccountsStep, AnAccountCarriesItsSIDFromItsMaking) {
    const HostPath tools = computers->outside().folder("tools");
    const auto anchor = must(files::Anchor::create("/Tools/", tools));
    const std::string records = (computers->newHostPath() / directory::nodeFolder.substr(1)).bytes;
    putFile("/Tools/credrule",
            fmt::format(
                "#!/bin/sh\ngrep -q S-1-5-21-1001 '{}users/'\"$2\".plist && touch '{}/marked'\n",
                records, tools.bytes),
            0755);
    installation::setExtraToolFolder(tools);
    hold({{{"Bo", "Bo Li", false, "S-1-5-21-1001"}, "bo"}});
    const auto step = makeStep();
    ASSERT_OK(step->prepare());
    const auto result = step->process();
    installation::setExtraToolFolder(std::nullopt);

    EXPECT_OK(result);
    EXPECT_THAT(step->warnings(), IsEmpty());
    EXPECT_TRUE(files::isPresent("/Tools/marked"));
}

TEST_F(WindowsAccountsStep, FailsAUserWithoutAShortNameAndGoesOnWithTheNext) {
    hold({{{"???", "Odd"}, ""}, {{"Bo", "Bo Li"}, "bo"}});
    held->usersToTransfer()[0]->with([](PVUserEntry& fields) { fields.shortName.reset(); });
    const auto step = makeStep();
    ASSERT_OK(step->prepare());

    // The answer is the last account's, and the failure stands among the warnings.
    ASSERT_OK(step->process());
    ASSERT_THAT(step->warnings(), SizeIs(1));
    EXPECT_EQ(step->warnings()[0].code(), 3);
    EXPECT_FALSE(entry(0).finalUID);
    EXPECT_TRUE(entry(1).finalUID);
}

// Every item is tried, a link keeps its mode, and a failure early in the walk is the answer:
// the read-only mount comes before the folder and files that follow it.
TEST_F(WindowsAccountsStep, SetsOwnersOnEveryItemAndFailsWithAnEarlyItemsFailure) {
    putFile("/Work/a/b/c.txt", "c");
    must(files::createLink("/Work/a/link", "b/c.txt"));
    must(files::createFolder("/Work/a/0ro"));
    const std::string mountPoint = must(files::hostPath("/Work/a/0ro")).bytes;
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", MS_RDONLY, ""), 0);

    const auto result = PVWindowsUtilities::setAttributesOnDirectory(
        "/Work/", true, {.permissions = 0750, .ownerID = 777, .groupOwnerName = "staff"});
    ::umount(mountPoint.c_str());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isPosix(EROFS)) << result.error().description();
    for (const char* item : {"/Work/", "/Work/a/", "/Work/a/b/c.txt", "/Work/a/link"}) {
        SCOPED_TRACE(item);
        const auto status = must(files::status(item));
        EXPECT_EQ(status.owner, (files::Owner{777, 20}));
        if (!status.isLink()) {
            EXPECT_EQ(status.mode & 0777, 0750u);
        }
    }

    // A group that does not exist fails at once.
    EXPECT_FALSE(PVWindowsUtilities::setAttributesOnDirectory("/Work/", true,
                                                              {.groupOwnerName = "nogroup"}));
}

} // namespace
} // namespace portavo::test
