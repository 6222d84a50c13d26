// A computer that serves its system from a network namespace of its own, found, paired with and
// read as a network source through the plug-in, the session and the remote file cache.

#include "networking/session/PVNInterfaces.h"
#include "platform/base/Preferences.h"
#include "platform/base/values/PropertyList.h"
#include "sources/ScannerRecorder.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "support/NamespacedProgram.h"
#include "support/ScannerClient.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo::test {
namespace {

/// portavo-serveroot in a namespace of its own, joined to the test's by one veth pair.
class ServingComputer : public NamespacedProgram {
public:
    ServingComputer(const HostPath& root, const std::string& name, const std::string& answer)
        : NamespacedProgram("portavo-serveroot",
                            {"--root", root.bytes, "--name", name, "--answer", answer}, "pvs0",
                            "10.78.0.") {}
};

class ServedSource : public ::testing::Test {
protected:
    ServedSource() {
        const Path served = root.addVolume("Served");
        must(files::createFolders(served / "System/Library/Basework/"));
        must(files::createFolders(served / "Library/Preferences/SystemConfiguration/"));
        must(plist::write(served / "System/Library/Basework/SystemVersion.plist",
                          Dictionary{{"ProductVersion", "14.2"}}));
        must(plist::write(served / "Library/Preferences/SystemConfiguration/preferences.plist",
                          Dictionary{{"System", Dictionary{{"System", Dictionary{{"ComputerName",
                                                                                  "Anna's"}}}}}}));
        putFile(served / "Users/anna/Documents/letter.txt", "Dear Bob");
        servedHost = root.outside().path() / "volumes/Served";

        registerForThisTest(plugin);
        scanner().addScannerClient(client);
        scanner().updateScannerState();
    }

    std::shared_ptr<PVSystem_Daemon_Network> waitForSource() {
        std::shared_ptr<PVSystem_Daemon_Network> found;
        eventually([&] {
            for (const auto& system : plugin->systemList().systems())
                if (auto network = std::dynamic_pointer_cast<PVSystem_Daemon_Network>(system))
                    found = network;
            return found != nullptr;
        });
        return found;
    }

    ScratchRoot root;
    HostPath servedHost;
    std::shared_ptr<PVNNetworkDral_DiscoveryPlugin> plugin =
        std::make_shared<PVNNetworkDral_DiscoveryPlugin>();
    std::shared_ptr<ScannerClient> client = std::make_shared<ScannerClient>(PVScanningHaulway);
};

TEST_F(ServedSource, IsFoundPairedAndReadThroughItsOwnCache) {
    ServingComputer computer(servedHost, "NetMig-Anna", "right");
    const auto source = waitForSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->systemName(), "Anna's");
    EXPECT_TRUE(source->passcode().has_value());

    source->mountSync();
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::Mounted; }));
    EXPECT_TRUE(computer.hasSaid("trust"));
    EXPECT_TRUE(source->sourceKnowsPasscode());
    EXPECT_TRUE(source->connected());
    EXPECT_EQ(source->path(), source->fileSystem()->slash());

    const auto access = source->fileSystem();
    const auto letter = access->makeAvailable("/Users/anna/Documents/letter.txt");
    ASSERT_TRUE(letter);
    EXPECT_EQ(contentsOf(*letter), "Dear Bob");
    EXPECT_TRUE(access->exists("/Users/anna/"));
    EXPECT_TRUE(access->exists("/Users/anna/Documents"));
    const auto values = access->resourceValuesForKeys({PVResourceKey::FileResourceType},
                                                      {Path("/Users/anna/Documents")});
    ASSERT_TRUE(values);
    ASSERT_TRUE(values->contains(Path("/Users/anna/Documents")));
    EXPECT_EQ(values->at(Path("/Users/anna/Documents")).fileResourceType, files::Type::Folder);
    EXPECT_FALSE(access->exists("/Users/bob/"));
    EXPECT_EQ(access->productVersion(), "14.2");
    EXPECT_EQ(source->migrationServerType(), PVMigrationServerType::Client);

    source->unmount();
    EXPECT_EQ(source->state(), PVSystemState::NotMounted);
    EXPECT_FALSE(source->connected());
}

