/*
 * Runs real plug-in bundles through PVConfMigratorRule and checks which are loaded, how often, and
 * what happens when one is slow or throws. The fixture builds each bundle from one shared test
 * module, and the principal class named in its Info.plist decides how it behaves. Plug-ins report
 * back through marker files such as /plugin-ran, and failures are looked for in the log. The last
 * test covers PVGlobalPreferencesMigrator, which writes a staged property list into the global
 * preferences.
 */
#include "engine/manager/ManagerFixture.h"
#include "paths/settings/PVConfMigratorPlugin.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "paths/settings/PVGlobalPreferencesMigrator.h"
#include "platform/base/Preferences.h"
#include "platform/files/Anchor.h"
#include "platform/system/Installation.h"

namespace portavo::test {
namespace {

constexpr std::string_view pluginFolder = "/Library/Portavo/Plugins/";

class SettingsPlugin : public ManagerFixture {
protected:
    /// A bundle of the test module, root's and closed to others, whose principal class is `name`.
    static Path makeBundle(const std::string& name) {
        const auto module = installation::tool(Path("/portavo-test-plugins.so"));
        if (!module)
            throw std::runtime_error("The test plug-ins were not built.");
        // Anchoring the module's folder at /.tools/ gives files::copy a path to read it from. The
        // anchor stays in scope until the function returns, past that copy.
        const auto tools =
            must(files::Anchor::create("/.tools/", HostPath(Path(module->bytes).parent().string()),
                                       files::Anchor::Access::ReadOnly));
        const Path bundle = Path(pluginFolder) / (name + ".bundle/");
        must(files::createFolders(bundle / "Contents/Linux"));
        must(files::copy("/.tools/portavo-test-plugins.so", bundle / "Contents/Linux/code.so"));
        // The copy keeps the owner and mode of the build, which need not be root's.
        must(files::setOwner(bundle / "Contents/Linux/code.so", files::Owner{0, 0}));
        must(files::setMode(bundle / "Contents/Linux/code.so", 0755));
        // The class name is the bundle name with "Class" added, so "WritingPlugin" asks for
        // WritingPluginClass. A name with no matching class in the module still makes a complete
        // bundle, which the test of refused bundles uses.
        must(plist::write(
            bundle / "Contents/Info.plist",
            Dictionary{{"KFExecutable", "code.so"}, {"KFPrincipalClass", name + "Class"}}));
        return bundle;
    }

    // The bundle goes in toolPath, not in path.
    static std::shared_ptr<PVConfMigratorRule> pluginRule(const Path& bundle) {
        auto rule = std::make_shared<PVConfMigratorRule>();
        rule->actionType = PVConfMigratorRuleActionType::ExecutePlugin;
        rule->toolPath = bundle;
        return rule;
    }
};

TEST_F(SettingsPlugin, ASafeBundleIsLoadedOnceAndRunsAgainstTheTarget) {
    const Path bundle = makeBundle("WritingPlugin");
    const auto rule = pluginRule(bundle);
    EXPECT_EQ(rule->estimateTime(), 20s);
    const auto loaded = rule->plugin();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->className(), "WritingPluginClass");

