// A PC whose agent serves a sample PC from a network namespace of its own, found as a PC,
// paired with by the agents' secret, and asked for its profile, sizes and paths.

#include "copy/PVPathEnumerationProtocol.h"
#include "copy/network/PVWindowsNetworkSourceProxy.h"
#include "platform/base/Exception.h"
#include "platform/base/Guarded.h"
#include "platform/base/Preferences.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/Bundle.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "sources/network/PVSystem_FileManager_Windows.h"
#include "support/PCAgent.h"
#include "support/ScannedPC.h"
#include "support/Testing.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsUser_Daemon.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace portavo::test {
namespace {

constexpr std::string_view secret = "shared-with-the-agent";

/// The test agent, on a link of this test's own.
class ServingPC : public PCAgent {
public:
    explicit ServingPC(const HostPath& pc, std::vector<std::string> extra = {})
        : PCAgent(
              pc,
              {.secret = secret, .link = "pvw0", .subnet = "10.86.0.", .extra = std::move(extra)}) {
    }
};

class PCSource : public ScannedPCTest {
protected:
    PCSource() : ScannedPCTest(secret) {}

    /// The listed PC, not yet connected, and whether it had its profile as its state became
    /// mounted, as told on the queue that made it so.
    struct WatchedPC {
        std::shared_ptr<PVSystem_Daemon_Windows> source;
        std::shared_ptr<Guarded<std::optional<bool>>> hadProfile =
            std::make_shared<Guarded<std::optional<bool>>>();
        Observation state;
    };

    /// With no source if the PC is never listed.
    WatchedPC watchedPC() {
        WatchedPC watched;
        eventually([&] {
            for (const auto& system : plugin->systemList().systems())
                if (auto windows = std::dynamic_pointer_cast<PVSystem_Daemon_Windows>(system))
                    watched.source = windows;
            return watched.source != nullptr;
        });
        if (!watched.source)
            return watched;
        watched.state = watched.source->observeProperty(
            "state", [hadProfile = watched.hadProfile, pc = watched.source.get()] {
                if (pc->state() == PVSystemState::Mounted && !hadProfile->get())
                    hadProfile->set(pc->hasSystemProfile());
            });
        return watched;
    }

