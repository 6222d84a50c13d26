#include "paths/settings/RuleFixture.h"
#include "platform/base/Digest.h"
#include "platform/packages/Bundle.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "service/protocol/PVRequestEnums.h"
#include "utils/access/PVSystem_FileManager_DralOS.h"

#include <sys/mount.h>

namespace portavo::test {
namespace {

constexpr std::string_view ledger = "/Library/Preferences/org.example.Ledger.plist";

using RuleRun = RuleFixture;

TEST_F(RuleRun, AnItemInTheWayIsSetAsideAndTheSourcesTakesItsPlace) {
    putFile(ledger, "the new computer's own");
    rules().migrateWithRule(*copyRule(ledger));

    EXPECT_EQ(contentsOf(ledger), contentsOf(onOld(ledger)));
    EXPECT_EQ(contentsOf(setAside(ledger)), "the new computer's own");
}

TEST_F(RuleRun, NothingHappensWithoutASourceItemOrWhenTheTargetMustBeKept) {
    putFile(ledger, "kept");
    rules().migrateWithRule(*copyRule("/Library/Preferences/missing.plist"));
    rules().migrateWithRule(*copyRule(ledger, [](auto& rule) {
        rule.skipIfDestinationExists = true;
        rule.overwriteExistingPath = true;
    }));
    const auto checksum = must(crc32OfFile(onOld(ledger)));
    rules().migrateWithRule(*copyRule(ledger, [&](auto& rule) {
        rule.skipChecksums = {checksum};
        rule.overwriteExistingPath = true;
    }));
    // The old computer never changed the default that its system came with.
    putFile(onOld(Path(PVSystem_FileManager_DralOS::dataTemplateFolder) / Path(ledger).clamped()),
            contentsOf(onOld(ledger)));
    rules().migrateWithRule(
        *copyRule(ledger, [](auto& rule) { rule.overwriteExistingPath = true; }));

    EXPECT_EQ(contentsOf(ledger), "kept");
    EXPECT_FALSE(files::exists("/Library/Preferences/missing.plist"));
    EXPECT_FALSE(files::isPresent(PVQuarantineBasePath));
}

TEST_F(RuleRun, ARuleCopiesWhatAStepOrAnotherRuleHasCopiedAlready) {
    const auto request = holdRequest();
    putFile(ledger, "the new computer's own");
    // As if the settings grouping had copied it.
    request->copyCompletedForPath(onOld(ledger));
    request->copyCompletedForPath(ledger);
    const auto overwrite = copyRule(ledger, [](auto& rule) { rule.overwriteExistingPath = true; });

    rules().migrateWithRule(*overwrite);
    rules().migrateWithRule(*overwrite);
    EXPECT_EQ(contentsOf(ledger), contentsOf(onOld(ledger)));

    putFile(ledger, "changed again");
    rules().migrateWithRule(*copyRule(ledger));
    EXPECT_EQ(contentsOf(ledger), contentsOf(onOld(ledger)));
    EXPECT_EQ(contentsOf(setAside(ledger)), "changed again");

    // Nor does a rule's copy go on record, where it would keep a step from copying.
    const Path login = "/Library/Preferences/com.quinvo.loginscreen.plist";
    rules().migrateWithRule(*copyRule(login));
    EXPECT_EQ(contentsOf(login), contentsOf(onOld(login)));
    EXPECT_FALSE(request->copyWasCompletedForPath(onOld(login)));
    EXPECT_FALSE(request->copyWasCompletedForPath(login));
}

TEST_F(RuleRun, AnItemStaysWhenItsReplacementCannotBeMade) {
    const Path folder = "/Library/Preferences/Small/";
    const Path item = folder / "big.plist";
    putFile(onOld(item), std::string(256 << 10, 'x'));
    must(files::createFolders(folder));
    const HostPath place = must(files::hostPath(folder));
    ASSERT_EQ(::mount("tmpfs", place.bytes.c_str(), "tmpfs", 0, "size=64k"), 0);
    putFile(item, "the new computer's own");

    for (const bool overwrite : {true, false}) {
        rules().migrateWithRule(
            *copyRule(item, [&](auto& rule) { rule.overwriteExistingPath = overwrite; }));
        EXPECT_EQ(contentsOf(item), "the new computer's own") << "overwrite " << overwrite;
        EXPECT_THAT(must(files::list(folder)), testing::ElementsAre("big.plist"));
    }
    EXPECT_FALSE(files::isPresent(setAside(item)));
    ::umount2(place.bytes.c_str(), MNT_DETACH);
}

TEST_F(RuleRun, ADeferredCopyLeavesTheExistingItemForTheInstallToReplace) {
    const auto request = holdRequest();
    putFile(ledger, "the new computer's own");
    const auto rule = copyRule(ledger, [](auto& rule) {
        rule.overwriteExistingPath = true;
        rule.deferredCopy = true;
    });

    environment::set("__OSINSTALL_ENVIRONMENT", "1");
    const LogCapture log;
    rules().migrateWithRule(*rule);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    EXPECT_TRUE(eventually([&] { return log.contains("Failed to defer copy"); }));

    environment::set("__OSINSTALL_ENVIRONMENT", std::nullopt);
    rules().migrateWithRule(*rule);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    const auto staging = PVManager::sharedManager().deferredInstallManager();
    ASSERT_TRUE(staging);
    EXPECT_EQ(contentsOf(staging->rootPath() / ledger), contentsOf(onOld(ledger)));

    rule->overwriteExistingPath = false;
    rules().migrateWithRule(*rule);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    EXPECT_EQ(contentsOf(setAside(ledger)), "the new computer's own");
}

TEST_F(RuleRun, ARuleRunsOnlyOnItsSideOfTheRestart) {
    const auto request = holdRequest();
    const auto before = copyRule(ledger);
    const auto after = copyRule(ledger, [](auto& rule) {
        rule.runsAfterRestart = true;
        rule.overwriteExistingPath = true;
    });
    putFile(ledger, "the new computer's own");

    rules().migrateWithRule(*after);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    request->state.set(PVRequestState::PostReboot);
    rules().migrateWithRule(*before);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    rules().migrateWithRule(*after);
    EXPECT_EQ(contentsOf(ledger), contentsOf(onOld(ledger)));
}

TEST_F(RuleRun, ADisabledItemGoesAmongTheRelocatedOnesAndAnOlderBundleStaysBehind) {
    putFile(ledger, "the new computer's own");
    rules().migrateWithRule(
        *copyRule(ledger, [](auto& rule) { rule.disableMigratedVersion = true; }));
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    EXPECT_EQ(contentsOf(Path(PVQuarantineBasePath) / "Configuration" / ledger),
              contentsOf(onOld(ledger)));

    const Path sketchpad = "/Applications/Sketchpad.app/";
    auto bundleRule = [&](std::string least) {
        return copyRule(sketchpad, [least](auto& rule) { rule.skipIfOlderThan = least; });
    };
    must(packages::Bundle::create(sketchpad, {.version = {.shortVersionString = "3.3"}}));
    rules().migrateWithRule(*bundleRule("4.0"));
    rules().migrateWithRule(*bundleRule("3.0"));
    EXPECT_EQ(packages::Bundle::open(sketchpad)->version().shortVersionString, "3.3");

    must(files::remove(sketchpad));
    must(packages::Bundle::create(sketchpad, {.version = {.shortVersionString = "3.1"}}));
    rules().migrateWithRule(*bundleRule("3.0"));
    EXPECT_EQ(packages::Bundle::open(sketchpad)->version().shortVersionString, "3.2");
}

TEST_F(RuleRun, ARuleThatChangesNothingStillSaysWhatItWouldDo) {
    putFile(ledger, "kept");
    rules().setDoNotModifyTarget(true);
    const LogCapture log;
    rules().migrateWithRule(*copyRule(ledger));
    rules().executeToolAtPath("/usr/libexec/settings-tool", {"$DSTROOT"}, std::nullopt);

    EXPECT_TRUE(eventually([&] {
        return log.contains("ConfMig. Copy (move aside existing as ~orig) " +
                            std::string(ledger)) &&
               log.contains("Running tool /usr/libexec/settings-tool with arguments");
    }));
    EXPECT_EQ(contentsOf(ledger), "kept");
    EXPECT_FALSE(files::isPresent(PVQuarantineBasePath));
}

TEST_F(RuleRun, AToolRuleRunsWithTheSystemsAsTheHostSeesThem) {
    must(files::createFolders("/tools"));
    putFile("/tools/settings-tool",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$COPYPATH\" > \"$DSTROOT/tool-output\"\n", 0755);
    installation::setExtraToolFolder(must(files::hostPath("/tools")));

    auto rule = std::make_shared<PVConfMigratorRule>();
    rule->actionType = PVConfMigratorRuleActionType::ExecuteTool;
    rule->toolPath = Path("/usr/libexec/settings-tool");
    rule->path = Path("/Library/Preferences/org.example.tool.plist");
    rule->toolArguments = {"$DSTROOT/Library", "plain", 3};
    rules().migrateWithRule(*rule);

    const std::string root = must(files::hostPath("/")).bytes;
    const std::string slash = root.ends_with('/') ? "" : "/";
    EXPECT_EQ(contentsOf("/tool-output"), root + slash +
                                              "Library\nplain\n3\n"
                                              "/Library/Preferences/org.example.tool.plist\n");
}

TEST(RuleSubstitution, OnePassTakesTheLongestNameAndNeverSearchesWhatItPutIn) {
    const Dictionary environment{
        {"DSTROOT", "/target"}, {"SRC", "short"}, {"SRCROOT", "/source"}, {"NAME", "$DSTROOT"}};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"$DSTROOT/Library", "/target/Library"},
        {"no dollar sign", "no dollar sign"},
        {"$SRCROOT and $SRCX", "/source and shortX"},
        {"$NAME/x", "$DSTROOT/x"},
        {"$UNKNOWN $", "$UNKNOWN $"},
        {"$$DSTROOT", "$/target"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(
            PVConfMigrator::stringBySubstitutingEnvironmentVariablesInString(text, environment),
            expected);
}

} // namespace
} // namespace portavo::test
