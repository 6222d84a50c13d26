/*
 * Checks how PVConfMigrator gathers its named groups of settings rules and carries them out. Some
 * tests write rule archives, point the migrator at them with setRuleArchivesForTesting and only
 * then ask for rules, so the merged dictionary reflects those files. Other tests set no archives
 * and look at the rules the migrator has without them. The last test follows the rules made for
 * legacy servers, from the type of the source system to the rule for one folder.
 */
#include "engine/progress/PVEngineProgress.h"
#include "paths/settings/RuleFixture.h"
#include "platform/base/Exception.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/DeferredInstallManager.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view ledger = "/Library/Preferences/org.example.Ledger.plist";

// The path is what tells these rules apart later, when pathsOf turns a group back into text.
std::shared_ptr<PVConfMigratorRule> keepRule(const Path& path) {
    auto rule = std::make_shared<PVConfMigratorRule>();
    rule->actionType = PVConfMigratorRuleActionType::Keep;
    rule->path = path;
    return rule;
}

// The root of the archive maps each group name to an array of encoded rules. A group with no rules
// is still written, as a name with an empty array, which the merging test depends on.
void writeRules(
    const Path& file,
    const std::map<std::string, std::vector<std::shared_ptr<PVConfMigratorRule>>>& groups) {
    Dictionary root;
    for (const auto& [name, rules] : groups) {
        Array archived;
        for (const auto& rule : rules)
            archived.push_back(rule->encode());
        root.emplace(name, std::move(archived));
    }
    must(archive::write(file, Value(std::move(root))));
}

// A rule without a path gives an empty text instead of being skipped, so the result has one entry
// for each rule, in the same order.
std::vector<std::string> pathsOf(const PVConfMigrator::Rules& rules) {
    std::vector<std::string> paths;
    for (const auto& rule : rules)
        paths.push_back(rule->path ? rule->path->string() : "");
    return paths;
}

using RuleSet = RuleFixture;

// Rules from the internal archive go after those of the main one: "General" holds /a and /b, then
// gains /c. "Extra" is only in the internal archive and becomes a group of its own.
TEST_F(RuleSet, TheInternalDataAddsToTheMainGroupsButAnEmptyGroupChangesNothing) {
    writeRules("/main.plist", {{"General", {keepRule("/a"), keepRule("/b")}}, {"Time", {}}});
    writeRules("/internal.plist",
               {{"General", {keepRule("/c")}}, {"Time", {}}, {"Extra", {keepRule("/d")}}});
    PVConfMigrator::setRuleArchivesForTesting("/main.plist", "/internal.plist");

    const auto& groups = PVConfMigrator::confMigratorDictionary();
    EXPECT_THAT(pathsOf(groups.at("General")), ElementsAre("/a", "/b", "/c"));
    EXPECT_THAT(groups.at("Time"), IsEmpty());
    EXPECT_THAT(pathsOf(groups.at("Extra")), ElementsAre("/d"));
}

TEST_F(RuleSet, ADamagedMainArchiveFailsEveryUseEvenWithASoundInternalOne) {
    // The text ends before its dictionary is closed, so it cannot be read as a property list.
    putFile("/main.plist", "<plist><dict><key>General</key>");
    writeRules("/internal.plist", {{"General", {keepRule("/c")}}});
    PVConfMigrator::setRuleArchivesForTesting("/main.plist", "/internal.plist");

    // The second attempt shows that the first failure is not remembered as an empty but valid set
    // of rules.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            rules().allApplicableRules(PVRequestType::Traditional);
            ADD_FAILURE() << "No exception";
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.name(), "MissingConfMigratorData");
            EXPECT_EQ(exception.reason(), "ConfMigrator data failed to load!.");
        }
    }
}