    /// A profile of the agent's, written beside the PC.
    std::string hostileProfile(const Value& profile) {
        const HostPath host = root.outside().path() / "hostile.plist";
        std::ofstream(host.bytes) << must(plist::serialize(profile));
        return host.bytes;
    }
};

TEST_F(PCSource, PairsByTheSecretAndKnowsThePCFromItsProfile) {
    LogCapture log;
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    EXPECT_FALSE(agent.output().contains("trust")) << "the person was asked for a code";
    EXPECT_TRUE(source->windowsProxy());
    EXPECT_TRUE(source->hasSystemProfile());

    EXPECT_EQ(source->systemVersion(), "10.0.19045");
    EXPECT_EQ(source->productVersion(), "10.0.19045");
    EXPECT_EQ(source->driveLetter(), "C");
    const auto users = source->windowsUsers();
    ASSERT_EQ(users.size(), 2U);
    EXPECT_EQ(users[0]->name(), "anna");
    EXPECT_TRUE(users[0]->isAdminUser());
    EXPECT_EQ(users[1]->name(), "José");
    ASSERT_EQ(source->components().size(), 2U);
    EXPECT_EQ(source->components()[1]->type(), PVWindowsComponentType::OtherDisk);
    // A user's component is found when the PC's own have no such identifier.
    ASSERT_TRUE(source->componentForIdentifier(5));
    EXPECT_EQ(source->componentForIdentifier(5)->name(), "Documents");
    EXPECT_FALSE(source->componentForIdentifier(99));
    EXPECT_EQ(source->componentWithName("Data", std::nullopt), source->components()[1]);
    EXPECT_TRUE(source->componentWithName("Desktop", "José"));
    EXPECT_FALSE(source->componentWithName("Desktop", "anna"));

    source->evaluateServerType();
    EXPECT_EQ(source->migrationServerType(), PVMigrationServerType::Client);
    EXPECT_FALSE(source->filesystemEnumeratorAtRelativePath("/", {}, false));
    EXPECT_TRUE(std::dynamic_pointer_cast<PVCopyEngineWindowsCopier>(source->copier()));
    EXPECT_FALSE(source->shouldSwitchToAccessPoint());
    EXPECT_EQ(source->fileSystem()->slash(), std::nullopt);

    // The profile reaches the log, its passwords do not.
    EXPECT_TRUE(log.contains("System Profile:"));
    EXPECT_TRUE(log.contains("anna@example.org"));
    EXPECT_FALSE(log.contains("cloud-secret-42"));
    EXPECT_FALSE(log.contains("tomato-wifi-2024"));
    EXPECT_TRUE(agent.hasSaid("profile", 1)) << agent.output();

    // The agent's own log comes into this computer's.
    source->dumpRemoteLog();
    EXPECT_TRUE(log.contains("Log of the Windows agent:\nprofile"));
}

// The secret was given as a setting, in the file that every user may read. It is moved into the
// system keychain before the PC pairs, with what the keychain then holds.
TEST_F(PCSource, PairsByASecretGivenAsASettingWhichThenLiesOnlyInTheKeychain) {
    ServingPC agent(pcHost);
    ASSERT_TRUE(connectedPC());
    EXPECT_FALSE(agent.output().contains("trust")) << "the person was asked for a code";
    EXPECT_FALSE(Preferences::standard().storedValues().contains(PVWindowsAgentSessionSecretKey));
    EXPECT_EQ(SystemKeychain::shared()->passwordForAccount(PVWindowsAgentSessionSecretKey,
                                                           PVWindowsAgentSessionSecretService),
              secret);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.hostPath().bytes))
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(file), {});
            EXPECT_FALSE(bytes.contains(secret)) << entry.path();
        }
}

TEST_F(PCSource, HasItsProfileByTheTimeItIsMounted) {
    // A client that finds the PC mounted asks for its users and takes its components from what
    // it was told before the state: a profile loaded only with the users left the request
    // without the PC's shared files and other disks, now and then.
    ServingPC agent(pcHost);
    const WatchedPC watched = watchedPC();
    ASSERT_TRUE(watched.source);
    const auto& source = watched.source;
    const auto& hadProfile = watched.hadProfile;
    ASSERT_TRUE(source->connectSession());
    ASSERT_TRUE(eventually([&] { return hadProfile->get().has_value(); }));
    EXPECT_EQ(hadProfile->get(), true);
}

TEST_F(PCSource, HasItsProfileByTheTimeItIsMountedThoughTheLinkWasDownAsItStood) {
    // The link goes the moment the session is active and is back, on the main queue, before the
    // state is set there: the profile must still be read before the PC is said to be mounted,
    // or the client's request goes without the PC's shared files and other disks.
    LogCapture log;
    ServingPC agent(pcHost);
    const WatchedPC watched = watchedPC();
    ASSERT_TRUE(watched.source);
    const auto& source = watched.source;
    const auto& hadProfile = watched.hadProfile;
    auto cut = std::make_shared<std::atomic<bool>>(false);
    const Observation active = source->observeProperty("networkState", [cut, pc = source.get()] {
        if (pc->networkState() != PVNetworkState::Active || cut->exchange(true))
            return;
        pc->sessionInterrupted(*pc->session(), nullptr, true, false);
        Queue::main().async([pc] { pc->sessionIsActive(*pc->session()); });
    });
    // The main queue waits until the connecting is done, or waits for the link itself.
    Semaphore release;
    Queue::main().async([release] { release.wait(); });
    std::atomic<bool> returned = false;
    std::thread connecting([&] {
        EXPECT_TRUE(source->connectSession());
        returned = true;
    });
    EXPECT_TRUE(eventually([&] { return returned || log.contains("Action queue suspended"); }));
    release.signal();
    connecting.join();
    ASSERT_TRUE(eventually([&] { return hadProfile->get().has_value(); }));
    EXPECT_EQ(hadProfile->get(), true);
    EXPECT_TRUE(agent.hasSaid("profile", 1)) << agent.output();
}