TEST_F(ServedSource, CutLinkLeavesItMountedAndItsFilesComeAgainOnceTheLinkIsBack) {
    ServingComputer computer(servedHost, "NetMig-Anna", "right");
    const auto source = waitForSource();
    ASSERT_TRUE(source);
    source->mountSync();
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::Mounted; }));

    // Long enough for the peer to vanish from discovery, and to be announced anew.
    computer.cut();
    ASSERT_TRUE(eventually([&] { return !source->connected(); }, 40s));
    EXPECT_EQ(source->state(), PVSystemState::Mounted);
    computer.restore();
    // The session reconnects by itself, and nobody is asked for a code again.
    ASSERT_TRUE(eventually([&] { return source->connected(); }, 60s));
    EXPECT_EQ(plugin->systemList().systems().size(), 1u);
    EXPECT_EQ(source->state(), PVSystemState::Mounted);
    const auto letter = source->fileSystem()->makeAvailable("/Users/anna/Documents/letter.txt");
    ASSERT_TRUE(letter);
    EXPECT_EQ(contentsOf(*letter), "Dear Bob");
}

TEST_F(ServedSource, RejectedCodeIsAFailedConnection) {
    ServingComputer computer(servedHost, "NetMig-Anna", "reject");
    const auto source = waitForSource();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->connectSession());
    EXPECT_TRUE(computer.hasSaid("trust"));
    EXPECT_EQ(source->state(), PVSystemState::MountFailed);
    EXPECT_FALSE(source->sourceKnowsPasscode());
    EXPECT_EQ(source->networkProxy(), nullptr);
}

TEST_F(ServedSource, FollowsTheLinkInUseAndCallsAChangeOfItMixed) {
    ServingComputer computer(servedHost, "NetMig-Anna", "right");
    const auto source = waitForSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->estimatedTransferRate(), 5242880.0);
    source->mountSync();
    ASSERT_TRUE(eventually([&] { return source->state() == PVSystemState::Mounted; }));
    // Both ends of a veth pair count as Ethernet.
    ASSERT_TRUE(eventually(
        [&] { return source->effectiveConnectionMethod() == PVConnectionMethod::Ethernet; }));
    EXPECT_EQ(source->localConnectionMethod(), PVConnectionMethod::Ethernet);
    EXPECT_EQ(source->remoteConnectionMethod(), PVConnectionMethod::Ethernet);
    EXPECT_EQ(source->getTransferMediumDescription(), "Ethernet");
    EXPECT_GT(source->activeConnectionBenchmark(), 0);
    EXPECT_EQ(source->estimatedTransferRate(), source->activeConnectionBenchmark() * 524288.0);
    ASSERT_TRUE(eventually([&] { return source->establishedConnections().has_value(); }));
    const auto report = *source->establishedConnections();
    ASSERT_TRUE(report.activeConnection);
    EXPECT_EQ(report.activeConnection->localInterface, PVNetworkInterfaceType::Ethernet);
    EXPECT_GT(report.activeConnection->sampleRate, 0);
    EXPECT_TRUE(report.auxConnections.empty());

    // This end now stands for Wi-Fi; the link is dropped and comes back by itself.
    must(Preferences::platform().setValue(PVNInterfaces::linkTypesSetting,
                                          Value(Dictionary{{"pvs0a", Value("WiFi")}})));
    source->session()->closeActiveConnection();
    ASSERT_TRUE(eventually(
        [&] { return source->effectiveConnectionMethod() == PVConnectionMethod::WiFi; }, 40s));
    EXPECT_TRUE(source->connectionMethodHasChanged());
    EXPECT_EQ(source->getTransferMediumDescription(), "Mixed");
    EXPECT_TRUE(eventually([&] { return source->connected(); }));
    EXPECT_EQ(source->state(), PVSystemState::Mounted);
    source->unmount();
}

} // namespace
} // namespace portavo::test
