#include "networking/NetworkNamespaces.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNTosslineBrowser.h"
#include "networking/session/PVNPairing.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "sources/ScannerRecorder.h"
#include "sources/backups/PVSystem_Daemon_RemoteDiskShare.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "support/ScannerClient.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

constexpr char thisKey[] = "c1c1";
constexpr char sourceKey[] = "5e5e";

class NetworkDiscovery : public ::testing::Test {
protected:
    NetworkDiscovery() {
        registerForThisTest(plugin);
        heard->take();
    }

    /// As the browser hands an advertisement on.
    void appear(PVNTxtRecord record, const std::string& name = "Anna",
                std::optional<std::string> serverKey = sourceKey) {
        plugin->networkSystemAppeared(PVNNetworkSession::create(), std::move(record),
                                      PVNMigrationServiceType, name, thisKey, serverKey);
    }
    static Url urlOf(const std::string& name) {
        return PVSystem_Daemon_Network::URLWithType(PVNMigrationServiceType, name);
    }
    static std::shared_ptr<PVSystem_Daemon> listed(const PVPrimaryIdentifier& identifier) {
        return scanner().findSystemByIdentifier(identifier);
    }

    ScratchRoot root;
    std::shared_ptr<PVNNetworkDral_DiscoveryPlugin> plugin =
        std::make_shared<PVNNetworkDral_DiscoveryPlugin>();
    std::shared_ptr<ScannerRecorder> heard = ScannerRecorder::listening();
};

TEST_F(NetworkDiscovery, UnusableSourcesAreListedWithTheReason) {
    const struct {
        const char* name;
        PVNTxtRecord record;
        PVSystemType type;
        std::string reason;
    } cases[] = {
        {"exactly 10.13",
         {{"os", "10.13"}, {"model", "DralmontTower2,1"}},
         PVSystemType::Ineligible,
         localized("INELIGIBLE_DRALOS_SOURCE_UPGRADE_REQUIRED")},
        {"old agent",
         {{"pc", "1"}, {"os", "10.13"}, {"client", "2.0"}},
         PVSystemType::WindowsIneligible,
         localized("INELIGIBLE_WINDOWS_CLIENT_TOO_OLD")},
        {"PC on another case rule",
         {{"pc", "1"}, {"client", "2.4.1.0"}, {"case", "1"}},
         PVSystemType::Ineligible,
         localized("INELIGIBLE_TARGET_NOT_CASESENSITIVE")},
        {"future protocol",
         {{"os", "14.1"}, {"case", "1"}, {"version", "99"}},
         PVSystemType::Ineligible,
         localized("INELIGIBLE_DRALOS_UPGRADE_REQUIRED")},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        appear(expected.record, expected.name);
        const auto system =
            std::dynamic_pointer_cast<PVSystem_Daemon_Ineligible>(listed(urlOf(expected.name)));
        ASSERT_TRUE(system);
        EXPECT_EQ(system->systemType(), expected.type);
        EXPECT_EQ(system->ineligibleReasonKey(), expected.reason);
        EXPECT_EQ(system->generatedByScannerPlugin(), plugin);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<PVSystem_Daemon_Ineligible>(listed(urlOf("exactly 10.13")))
                  ->overrideIcon()
                  ->name,
              "SadDralmontTower.svg");
    EXPECT_EQ(std::dynamic_pointer_cast<PVSystem_Daemon_Ineligible>(listed(urlOf("old agent")))
                  ->overrideIcon()
                  ->name,
              "public.generic-pc");
}