TEST_F(PCSource, SizesEachComponentOnceThroughTheAgentAndNotAfterACancel) {
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    // The profile gave the size of the documents: the agent is not asked.
    EXPECT_EQ(source->sizeForComponentWithIdentifier(1), 64U);
    EXPECT_EQ(agent.times("size 1"), 0U);
    EXPECT_EQ(source->sizeForComponentWithIdentifier(2), 256U << 10);
    EXPECT_EQ(source->sizeForComponentWithIdentifier(2), 256U << 10);
    EXPECT_TRUE(agent.hasSaid("size 2", 1)) << agent.output();
    EXPECT_EQ(source->sizeForComponentsWithIdentifiers({1, 2, 3}),
              64U + (256U << 10) + (96U << 10));
    EXPECT_EQ(source->sizeForComponentWithIdentifier(99), std::nullopt);

    std::vector<std::string> sized;
    source->sizeAllUsersIncludingVaultUsers(
        false, [&](const std::string& name) { sized.push_back(name); });
    EXPECT_THAT(sized, testing::ElementsAre("anna", "José"));
    EXPECT_EQ(source->windowsUsers()[1]->components()[0]->size(), 13U);

    source->cancelSizing();
    ASSERT_TRUE(eventually([&] { return agent.output().contains("cancel sizing"); }));
    Event called;
    std::uint64_t reported = 1;
    source->sizeOfComponent(8, [&](std::uint64_t size) {
        reported = size;
        called.set();
    });
    ASSERT_TRUE(called.waitFor(20s));
    EXPECT_EQ(reported, 0U);
    EXPECT_EQ(agent.times("size 8"), 0U);
}

TEST_F(PCSource, AnswersPathsOfThePCThroughTheAgent) {
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    auto access = std::dynamic_pointer_cast<PVSystem_FileManager_Windows>(source->fileSystem());
    ASSERT_TRUE(access);
    const std::string custom = "C:\\Users\\anna\\AppData\\Roaming\\Sketchpad";
    const auto properties = access->propertiesForWindowsPaths({custom, "C:\\Nothing"});
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->size(), 1U);
    EXPECT_EQ(lookUp(*properties, custom)["FullPath"].asString(), custom);
    EXPECT_EQ(access->sizeForWindowsPath(custom), 8U << 10);
    EXPECT_EQ(access->sizeForWindowsPath("C:\\Nothing"), 0U);
    EXPECT_THROW(
        access->pathToRemoteFile("/Users/", PVSystem_FileManagerProtocol::Lookup::Existence),
        Exception);
    EXPECT_THROW((void)access->bundleInformationAtPaths({}), Exception);
}

