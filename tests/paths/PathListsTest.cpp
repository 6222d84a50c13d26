#include "paths/settings/RuleFixture.h"
#include "platform/base/values/PropertyList.h"

namespace portavo::test {
namespace {

using Action = PVConfMigratorRuleActionType;

std::shared_ptr<PVConfMigratorRule> rule(Action action, const Path& path) {
    auto made = std::make_shared<PVConfMigratorRule>();
    made->actionType = action;
    made->path = path;
    if (action == Action::ExecuteTool)
        made->toolPath = "/usr/bin/true";
    return made;
}

TEST(PathLists, AFolderCoversItsContentsButTheRootIsNoParent) {
    const std::pair<Path, PathSet> parents[] = {
        {"/", {"/"}},
        {"/Applications/Ledger.app/", {"/Applications/Ledger.app/", "/Applications/"}},
        {"/Library/Fonts/../Fonts/a", {"/Library/Fonts/a", "/Library/Fonts/", "/Library/"}},
    };
    for (const auto& [path, expected] : parents)
        EXPECT_EQ(PVPaths::pathAndAllParents(path), expected) << path.string();

    const PathSet& exceptions = PVPaths::platformBinaryExceptions();
    EXPECT_TRUE(
        PVPaths::isPathContainedInPathList("/System/Library/Speech/Voices/A.bundle/", exceptions));
    EXPECT_FALSE(
        PVPaths::isPathContainedInPathList("/System/Library/SpeechX/A.bundle/", exceptions));
    EXPECT_FALSE(PVPaths::isPathContainedInPathList("/a", {"/"}));
}

using RuleClaims = RuleFixture;

TEST_F(RuleClaims, OnlyTheGroupsOfTheRequestsKindClaimPaths) {
    auto overwrite = rule(Action::Copy, "/overwritten");
    overwrite->overwriteExistingPath = true;
    Dictionary groups;
    const auto add = [&](const std::string& group,
                         const std::vector<std::shared_ptr<PVConfMigratorRule>>& rules) {
        Array archived;
        for (const auto& member : rules)
            archived.push_back(member->encode());
        groups.emplace(group, std::move(archived));
    };
    add("General", {rule(Action::Copy, "/plain"), overwrite, rule(Action::ExecuteTool, "/tool"),
                    rule(Action::SearchUserData, "/Library/Mine/")});
    add("MigrationOnly", {rule(Action::Kill, "/migration")});
    add("OSInstallOnly", {rule(Action::Keep, "/install")});
    add("SoftwareUpdateOnly", {rule(Action::Keep, "/update")});
    add("extraPathsToReap", {rule(Action::Kill, "/reaped")});
    add("OSInstallDontReap", {rule(Action::Keep, "/unreaped")});
    must(archive::write("/main.plist", Value(std::move(groups))));
    PVConfMigrator::setRuleArchivesForTesting("/main.plist", "/none.plist");

    // A copy that only fills a gap shields nothing, so what it names is still walked.
    const std::map<PVRequestType, PathSet> claimed{
        {PVRequestType::Traditional, {"/overwritten", "/tool", "/migration"}},
        {PVRequestType::OSUpgrade, {"/overwritten", "/tool", "/install"}},
        {PVRequestType::SoftwareUpdate, {"/overwritten", "/tool", "/update"}},
    };
    for (const auto& [type, paths] : claimed) {
        const auto pather = makePather(type);
        EXPECT_EQ(pather->allConfMigratorClaimedPaths(), paths) << int(type);
        EXPECT_EQ(pather->allConfMigratorUserPaths(), PathSet{"/Library/Mine/"});
    }
}

TEST_F(RuleClaims, WhatTheRulesKeepIsNeverReaped) {
    Array general{rule(Action::Keep, "/bin/")->encode()};
    must(archive::write("/main.plist", Value(Dictionary{{"General", Value(std::move(general))}})));
    PVConfMigrator::setRuleArchivesForTesting("/main.plist", "/none.plist");

    const PathSet reaped = makePather(PVRequestType::OSUpgrade)->coalescedReaperPaths();
    EXPECT_FALSE(holdsPathAtOrBelow(reaped, "/bin/"));
    EXPECT_TRUE(reaped.contains("/private/var/vm/"));
}

} // namespace
} // namespace portavo::test
