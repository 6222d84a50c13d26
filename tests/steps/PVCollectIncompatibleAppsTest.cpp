#include "steps/PVCollectIncompatibleApps.h"
#include "platform/base/values/PropertyList.h"
#include "sources/PVSystem_Daemon.h"
#include "steps/PVIncompatibleAppFolderData.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const Path listRoot = "/Installed List/";
const Path relocated = "/Users/Shared/Relocated Items/Incompatible/";

void putPropertyList(const Path& file, const Value& contents) {
    putFile(file, must(plist::serialize(contents)));
}

class IncompatibleApps : public ::testing::Test {
protected:
    static Path onOld(const Path& path) { return SampleComputers::oldRoot() / path; }

    static void installList(Array entries) {
        const Path bundle = listRoot / Path(std::string(PVCollectIncompatibleApps::listBundlePath));
        putPropertyList(bundle / "Contents/Info.plist", Dictionary{{"KFBundleVersion", "7"}});
        putPropertyList(bundle / "Contents/Resources/IncompatibleAppsList.plist",
                        Dictionary{{"IncompatibleSoftwareListVersion", "7"},
                                   {"IncompatiblePaths", std::move(entries)}});
    }

    std::unique_ptr<PVCollectIncompatibleApps> collector(bool quarantine = false) {
        auto made = std::make_unique<PVCollectIncompatibleApps>(
            *computers.oldSystem(), PVIncompatibleAppsSystemDomain, quarantine, false);
        made->setAlternateListRoot(listRoot);
        return made;
    }

    SampleComputers computers;
};

TEST_F(IncompatibleApps, VersionRulesMarkOnlyTheirRange) {
    struct Case {
        Dictionary rules;
        std::string version;
        bool incompatible;
    };
    const Dictionary range{{"MinimumBundleVersion", "2.0"}, {"MaximumBundleVersion", "3.0"}};
    const Dictionary minimumOnly{{"MinimumBundleVersion", "2.0"}};
    const Dictionary compatibleFrom{{"MinimumCompatibleVersion", "4.0"}};
    const Dictionary digitRuns{{"MinimumBundleVersion", "10.2"}, {"MaximumBundleVersion", "10.10"}};
    const Dictionary banned{{"BannedRegexMatchVersion", "b[0-9]"}};
    const std::vector<Case> cases = {
        {range, "2.0", true},
        {range, "2.5", true},
        {range, "3.0", true},
        {range, "1.9", false},
        {range, "3.1", false},
        {minimumOnly, "2.0", true},
        {minimumOnly, "2.5", false},
        {compatibleFrom, "3.9", true},
        {compatibleFrom, "4.0", false},
        {compatibleFrom, "4.1", false},
        {digitRuns, "10.9", true},
        {digitRuns, "10.11", false},
        {banned, "1.0b3 (22)", true},
        {banned, "1.0", false},
        {{}, "1.0", true},
        {minimumOnly, "SyncTool 2.0", true},
    };

    Array entries;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string name = fmt::format("App{}", index);
        must(SampleComputers::oldBuilder().addApplication(name, "com.example." + name,
                                                          cases[index].version));
        Dictionary entry = cases[index].rules;
        entry["Application Name"] = name;
        entry["Path"] = fmt::format("/Applications/{}.app", name);
        entries.push_back(std::move(entry));
    }
    installList(std::move(entries));

    auto apps = collector();
    ASSERT_TRUE(apps->collect());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Path app = fmt::format("/Applications/App{}.app/", index);
        EXPECT_EQ(apps->foundFiles().contains(app), cases[index].incompatible)
            << cases[index].version << " against " << Value(cases[index].rules).description();
    }
    EXPECT_TRUE(apps->isPathInIncompatibleApplicationsList("/Applications/App0.app"));
}