// Its identity and key lie in a folder of its own below TMPDIR, which goes however it is ended,
// and also when its test dies: each run of the tests left one in "/tmp" for every agent it
// started.
TEST_F(PCSource, TheAgentKeepsItsStateBelowTMPDIRAndRemovesItWhenEnded) {
    const HostPath temporary = root.outside().folder("temporary");
    environment::set("TMPDIR", temporary.bytes);
    atTestEnd([] { environment::set("TMPDIR", std::nullopt); });
    const auto left = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary.bytes))
            names.push_back(entry.path().filename().string());
        return names;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        ServingPC agent(pcHost);
        ASSERT_TRUE(agent.hasSaid("serving")) << agent.output();
        ASSERT_THAT(left(), testing::ElementsAre(testing::StartsWith("portavo-pcagent-")));
        agent.end(signal);
        EXPECT_EQ(agent.succeeded(), true) << agent.output();
        EXPECT_THAT(left(), testing::IsEmpty());
    }

    // A test that crashes never ends its agent: the agent ends as the thread that started it does.
    std::optional<ServingPC> orphan;
    std::thread([&] {
        orphan.emplace(pcHost);
        ASSERT_TRUE(orphan->hasSaid("serving")) << orphan->output();
    }).join();
    EXPECT_TRUE(eventually([&] { return orphan->succeeded().has_value(); }));
    EXPECT_EQ(orphan->succeeded(), true) << orphan->output();
    EXPECT_THAT(left(), testing::IsEmpty());
}

TEST(PCFileAccess, AsksOnlyAnAgentOfVersionTwoPointOneOrLater) {
    for (const auto& [version, asks] :
         std::initializer_list<std::pair<std::optional<std::string>, bool>>{
             {"2.0.5", false}, {"2", false}, {"2.1", true}, {"10.0", true}, {std::nullopt, true}})
        EXPECT_EQ(PVSystem_FileManager_Windows::agentAnswersPathInfo(version), asks)
            << version.value_or("none");
}

/// A profile that an agent might send by mistake or in malice.
Value hostile() {
    // A chain of components far deeper than any PC has.
    Value chain = Dictionary{{"type", "Documents"}, {"id", 1000}, {"name", "deepest"}};
    for (int level = 0; level < 28; ++level)
        chain = Dictionary{{"type", "FolderGrouping"},
                           {"id", 999 - level},
                           {"name", "level"},
                           {"subcomponents", Array{chain}}};
    return Dictionary{
        {"users", Array{"not a user", Dictionary{{"shortname", 7}, {"attributes", "no dictionary"}},
                        Dictionary{{"shortname", "eve"},
                                   {"longname", "Eve"},
                                   {"attributes", Dictionary{{"admin", "yes"}, {"sid", Array{}}}},
                                   {"components", Array{chain, 5, Dictionary{{"id", "one"}}}}}}},
        {"components", "no array"},
        {"attributes", Dictionary{{"source os version", "no dictionary"}, {"letter", 3}}},
    };
}

TEST_F(PCSource, TakesNothingOfAHostileProfileOnTrust) {
    ServingPC agent(pcHost, {"--profile", hostileProfile(hostile())});
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->hasSystemProfile());
    EXPECT_EQ(source->systemVersion(), std::nullopt);
    EXPECT_EQ(source->driveLetter(), std::nullopt);
    EXPECT_TRUE(source->components().empty());
    const auto users = source->windowsUsers();
    ASSERT_FALSE(users.empty());
    const auto eve = users.back();
    EXPECT_EQ(eve->name(), "eve");
    EXPECT_FALSE(eve->isAdminUser());
    EXPECT_EQ(eve->windowsSID(), std::nullopt);
    // The chain is cut where the tree gets too deep.
    EXPECT_TRUE(source->componentForIdentifier(972));
    EXPECT_FALSE(source->componentForIdentifier(1000));
}

TEST_F(PCSource, RefusesAProfileTooDeepToDecode) {
    Value deep = Dictionary{{"end", true}};
    for (int level = 0; level < 80; ++level)
        deep = Array{deep};
    ServingPC agent(pcHost, {"--profile", hostileProfile(Dictionary{{"users", deep}})});
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->hasSystemProfile());
    // An answer that cannot be read is not asked for again at once: it would be the same, and
    // each question would wait out every attempt. The next question asks again.
    EXPECT_TRUE(agent.hasSaid("profile", 1)) << agent.output();
    EXPECT_TRUE(source->allUsers().empty());
    EXPECT_TRUE(agent.hasSaid("profile", 2)) << agent.output();
}

} // namespace
} // namespace portavo::test