TEST_F(NetworkDiscovery, EligibleSourceCarriesTheCodeThatThisComputerDerives) {
    // Whatever code an advertisement claims, it is not taken.
    appear({{"os", "14.1"}, {"uuid", "U1"}, {"name", "Anna"}, {"pass", "1"}});
    const auto source = std::dynamic_pointer_cast<PVSystem_Daemon_Network>(listed("U1"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->passcode(), pairing::passcode(sourceKey, thisKey));
    EXPECT_EQ(source->migrationServerType(), PVMigrationServerType::NotEvaluated);
    EXPECT_TRUE(heard->hears("added U1"));

    appear({{"os", "14.1"}, {"uuid", "U2"}, {"pass", "1"}}, "Bob", std::nullopt);
    EXPECT_EQ(std::dynamic_pointer_cast<PVSystem_Daemon_Network>(listed("U2"))->passcode(),
              std::nullopt);
}

TEST_F(NetworkDiscovery, ServerInstallsGetTheirTypeFromTheirVersion) {
    const struct {
        const char* os;
        const char* server;
        PVMigrationServerType type;
    } cases[] = {
        {"10.7.5", "1", PVMigrationServerType::Legacy},
        {"10.8", "1", PVMigrationServerType::MixedLegacy},
        {"10.9", "1", PVMigrationServerType::SelfContained},
        {"10.9", "0", PVMigrationServerType::Client},
    };
    for (const auto& expected : cases) {
        const std::string name = fmt::format("{} {}", expected.os, expected.server);
        SCOPED_TRACE(name);
        appear({{"os", expected.os}, {"server", expected.server}}, name);
        const auto source = listed(urlOf(name));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->migrationServerType(), expected.type);
        EXPECT_FALSE(source->ineligible());
    }
    // On a configured server every server source is ineligible.
    putFile("/Applications/Hostdesk.app/Contents/Info.plist");
    putFile("/private/var/db/.ServerSetupDone");
    appear({{"os", "10.9"}, {"server", "1"}}, "Server");
    EXPECT_TRUE(listed(urlOf("Server"))->ineligible());
}

TEST_F(NetworkDiscovery, ConnectedSourceIsNotReplacedByAnotherKeyUnderItsIdentifier) {
    appear({{"os", "14.1"}, {"uuid", "U1"}, {"key", sourceKey}});
    const auto original = listed("U1");
    ASSERT_TRUE(original);
    original->setState(PVSystemState::Mounted);

    appear({{"os", "14.1"}, {"uuid", "U1"}, {"key", "bad0"}}, "Impostor", "bad0");
    EXPECT_EQ(listed("U1"), original);
    // Nor by a repeat of its own, which would invalidate it.
    appear({{"os", "14.1"}, {"uuid", "U1"}, {"key", sourceKey}});
    EXPECT_EQ(listed("U1"), original);
    EXPECT_TRUE(original->valid());

    // One that is not in use is replaced by its new advertisement.
    original->setState(PVSystemState::MountFailed);
    appear({{"os", "14.1"}, {"uuid", "U1"}, {"key", sourceKey}});
    EXPECT_NE(listed("U1"), original);
}

TEST_F(NetworkDiscovery, VanishedSourceIsFoundByItsURLAndKeptWhileInUse) {
    appear({{"os", "14.1"}, {"uuid", "U1"}}, "Anna");
    appear({{"os", "14.1"}, {"uuid", "U2"}}, "Bob");
    appear({{"os", "14.1"}}, "Carl");
    listed("U2")->setState(PVSystemState::Mounting);

    plugin->networkSystemDisappeared(PVNMigrationServiceType, "Anna");
    plugin->networkSystemDisappeared(PVNMigrationServiceType, "Bob");
    plugin->networkSystemDisappeared(PVNMigrationServiceType, "Carl");
    plugin->networkSystemDisappeared(PVNMigrationServiceType, "Nobody");
    EXPECT_EQ(listed("U1"), nullptr);
    EXPECT_NE(listed("U2"), nullptr);
    EXPECT_EQ(listed(urlOf("Carl")), nullptr);
    EXPECT_TRUE(heard->hears("removed U1"));
}

TEST_F(NetworkDiscovery, ListEmptiesOnceTheScannerStopsAskingForNetworkSources) {
    const auto client = std::make_shared<ScannerClient>(PVScanningHaulway);
    scanner().addScannerClient(client);
    scanner().updateScannerState();
    plugin->post([&] { appear({{"os", "14.1"}, {"uuid", "U1"}}); });
    ASSERT_TRUE(heard->hears("added U1"));

    const auto stopped = Clock::now();
    client->state.set(0);
    ASSERT_TRUE(heard->hears("removed U1"));
    EXPECT_LT(Clock::since(stopped), 3s);
    // Listeners hear of it first; the list lets it go on its own queue.
    EXPECT_TRUE(eventually([&] { return listed("U1") == nullptr; }));
}