TEST_F(RuleSet, ANetworkGroupInAMigrationDefersItsRulesForGood) {
    const auto copy = copyRule(ledger);
    // Its context ties this rule to an OS install, so the migration below has to pass it over.
    const auto limited = copyRule("/Library/Preferences/other.plist", [](auto& rule) {
        rule.context = PVConfMigratorRuleContext::OSInstall;
    });
    writeRules("/main.plist", {{"Network", {copy, limited}}, {"General", {}}});
    PVConfMigrator::setRuleArchivesForTesting("/main.plist", "/none.plist");
    const auto request = holdRequest();
    // The target gets its own file at the path to be copied, so a copy made straight into place
    // would change the contents checked below.
    putFile(ledger, "the new computer's own");
    auto& progress = PVEngineProgress::sharedEngineProgress();
    progress.registerNewPhase({.identifier = PVEngineProgressPhaseNameSystemConfig,
                               .phaseTimeType = PVEngineProgressPhaseTimeType::Timed,
                               .totalItems = 2,
                               .expectedTime = 300s});
    progress.registerNewPhase({.identifier = "Elsewhere"});

    rules().migrateAllSettingsWithGroupName(PVCONF_MIG_SECTION_NETWORK);
    const auto phase = progress.phase();
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->identifier, PVEngineProgressPhaseNameSystemConfig);
    // A finished item may sit in either counter, so the sum is checked. It is 1 and not 2, because
    // the rule that does not apply is not counted.
    EXPECT_EQ(phase->completedItems + phase->completedItemsSinceLastUpdate, 1u);
    // The rules are read from the shared dictionary, in the order they were archived: 0 is the
    // plain copy, 1 the limited one. The mark found there outlasts the call that set it.
    const auto& network = PVConfMigrator::confMigratorDictionary().at("Network");
    EXPECT_TRUE(network[0]->deferredCopy);
    // Not applicable, so never run nor marked.
    EXPECT_FALSE(network[1]->deferredCopy);
    EXPECT_EQ(contentsOf(ledger), "the new computer's own");
    const auto staging = PVManager::sharedManager().deferredInstallManager();
    ASSERT_TRUE(staging);
    EXPECT_EQ(contentsOf(staging->rootPath() / ledger), contentsOf(onOld(ledger)));

    // Leaving the phase first makes the next check meaningful: even a group name that no archive
    // holds brings the system configuration phase back.
    progress.enterPhase("Elsewhere");
    rules().migrateAllSettingsWithGroupName("Nonexistent");
    EXPECT_EQ(progress.phase().value_or(PVEngineProgressPhase{}).identifier,
              PVEngineProgressPhaseNameSystemConfig);
}

TEST_F(RuleSet, TheInstalledRulesStageTheGlobalPreferencesAndKeepWhatStepsWriteThemselves) {
    const auto groups = rules().allApplicableRules(PVRequestType::Traditional);
    for (std::string_view group : {"General", "Time", "Network", "NetServices", "Applications",
                                   "MigrationOnly", "OSInstallOnly"})
        EXPECT_TRUE(groups.contains(group)) << group;

    const Path global = "/Library/Preferences/.GlobalPreferences.plist";
    for (const auto& rule : groups.at("General"))
        rules().migrateWithRule(*rule);
    EXPECT_EQ(contentsOf("/Library/Preferences/.GlobalPreferences_migration.plist"),
              contentsOf(onOld(global)));

    // These three paths belong to no grouping, while the ledger file, an ordinary preference file,
    // falls under Settings. That contrast shows the empty results are not simply what every path
    // gets.
    for (const Path& path :
         {Path("/private/etc/localtime"),
          Path("/Library/Preferences/SystemConfiguration/preferences.plist"), global})
        EXPECT_THAT(groupingsOf(path, *m_pather), IsEmpty()) << path.string();
    EXPECT_THAT(groupingsOf(ledger, *m_pather), ElementsAre(PVPathGrouping::Settings));
}

using LegacyServerRules = PatherFixture;

TEST_F(LegacyServerRules, AreMadeOnceAndOnlyForWhatTheRuleDataLeavesOutOfReach) {
    putFile(onOld("/Library/Server/Web/index.html"));
    const auto client = makePather();
    // An optional equals a list only if it has a value, so a client source gives a list that is
    // present and empty.
    EXPECT_EQ(client->confMigrator().synthesizedLegacyServerRules(), PVConfMigrator::Rules());

    // The type is changed before a second pather is made, since the first was made while the
    // source still counted as a client.
    computers.oldSystem()->setMigrationServerType(PVMigrationServerType::Legacy);
    const auto pather = makePather();
    const auto synthesized = pather->confMigrator().synthesizedLegacyServerRules();
    ASSERT_TRUE(synthesized);
    // The rule data names no legacy-server place inside a folder that is not searched.
    EXPECT_THAT(*synthesized, IsEmpty());
    EXPECT_EQ(pather->confMigrator().synthesizeLegacyServerRulesFromPather(*pather), *synthesized);

    // Web and Mail lie inside both /Library/Server/ and /Library/ yet get one rule each, and the
    // site under /Users/ lies in none of the folders and gets none. The rules come back in path
    // order, Mail before Web. The alternate destination is /Library/Server/Previous followed by
    // the whole original path.
    const auto rules = PVConfMigrator::synthesizeLegacyServerRules(
        {"/Library/Server/Web/", "/Library/Server/Mail/", "/Users/Shared/Site/"},
        {"/Library/Server/", "/Library/", "/Volumes/"});
    ASSERT_THAT(pathsOf(rules), ElementsAre("/Library/Server/Mail/", "/Library/Server/Web/"));
    EXPECT_EQ(rules[1]->alternateDestination, "/Library/Server/Previous/Library/Server/Web/");
    EXPECT_EQ(rules[1]->actionType, PVConfMigratorRuleActionType::Copy);
}

} // namespace
} // namespace portavo::test