TEST_F(IncompatibleApps, EntriesReportTheirGroupsOnlyForWhatExists) {
    putFile(onOld("/Library/Tools/present"));
    putFile(onOld("/Library/Tools/dependent"));
    putFile(onOld("/Library/Tools/notABundle"));
    installList(Array{
        Dictionary{{"Read Me Group", "Missing"}, {"Path", "/Library/Tools/absent"}},
        Dictionary{{"Read Me Group", "Unversioned"},
                   {"Path", "/Library/Tools/notABundle"},
                   {"MinimumBundleVersion", "1.0"}},
        Dictionary{{"Read Me Group", "UserDomain"}, {"Path", "~/Library/Tools/present"}},
        Dictionary{{"Read Me Group", "Warn"},
                   {"Blurb", "WARN_BLURB"},
                   {"WarningOnly", true},
                   {"Path", "/Library/Tools/present"}},
        Dictionary{{"Read Me Group", "NoDependents"},
                   {"Path", "/Library/Tools/present"},
                   {"DependentPaths", Array{"/Library/Tools/gone"}}},
        Dictionary{{"Path", "/Library/Tools/present"}},
        Dictionary{{"Application Name", "Tools"},
                   {"Paths", Array{"/Library/Tools/present", "/Library/Tools/absent"}},
                   {"DependentPaths", Array{"/Library/Tools/gone", "/Library/Tools/dependent"}}},
    });

    auto apps = collector();
    // One entry names no group: the answer is false, but the others were applied.
    EXPECT_FALSE(apps->collect());
    EXPECT_THAT(apps->foundFiles(), ElementsAre(Path("/Library/Tools/dependent")));
    EXPECT_THAT(
        apps->applicationData(),
        ElementsAre(Value(Dictionary{
                        {"Read Me Group", "Warn"}, {"Blurb", "WARN_BLURB"}, {"Paths", Array{}}}),
                    Value(Dictionary{{"Read Me Group", "Tools"},
                                     {"Application Name", "Tools"},
                                     {"Paths", Array{"/Library/Tools/dependent"}}})));
}

TEST_F(IncompatibleApps, TheShippedListStandsInWhileNoneIsInstalled) {
    auto apps = collector();
    EXPECT_TRUE(apps->collect());
    EXPECT_THAT(apps->foundFiles(), IsEmpty());
    ASSERT_TRUE(apps->listPath());
    EXPECT_FALSE(apps->listPath()->isAtOrBelow(listRoot));
}

TEST_F(IncompatibleApps, ADamagedListFindsNothing) {
    installList({});
    putFile(listRoot / Path(std::string(PVCollectIncompatibleApps::listBundlePath)) /
                "Contents/Resources/IncompatibleAppsList.plist",
            "<plist><dict><key>");
    auto apps = collector();
    EXPECT_FALSE(apps->collect());
    EXPECT_THAT(apps->foundFiles(), IsEmpty());
}

TEST_F(IncompatibleApps, MovedItemsOfOneNameKeepTheirContentsApart) {
    putFile(onOld("/Library/Application Support/Sieve/settings"), "support");
    putFile(onOld("/Library/Caches/Sieve/settings"), "cache");
    putFile(onOld("/Library/ServiceDefinitions/Sieve"), "daemon");
    installList(Array{
        Dictionary{{"Read Me Group", "Sieve"},
                   {"Paths", Array{"/Library/Application Support/Sieve", "/Library/Caches/Sieve",
                                   "/Library/ServiceDefinitions/Sieve"}}}});

    auto apps = collector(/*quarantine=*/true);
    ASSERT_TRUE(apps->collect());
    const Path folder = onOld(relocated);
    EXPECT_EQ(apps->incompatibleAppsFolderUsed(), folder);

    std::multiset<std::string> contents;
    for (const char* name :
         {"Sieve/settings", "Sieve 1/settings", "Sieve 2/settings", "Sieve", "Sieve 1", "Sieve 2"})
        if (auto status = files::status(folder / name); status && status->isFile())
            contents.insert(contentsOf(folder / name));
    EXPECT_THAT(contents, UnorderedElementsAre("support", "cache", "daemon"));
    for (const char* gone : {"/Library/Application Support/Sieve", "/Library/Caches/Sieve",
                             "/Library/ServiceDefinitions/Sieve"})
        EXPECT_FALSE(files::isPresent(onOld(gone))) << gone;

    const PVIncompatibleAppFolderData data(folder);
    EXPECT_EQ(data.itemCount(), 1u);
    EXPECT_EQ(must(files::status(data.filePath())).mode & 07777, 0666u);
}

