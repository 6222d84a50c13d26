#include "copy/PVSandboxTools.h"
#include "engine/PVMigrationStepFactory.h"
#include "paths/settings/RuleFixture.h"
#include "platform/directory/Node.h"
#include "platform/files/Anchor.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/RunningSystem.h"
#include "sources/PVSystem_Daemon.h"
#include "steps/PVMigrateSystemInfo.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace portavo::test {
namespace {

constexpr std::string_view kerberos = "/Library/Preferences/edu.mit.Kerberos";
const Path networkFolder = "/Library/Preferences/SystemConfiguration/";

class RecordedSystem final : public RunningSystem {
public:
    int signalProcesses(std::string_view name, int signal) override {
        note(fmt::format("signal {} {}", signal, name));
        return 0;
    }
    void postDistributedNotification(std::string_view name) override { note(std::string(name)); }
    void resetSystemTimeZone() override { note("reset time zone"); }
    void synchronizePreferences() override { note("synchronize"); }
    void announceDriverPreferenceChanged(std::string_view id) override { note(std::string(id)); }

    std::vector<std::string> calls() const { return m_calls.get(); }
    bool told(std::string_view call) const { return std::ranges::count(calls(), call) > 0; }

private:
    void note(std::string call) {
        m_calls.with([&](auto& calls) { calls.push_back(std::move(call)); });
    }
    Guarded<std::vector<std::string>> m_calls;
};

/// Something that a copy passes over without making it, so that the copy yields nothing.
void putSocket(const Path& path) {
    putFile(path, "");
    must(files::remove(path));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string host = must(files::hostPath(path)).bytes;
    ASSERT_LT(host.size(), sizeof(address.sun_path));
    std::copy(host.begin(), host.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

/// The settings step of a run from the old sample computer onto the new one, which is "/".
class SettingsStep : public RuleFixture {
protected:
    SettingsStep() {
        RunningSystem::replace(running);
        request = holdRequest();
        request->sourceSystem.set(computers.oldSystem());
        request->targetSystem.set(computers.newSystem());
        step = std::make_shared<PVMigrateSystemInfo>(PVManager::sharedManager().engine());
    }
    ~SettingsStep() override {
        RunningSystem::replace(nullptr);
        PVManager::setGlobalRequestTypeOverride(PVRequestType::Unknown);
        environment::set("__OSINSTALL_ENVIRONMENT", std::nullopt);
    }

    static Path staged(const Path& path) {
        const auto staging = PVManager::sharedManager().deferredInstallManager();
        return staging ? staging->rootPath() / path : Path("/nowhere") / path;
    }

    const std::shared_ptr<RecordedSystem> running = std::make_shared<RecordedSystem>();
    std::shared_ptr<PVMigrationRequest> request;
    std::shared_ptr<PVMigrateSystemInfo> step;
};

TEST_F(SettingsStep, AKerberosFileThatCannotBeCopiedLeavesTheTargetsOwn) {
    putFile(kerberos, "the new computer's realm");
    putSocket(onOld(kerberos));
    const LogCapture log;
    step->migrateDirectoryServicesDatabase();
    EXPECT_EQ(contentsOf(kerberos), "the new computer's realm");
    EXPECT_TRUE(eventually([&] { return log.contains("Failed to copy"); }));
}

TEST_F(SettingsStep, TheSourcesKerberosFileReplacesTheTargetsAndTheDirectoryIsRestarted) {
    putFile(kerberos, "the new computer's realm");
    putFile(onOld(kerberos), "the old computer's realm");
    step->migrateDirectoryServicesDatabase();
    EXPECT_EQ(contentsOf(kerberos), "the old computer's realm");
    // On the running system the directory processes are ended afterwards; it is no server.
    EXPECT_TRUE(running->told("signal 9 DirectoryService"));
    EXPECT_TRUE(running->told("signal 9 recordird"));
    EXPECT_FALSE(running->told("signal 17 DirectoryService"));
}

TEST_F(SettingsStep, DirectoryRecordsArriveButNotTheAccountsOwn) {
    constexpr std::string_view computerType = "dsRecTypeStandard:Computers";
    const auto oldNode = must(directory::Node::create(SampleComputers::oldRoot()));
    must(oldNode->createRecord(computerType, "studio", {}));
    const LogCapture log;

    step->migrateDirectoryServicesDatabase();

    const auto newNode = must(directory::Node::create("/"));
    EXPECT_TRUE(newNode->record(computerType, "studio"));
    // The accounts come through their own steps, never as copied records.
    EXPECT_FALSE(newNode->record("dsRecTypeStandard:Users", "anna"));
    EXPECT_TRUE(step->hasProgressForKey("migrateDirectoryServices"));
    EXPECT_TRUE(eventually([&] {
        return log.contains("Skipping record: dsRecTypeStandard:Users") &&
               log.contains("Skipping record: dsRecTypeStandard:Groups");
    }));
}

TEST_F(SettingsStep, AnUpgradeWithoutAKerberosCentreKeepsTheTargetsOwn) {
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    const Path kdc = "/private/var/db/dslocal/nodes/Default/config/KerberosKDC.plist";
    putFile(kdc, "the new computer's centre");
    const LogCapture log;
    step->finishKerberosSetup();
    EXPECT_EQ(contentsOf(kdc), "the new computer's centre");
    EXPECT_TRUE(eventually([&] { return log.contains("!! Failed to copy"); }));

    putFile(onOld(kdc), "the old computer's centre");
    step->finishKerberosSetup();
    EXPECT_EQ(contentsOf(kdc), "the old computer's centre");
}

TEST_F(SettingsStep, SettingsCopiesStoppedByASuspensionAreNotRecordedAsMade) {
    PVManager::sharedManager().engine()->suspend();
    ASSERT_TRUE(eventually([] {
        return PVManager::sharedManager().engine()->isEngineState(PVEngineState::Suspending);
    }));
    step->copySystemSettings();
    EXPECT_FALSE(step->hasProgressForKey("transferredSystemPreferences"));
}

TEST_F(SettingsStep, AnUpgradesGlobalPreferencesAreReplacedOnlyOnceTheNewOnesAreInPlace) {
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    const Path global = "/Library/Preferences/.GlobalPreferences.plist";
    const Path migrated = "/Library/Preferences/.GlobalPreferences_migration.plist";
    putFile(global, "the new computer's");

    // A folder can't take a file's place, so the move fails.
    putFile(migrated / "inside", "staged");
    const LogCapture log;
    step->migrateGlobalPreferences();
    EXPECT_EQ(contentsOf(global), "the new computer's");
    EXPECT_EQ(contentsOf(migrated / "inside"), "staged");
    EXPECT_TRUE(eventually([&] { return log.contains("Failed to move"); }));

    must(files::remove(migrated));
    putFile(migrated, "the old computer's");
    request->setProgress({}, "PVMigrateSystemInfo");
    step->migrateGlobalPreferences();
    EXPECT_EQ(contentsOf(global), "the old computer's");
    EXPECT_FALSE(files::isPresent(migrated));
    EXPECT_TRUE(step->hasProgressForKey("migrateGlobalPreferences"));
}

TEST_F(SettingsStep, TheTimeZoneIsCopiedAsALinkAndAnnouncedOnTheRunningSystem) {
    const Path link = "/private/etc/localtime";
    must(files::removeIfPresent(onOld(link)));
    must(files::createLink(onOld(link), "/usr/share/zoneinfo/Europe/Oslo"));
    EXPECT_TRUE(step->copyTimeZone());
    EXPECT_EQ(must(files::readLink(link)), "/usr/share/zoneinfo/Europe/Oslo");
    EXPECT_TRUE(running->told("KTSystemTimeZoneDidChangeDistributedNotification"));
    EXPECT_TRUE(running->told("reset time zone"));
    EXPECT_TRUE(running->told("com.quinvo.MenuBarClock.ClockNotification"));

    // Not a link: the target keeps its zone, and that is no failure.
    must(files::remove(onOld(link)));
    putFile(onOld(link), "a zone file");
    EXPECT_TRUE(step->copyTimeZone());
    EXPECT_EQ(must(files::readLink(link)), "/usr/share/zoneinfo/Europe/Oslo");

    must(files::remove(onOld(link)));
    must(files::createLink(onOld(link), "/usr/share/zoneinfo/Asia/Tokyo"));
    must(files::remove("/private/etc/"));
    EXPECT_FALSE(step->copyTimeZone());
}

TEST_F(SettingsStep, VolumeInformationIsMergedByIdentifier) {
    if (!files::isLink(onOld("/var")))
        must(files::createLink(onOld("/var"), "private/var"));
    const Path database = "/private/var/db/volinfo.database";
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> source;
        std::set<std::string> lines;
    };
    const Case cases[] = {
        {"A:1\nB:2\nbroken\n", "B:3\nC:4:5\n\nD:6", {"A:1", "B:3", "D:6"}},
        {std::nullopt, std::nullopt, {""}},
    };
    for (const Case& test : cases) {
        must(files::removeIfPresent(database));
        must(files::removeIfPresent(onOld(database)));
        if (test.target)
            putFile(database, *test.target);
        if (test.source)
            putFile(onOld(database), *test.source);
        request->setProgress({}, "PVMigrateSystemInfo");
        step->copyIgnorePremissionsSettings();

        const std::string merged = contentsOf(database);
        ASSERT_TRUE(merged.ends_with("\n")) << merged;
        std::set<std::string> lines;
        for (std::size_t start = 0; start < merged.size();) {
            const std::size_t end = merged.find('\n', start);
            lines.insert(merged.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(lines, test.lines) << merged;
    }
}

TEST_F(SettingsStep, EncryptedSwapAndScreenSharingOfOldSourcesAreCarriedOver) {
    putFile(onOld("/private/etc/hostconfig"), "AFPSERVER=-NO-\nENCRYPTSWAP=-YES-\n");
    step->copyVirtualMemorySettings();
    const auto swap =
        must(plist::readDictionary("/Library/Preferences/com.quinvo.virtualMemory.plist"));
    EXPECT_TRUE(swap.at("UseEncryptedSwap").isTrue());
    EXPECT_TRUE(step->isHostconfigServiceEnabledOnSourceSystem("ENCRYPTSWAP"));
    EXPECT_FALSE(step->isHostconfigServiceEnabledOnSourceSystem("AFPSERVER"));
}

TEST_F(SettingsStep, DeferredNetworkFilesAreStagedAndTheLiveFolderIsLeftAlone) {
    for (const char* name :
         {"other.plist", "old~previous", "old~orig", "com.quinvo.Boot.plist", "Sub/inner.plist"})
        putFile(onOld(networkFolder / name), std::string("old ") + name);
    putFile(networkFolder / "other.plist", "mine");
    const std::string livePreferences = contentsOf(networkFolder / "preferences.plist");

    EXPECT_TRUE(step->migrateNetworkSettings());
    EXPECT_EQ(contentsOf(networkFolder / "other.plist"), "mine");
    EXPECT_EQ(contentsOf(networkFolder / "preferences.plist"), livePreferences);
    EXPECT_EQ(contentsOf(staged(networkFolder / "other.plist")), "old other.plist");
    EXPECT_EQ(contentsOf(staged(networkFolder / "Sub/inner.plist")), "old Sub/inner.plist");
    EXPECT_EQ(contentsOf(staged(networkFolder / "preferences.plist")),
              contentsOf(onOld(networkFolder / "preferences.plist")));
    EXPECT_EQ(contentsOf(staged(networkFolder / "NetworkInterfaces.plist")),
              contentsOf(onOld(networkFolder / "NetworkInterfaces.plist")));
    for (const char* name : {"old~previous", "old~orig", "com.quinvo.Boot.plist"})
        EXPECT_FALSE(files::isPresent(staged(networkFolder / name))) << name;

    // What the platform's migration staged is handed over with the rest.
    EXPECT_TRUE(PVManager::sharedManager().commitDeferredSandbox());
}

TEST_F(SettingsStep, AnExistingNetworkFileStaysAndTheSourcesIsKeptBesideIt) {
    environment::set("__OSINSTALL_ENVIRONMENT", "1");
    putFile(onOld(networkFolder / "other.plist"), "theirs");
    putFile(networkFolder / "other.plist", "mine");
    putFile(networkFolder / "other.plist~previous", "an earlier one");

    EXPECT_TRUE(step->migrateNetworkSettings());
    EXPECT_EQ(contentsOf(networkFolder / "other.plist"), "mine");
    EXPECT_EQ(contentsOf(networkFolder / "other.plist~previous"), "theirs");
    EXPECT_EQ(contentsOf(networkFolder / "preferences.plist"),
              contentsOf(onOld(networkFolder / "preferences.plist")));
}

TEST_F(SettingsStep, AMountedTargetGetsNoNetworkFiles) {
    request->targetSystem.set(computers.oldSystem());
    const LogCapture log;
    EXPECT_TRUE(step->migrateNetworkSettings());
    EXPECT_TRUE(eventually([&] { return log.contains("target path is not slash"); }));
}

TEST_F(SettingsStep, ADeferredCopyThatFailsGivesTheTargetsItemBack) {
    const Path kept = "/Library/Preferences/org.example.Kept.plist";
    const Path aside = "/Library/Preferences/org.example.Kept.plist-orig";
    putFile(kept, "mine");
    putFile(onOld(kept), "theirs");
    auto& source = *computers.oldSystem();
    auto& target = *computers.newSystem();

    // Outside the installer nothing can be deferred.
    environment::set("__OSINSTALL_ENVIRONMENT", "1");
    EXPECT_FALSE(step->deferCopyPath(kept, source, target));
    EXPECT_EQ(contentsOf(kept), "mine");
    EXPECT_FALSE(files::isPresent(aside));

    environment::set("__OSINSTALL_ENVIRONMENT", std::nullopt);
    EXPECT_TRUE(step->deferCopyPath(kept, source, target));
    EXPECT_EQ(contentsOf(aside), "mine");
    EXPECT_EQ(contentsOf(staged(kept)), "theirs");
}

TEST_F(SettingsStep, AReplacementThatIsNeverStagedGivesTheTargetsItemBack) {
    const Path kept = "/Library/Preferences/org.example.Kept.plist";
    putFile(kept, "mine");
    putSocket(onOld(kept));
    EXPECT_FALSE(step->deferCopyPath(kept, *computers.oldSystem(), *computers.newSystem()));
    EXPECT_EQ(contentsOf(kept), "mine");
    EXPECT_FALSE(files::isPresent("/Library/Preferences/org.example.Kept.plist-orig"));
}

TEST_F(SettingsStep, AnUpgradeCopiesInPlaceAndKeepsTheOldItemAside) {
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    const Path kept = "/Library/Preferences/org.example.Kept.plist";
    putFile(kept, "mine");
    putFile(onOld(kept), "theirs");
    EXPECT_TRUE(step->deferCopyPath(kept, *computers.oldSystem(), *computers.newSystem()));
    EXPECT_EQ(contentsOf(kept), "theirs");
    EXPECT_EQ(contentsOf("/Library/Preferences/org.example.Kept.plist-orig"), "mine");
}

TEST_F(SettingsStep, ARestrictedTimeZoneFolderIsRebuiltAroundOneLink) {
    const Path folder = "/private/var/db/timezone/";
    putFile(folder / "tz/2026a/zones", "zones");
    putFile(folder / "other", "other");
    must(files::setFlags(folder / "tz/2026a/zones", files::flag::restricted));

    step->repairTimezonePermissions();
    EXPECT_TRUE(files::isPresent(folder / "tz"));

    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    step->repairTimezonePermissions();
    EXPECT_EQ(must(files::list(folder)), std::vector<std::string>{"zoneinfo"});
    EXPECT_EQ(must(files::readLink(folder / "zoneinfo")), "/usr/share/zoneinfo.default");
}

TEST_F(SettingsStep, AMigrationOntoTheRunningSystemTellsItOfTheUpdatedSettings) {
    step->updateSettings();
    EXPECT_TRUE(running->told("signal 9 DirectoryService"));
    EXPECT_TRUE(running->told("synchronize"));
    EXPECT_TRUE(running->told("com.quinvo.driver.QuinvoIRController"));
    EXPECT_TRUE(step->hasProgressForKey("updateSettings"));

    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    request->setProgress({}, "PVMigrateSystemInfo");
    step->updateSettings();
    EXPECT_FALSE(step->hasProgressForKey("updateSettings"));
}

TEST_F(SettingsStep, NoGroupingCarriesWhatTheStepEditsInPlace) {
    const Path edited[] = {
        "/private/etc/localtime",
        "/private/var/db/volinfo.database",
        "/Library/Preferences/com.quinvo.virtualMemory.plist",
        "/Library/Preferences/com.quinvo.RemoteManagement.plist",
        "/Library/Preferences/edu.mit.Kerberos",
        "/Library/Preferences/.GlobalPreferences.plist",
        "/Library/Preferences/SystemConfiguration/preferences.plist",
    };
    for (const Path& path : edited) {
        if (!files::isPresent(onOld(path)) && !files::isLink(onOld(path)))
            putFile(onOld(path), "settings");
    }
    const auto pather = makePather();
    for (const Path& path : edited)
        EXPECT_EQ(groupingsOf(path, *pather), std::vector<PVPathGrouping>{}) << path.string();
}

TEST_F(SettingsStep, TheComputerSettingsOfARunAreAllMadeAndRecorded) {
    request->copiesMachineSettings.set(true);
    request->copiesNetworkSettings.set(true);
    putFile(onOld("/private/etc/hostconfig"), "ENCRYPTSWAP=-YES-\n");
    ASSERT_OK(step->prepare());
    ASSERT_OK(step->postProcess());

    EXPECT_EQ(must(files::readLink("/private/etc/localtime")),
              must(files::readLink(onOld("/private/etc/localtime"))));
    EXPECT_TRUE(files::isPresent("/Library/Preferences/com.quinvo.virtualMemory.plist"));
    EXPECT_FALSE(files::isPresent("/Library/Preferences/.GlobalPreferences_migration.plist"));
    // The settings grouping is staged for the restart.
    EXPECT_EQ(
        contentsOf(PVSandboxTools::sandboxPath() / "Library/Preferences/org.example.Ledger.plist"),
        contentsOf(onOld("/Library/Preferences/org.example.Ledger.plist")));
    for (const char* marker :
         {"transferredTimeSettings", "transferredSystemPreferences", "transferredRemoteManagement",
          "transferConfMigratorNetServices", "transferVirtualMemorySettings",
          "transferIgnorePermissionsSetting", "transferGeneralSettings", "migrateGlobalPreferences",
          "transferNetworkSettings", "updateSettings"})
        EXPECT_TRUE(step->hasProgressForKey(marker)) << marker;
    EXPECT_TRUE(step->warnings().empty());
}

// The engine runs the step again once its source is back: a task that ran while it was away read
// nothing of it, or only a part, and must not be passed over then as made.
TEST_F(SettingsStep, TasksThatRanWhileTheSourceWasAwayAreMadeOnceItIsBack) {
    request->copiesMachineSettings.set(true);
    request->copiesNetworkSettings.set(true);
    ASSERT_OK(step->prepare());
    computers.unplugOld();
    step->migrateDirectoryServicesDatabase();
    step->copyMachineSettings();
    step->copyNetworkSettings();
    for (const char* marker :
         {"migrateDirectoryServices", "transferredTimeSettings", "transferredSystemPreferences",
          "transferredRemoteManagement", "transferConfMigratorNetServices",
          "transferVirtualMemorySettings", "transferIgnorePermissionsSetting",
          "transferGeneralSettings", "migrateGlobalPreferences", "transferNetworkSettings"})
        EXPECT_FALSE(step->hasProgressForKey(marker)) << marker;

    computers.plugOldIn();
    request->sourceSystem.set(computers.oldSystem());
    step->copyNetworkSettings();
    EXPECT_TRUE(step->hasProgressForKey("transferNetworkSettings"));
    EXPECT_EQ(contentsOf(staged(networkFolder / "preferences.plist")),
              contentsOf(onOld(networkFolder / "preferences.plist")));
}

TEST_F(SettingsStep, APostRebootRunFinishesWithTheSourceUnplugged) {
    request->copiesMachineSettings.set(true);
    request->copiesNetworkSettings.set(true);
    request->state.set(PVRequestState::PostReboot);
    request->sourceSystem.set(nullptr);
    computers.unplugOld();
    ASSERT_OK(step->prepare());
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::PostProcess) >= 40s, true);
    ASSERT_OK(step->preProcess());
    ASSERT_OK(step->process());
    ASSERT_OK(step->postProcess());
    EXPECT_FALSE(step->hasProgressForKey("updateSettings"));
}

TEST_F(SettingsStep, AServerSourcesVersionIsKeptEvenWithoutTheServerScript) {
    ASSERT_FALSE(files::isPresent("/Library/Server/"));
    step->prepareForServerMigration();
    EXPECT_EQ(contentsOf("/Library/Server/Previous/.previousSystemVersion"),
              computers.oldSystem()->productVersion().value_or("none"));
}

TEST_F(SettingsStep, TheFactoryMakesTheSettingsStepForBothKinds) {
    const auto factory = PVMigrationStepFactory::createDefault();
    const auto engine = PVManager::sharedManager().engine();
    const auto full = std::dynamic_pointer_cast<PVMigrateSystemInfo>(
        factory->makeStep(PVStepKind::SystemInfo, engine));
    const auto reduced = std::dynamic_pointer_cast<PVMigrateSystemInfo>(
        factory->makeStep(PVStepKind::SystemSettingsOnly, engine));
    ASSERT_TRUE(full && reduced);
    EXPECT_FALSE(full->onlyUpdateSystemSettings());
    EXPECT_TRUE(reduced->onlyUpdateSystemSettings());

    request->copiesMachineSettings.set(true);
    request->copiesNetworkSettings.set(true);
    EXPECT_TRUE(full->description().starts_with("Migrating machine settings, network settings"))
        << full->description();
    EXPECT_EQ(reduced->estimatedTimeToCompletePhase(PVStepPhase::Process), 0s);
}

} // namespace
} // namespace portavo::test