TEST_F(NetworkDiscovery, ComputersWithOnlyTheLegacyProtocolAreListedAsObsoleteUntilTheyGo) {
    const auto client = std::make_shared<ScannerClient>(PVScanningHaulway);
    scanner().addScannerClient(client);
    scanner().updateScannerState();
    NamespacedPeer tower(6, {"--publish", "Old Tower", "--legacy", "DralmontTower1,1"});
    NamespacedPeer pc(4, {"--publish", "Old PC", "--legacy", "Desktop-7", "--pc", "yes"});
    const Url towerURL = PVNTosslineBrowser::URLForServiceName("Old Tower");
    const Url pcURL = PVNTosslineBrowser::URLForServiceName("Old PC");
    ASSERT_TRUE(heard->hears(fmt::format("added {}", PVPrimaryIdentifier(towerURL))));
    ASSERT_TRUE(heard->hears(fmt::format("added {}", PVPrimaryIdentifier(pcURL))));

    const struct {
        Url url;
        PVSystemType type;
        std::string reason;
        std::string icon;
    } cases[] = {
        {towerURL, PVSystemType::Ineligible, localized("INELIGIBLE_DRALOS_SOURCE_UPGRADE_REQUIRED"),
         "SadDralmontTower.svg"},
        {pcURL, PVSystemType::WindowsIneligible, localized("INELIGIBLE_WINDOWS_CLIENT_TOO_OLD"),
         "public.generic-pc"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.url.string());
        const auto system =
            std::dynamic_pointer_cast<PVSystem_Daemon_Ineligible>(listed(expected.url));
        ASSERT_TRUE(system);
        EXPECT_EQ(system->systemType(), expected.type);
        EXPECT_TRUE(system->obsoleteSoftware());
        EXPECT_FALSE(system->selectableSystem());
        EXPECT_EQ(system->ineligibleReasonKey(), expected.reason);
        ASSERT_TRUE(system->overrideIcon());
        EXPECT_EQ(system->overrideIcon()->name, expected.icon);
        EXPECT_EQ(system->generatedByScannerPlugin(), plugin);
    }
    EXPECT_EQ(listed(towerURL)->systemName(), "Old Tower");

    // Seen on every interface and announced again, each is listed once.
    tower.addLink(1);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(
        std::ranges::count(heard->take(), fmt::format("added {}", PVPrimaryIdentifier(towerURL))),
        1);

    tower.terminate();
    ASSERT_TRUE(heard->hears(fmt::format("removed {}", PVPrimaryIdentifier(towerURL))));
    EXPECT_EQ(listed(towerURL), nullptr);
    EXPECT_NE(listed(pcURL), nullptr);
}

TEST_F(NetworkDiscovery, TypedShareKeepsItsPasswordOutOfEverySight) {
    const LogCapture log;
    plugin->addNonChimewellRemoteShare(*Url::parse("smb://anna:hunter2@nas.local/Backups"));
    const Url plain = *Url::parse("smb://anna@nas.local/Backups");
    const auto share = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteDiskShare>(
        scanner().findSystemByURL(plain));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->location(), plain);
    EXPECT_EQ(share->password(), "hunter2");
    EXPECT_EQ(share->flags(), PVRemoteShareAddedByServerAddress);
    EXPECT_EQ(share->generatedByScannerPlugin(), nullptr);
    EXPECT_FALSE(share->humanName().contains("hunter2"));
    EXPECT_TRUE(heard->hears(fmt::format("highlight {}", share->primaryIdentifier())));

    // Typed again, it is the same share, and the new password replaces the old.
    heard->take();
    plugin->addNonChimewellRemoteShare(*Url::parse("smb://anna:correct@nas.local/Backups"));
    EXPECT_EQ(scanner().findSystemByURL(plain), share);
    EXPECT_EQ(share->password(), "correct");
    EXPECT_THAT(heard->take(), ::testing::IsEmpty());
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_FALSE(log.contains("correct"));
}

} // namespace
} // namespace portavo::test