TEST_F(IncompatibleApps, ARelocationFolderInTheWayIsPassedOver) {
    putFile(onOld("/Library/Sieve"));
    putFile(onOld(relocated.withoutTrailingSlash()), "in the way");
    installList(Array{Dictionary{{"Read Me Group", "Sieve"}, {"Path", "/Library/Sieve"}}});

    auto apps = collector(/*quarantine=*/true);
    ASSERT_TRUE(apps->collect());
    const Path folder = onOld("/Users/Shared/Relocated Items/Incompatible 1/");
    EXPECT_EQ(apps->incompatibleAppsFolderUsed(), folder);
    EXPECT_TRUE(files::exists(folder / "Sieve"));
    EXPECT_EQ(contentsOf(onOld(relocated.withoutTrailingSlash())), "in the way");
}

TEST_F(IncompatibleApps, OnlyTheSievesLoopbackProxyIsSwitchedOff) {
    const Path preferences = onOld("/Library/Preferences/SystemConfiguration/preferences.plist");
    auto service = [](std::string host, int port, bool enabled) {
        return Value(Dictionary{{"Proxies", Dictionary{{"HTTPProxy", std::move(host)},
                                                       {"HTTPPort", port},
                                                       {"HTTPEnable", enabled ? 1 : 0}}}});
    };
    putPropertyList(preferences,
                    Dictionary{{"NetworkServices", Dictionary{
                                                       {"A", service("127.0.0.1", 8228, true)},
                                                       {"B", service("127.0.0.1", 8080, true)},
                                                       {"C", service("127.0.0.1", 8228, false)},
                                                       {"D", service("10.0.0.1", 8228, true)},
                                                   }}});
    putFile(onOld("/Library/WebSieve"));
    installList(Array{Dictionary{{"Read Me Group", "WebSieve"}, {"Path", "/Library/WebSieve"}}});

    ASSERT_TRUE(collector(/*quarantine=*/true)->collect());
    const Value services = must(plist::readDictionary(preferences))["NetworkServices"];
    EXPECT_EQ(services["A"], Value(Dictionary{{"Proxies", Dictionary{{"HTTPEnable", 0}}}}));
    EXPECT_EQ(services["B"], service("127.0.0.1", 8080, true));
    EXPECT_EQ(services["C"], service("127.0.0.1", 8228, false));
    EXPECT_EQ(services["D"], service("10.0.0.1", 8228, true));
}

// The daemon runs one migration after another, each with a collector of its own.
TEST_F(IncompatibleApps, EachCollectorSwitchesTheSievesProxyOff) {
    const Path preferences = onOld("/Library/Preferences/SystemConfiguration/preferences.plist");
    const Value enabled(Dictionary{
        {"Proxies",
         Dictionary{{"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 8228}, {"HTTPEnable", 1}}}});
    installList(Array{Dictionary{{"Read Me Group", "WebSieve"}, {"Path", "/Library/WebSieve"}}});
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        putFile(onOld("/Library/WebSieve"));
        putPropertyList(preferences, Dictionary{{"NetworkServices", Dictionary{{"A", enabled}}}});
        ASSERT_TRUE(collector(/*quarantine=*/true)->collect());
        EXPECT_EQ(must(plist::readDictionary(preferences))["NetworkServices"]["A"],
                  Value(Dictionary{{"Proxies", Dictionary{{"HTTPEnable", 0}}}}));
    }
}

TEST_F(IncompatibleApps, GroupTextsComeFromTheInstalledListsTable) {
    const Path table = Path(std::string(PVCollectIncompatibleApps::listBundlePath)) /
                       "Contents/Resources/en.lproj/IncompatibleAppsList.strings";
    // Before a list is installed, the shipped table answers, and it has no groups yet.
    EXPECT_EQ(PVIncompatibleAppFolderData::localizedStringForKey("SIEVE_NAME"), "");
    putFile(table, "\"SIEVE_NAME\" = \"Sieve\";\n");
    EXPECT_EQ(PVIncompatibleAppFolderData::localizedStringForKey("SIEVE_NAME"), "Sieve");
}

} // namespace
} // namespace portavo::test