    // No request has been held yet, so the plug-in writes "without".
    rule->executePlugin();
    EXPECT_EQ(contentsOf("/plugin-ran"), "without");
    // The same object comes back after the run, so a rule makes its plug-in once and keeps it.
    EXPECT_EQ(rule->plugin(), loaded);
    // A rule first loaded while the engine holds a request hands its plug-in that request.
    const auto request = holdRequest();
    // A new rule is needed here, because the first one keeps the plug-in it made without a
    // request.
    const auto later = pluginRule(bundle);
    later->executePlugin();
    EXPECT_EQ(later->plugin()->migrationRequest(), request);
    EXPECT_EQ(contentsOf("/plugin-ran"), "with a request");
    // A bundle that cannot be loaded adds no time to the estimate.
    EXPECT_EQ(pluginRule("/none.bundle/")->estimateTime(), 0s);
    // The action is looked at before the bundle: a copy rule gives 0s without even trying to load
    // what toolPath names.
    auto copy = pluginRule("/none.bundle/");
    copy->actionType = PVConfMigratorRuleActionType::Copy;
    EXPECT_EQ(copy->estimateTime(), 0s);
    EXPECT_FALSE(copy->attemptedPluginLoad());
}

// Each bundle fails for its own reason: an owner other than root, a class that is not a plug-in, a
// class that does not exist, a broken Info.plist, and a script in place of the code. The last
// three end in the same log message.
TEST_F(SettingsPlugin, AnUnsafeBundleOrOneThatIsNoPluginIsNeverLoaded) {
    const Path owned = makeBundle("WritingPlugin");
    must(files::setOwner(owned / "Contents/Info.plist", {501, 20}));
    must(files::setOwner(owned, {501, 20}));
    const Path base = makeBundle("BasePlugin");
    const Path missing = makeBundle("NoSuchPlugin");
    const Path damaged = makeBundle("DamagedPlugin");
    putFile(damaged / "Contents/Info.plist", "<plist><dict><key>KFExecutable");
    const Path notCode = makeBundle("NotCodePlugin");
    putFile(notCode / "Contents/Linux/code.so", "#!/bin/sh\n");

    const LogCapture log;
    for (const Path& bundle : {owned, base, missing, damaged, notCode}) {
        const auto rule = pluginRule(bundle);
        rule->executePlugin();
        EXPECT_TRUE(rule->attemptedPluginLoad());
        EXPECT_FALSE(rule->plugin()) << bundle.string();
        // Running the rule again after a failed load must be harmless too.
        rule->executePlugin();
    }
    // WritingPlugin leaves this file when it runs, so its absence shows that the bundle with the
    // wrong owner ran no code.
    EXPECT_FALSE(files::exists("/plugin-ran"));

    must(files::setOwner(owned, {0, 0}));
    // The bundle is root's again, so the open mode of the folder around it is now the reason for
    // the refusal.
    must(files::setMode(Path(pluginFolder), 0777));
    EXPECT_FALSE(PVConfMigratorRule::loadPlugin(owned, nullptr));
    must(files::setMode(Path(pluginFolder), 0755));
    // A safe bundle whose code, or a folder inside it, others may change is as unsafe.
    for (const Path& inside : {owned / "Contents/Linux/code.so", owned / "Contents/Linux"}) {
        // Each mode is put back before the next is changed, so every refusal has a single cause.
        // The load after the loop succeeds, which shows that nothing else was holding the bundle
        // back.
        must(files::setMode(inside, 0777));
        EXPECT_FALSE(PVConfMigratorRule::loadPlugin(owned, nullptr)) << inside.string();
        must(files::setMode(inside, 0755));
    }
    EXPECT_TRUE(PVConfMigratorRule::loadPlugin(owned, nullptr));
    // The messages may reach the capture late, so they are waited for.
    EXPECT_TRUE(eventually([&] {
        return log.contains("Conf Migrator Plugin: Ignoring unsafe bundle at " + owned.string()) &&
               log.contains("Principal class does not descend from PVConfMigratorPlugin in "
                            "bundle at " +
                            base.string()) &&
               log.contains("Couldn't obtain principal class from bundle at " + missing.string()) &&
               log.contains("Couldn't obtain principal class from bundle at " + damaged.string()) &&
               log.contains("Couldn't obtain principal class from bundle at " + notCode.string());
    }));
}

TEST_F(SettingsPlugin, APluginPastItsTimeIsLeftRunningAndAThrowingOneIsCaught) {
    const auto slow = pluginRule(makeBundle("SlowPlugin"));
    const LogCapture log;
    std::atomic<bool> returned = false;
    // executePlugin blocks until the plug-in ends or its time is up, so it runs on a thread of its
    // own while this one moves the clock.
    std::jthread caller([&] {
        slow->executePlugin();
        returned = true;
    });
    // The clock may move only once the plug-in is running, or the time would pass before the wait
    // for it began.
    ASSERT_TRUE(eventually([] { return files::exists("/plugin-started"); }));
    Clock::advance(199s);
    EXPECT_FALSE(returned);
    // The wait still holds after 199s and ends during these steps of one second.
    EXPECT_TRUE(advanceUntil([&] { return returned.load(); }, 1s));
    // The caller is back but the plug-in has not finished: it was left behind, not stopped. The
    // release file then lets it end.
    EXPECT_FALSE(files::exists("/plugin-ended"));
    putFile("/release-plugin");
    EXPECT_TRUE(eventually([] { return files::exists("/plugin-ended"); }));

    const auto throwing = pluginRule(makeBundle("ThrowingPlugin"));
    // An exception during the estimate counts as 0s and does not keep the rule from being executed
    // afterwards.
    EXPECT_EQ(throwing->estimateTime(), 0s);
    throwing->executePlugin();
    // Nor does a plug-in that fails while it is made end the settings step, or get another try.
    const Path unmadeBundle = makeBundle("ThrowingFactoryPlugin");
    // The first load can come from the estimate or from the execution, and a failure has to be
    // remembered in both cases.
    for (const bool estimateFirst : {true, false}) {
        const auto unmade = pluginRule(unmadeBundle);
        if (estimateFirst) {
            EXPECT_EQ(unmade->estimateTime(), 0s);
        }
        unmade->executePlugin();
        unmade->executePlugin();
        EXPECT_TRUE(unmade->attemptedPluginLoad());
        EXPECT_FALSE(unmade->plugin());
    }
    EXPECT_TRUE(eventually([&] {
        return log.contains("Conf Migrator Plugin: Plugin timed out, moving on. "
                            "(SlowPluginClass)") &&
               log.contains("Exception thrown during time estimation (ThrowingPluginClass):") &&
               log.contains("Exception thrown during execution (ThrowingPluginClass):");
    }));
}

TEST_F(SettingsPlugin, GlobalPreferencesAreWrittenKeyByKey) {
    const Preferences global(Preferences::globalDomain);
    must(global.setValue("Kept", "as it was"));
    // "Kept" already has a value in the target, so this shows that the staged value replaces it.
    must(plist::write("/staged.plist", Dictionary{{"Languages", Array{"sv", "en"}},
                                                  {"Metric", true},
                                                  {"Kept", "from the source"}}));
    PVGlobalPreferencesMigrator::injectGlobalPreferencesFromPath("/staged.plist");
    EXPECT_EQ(global.value("Languages"), Value(Array{"sv", "en"}));
    EXPECT_EQ(global.value("Metric"), Value(true));
    EXPECT_EQ(global.value("Kept"), Value("from the source"));

    const LogCapture log;
    // A file that cannot be read is logged and leaves the values written before as they were.
    PVGlobalPreferencesMigrator::injectGlobalPreferencesFromPath("/missing.plist");
    EXPECT_TRUE(eventually(
        [&] { return log.contains("Couldn't Read GloblalPreferences `/missing.plist'"); }));
    EXPECT_EQ(global.value("Metric"), Value(true));
}

} // namespace
} // namespace portavo::test
