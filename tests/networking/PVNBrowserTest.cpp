#include "networking/NetworkNamespaces.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNTosslineBrowser.h"
#include "networking/SessionTesting.h"
#include "networking/session/PVNIdentity.h"
#include "rig/streams/TestStreamActions.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

// What a browser told, in order.
struct Sightings {
    struct Appeared {
        std::shared_ptr<PVNNetworkSession> session;
        PVNTxtRecord record;
        std::string type;
        std::string name;
        std::string clientKey;
        std::string serverKey;
    };

    std::unique_ptr<PVNNetworkMigrationBrowser> browse(std::vector<std::string> interfaces,
                                                       bool allowLocal = false) {
        auto browser = std::make_unique<PVNNetworkMigrationBrowser>(
            [this](const std::shared_ptr<PVNNetworkSession>& session, const PVNTxtRecord& record,
                   const std::string& type, const std::string& name, const std::string& client,
                   const std::string& server) {
                appeared.with([&](auto& list) {
                    list.push_back({session, record, type, name, client, server});
                });
            },
            [this](const std::string&, const std::string& name) {
                disappeared.with([&](auto& list) { list.push_back(name); });
            });
        browser->setInterfaces(std::move(interfaces));
        browser->setAllowLocalNetworkServer(allowLocal);
        must(browser->start());
        return browser;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& sighting : appeared.get())
            found.push_back(sighting.name);
        return found;
    }

    Guarded<std::vector<Appeared>> appeared;
    Guarded<std::vector<std::string>> disappeared;
};

TEST(PVNNetworkMigrationBrowser, aPeerOnTwoLinksIsAnnouncedOnceAndConnectsByItsName) {
    NamespacedPeer peer(1, {"--publish", "Anna's Computer", "--streams", "yes"}, 2);
    Sightings sightings;
    auto browser = sightings.browse({peer.here(0), peer.here(1)});
    ASSERT_TRUE(eventually([&] { return !sightings.appeared.get().empty(); }));
    const auto sighting = sightings.appeared.get().front();
    EXPECT_EQ(sighting.name, "Anna's Computer");
    EXPECT_EQ(sighting.type, PVNMigrationServiceType);
    EXPECT_EQ(sighting.serverKey, peer.key);
    EXPECT_EQ(sighting.clientKey, must(PVHaulwaySSL::identity())->keyDigest());
    EXPECT_EQ(sighting.record.at(PVNETINFO_UUID), PVNServerUUIDForKey(peer.key));
    // Both addresses reach the one session, which was announced once.
    ASSERT_TRUE(eventually([&] { return sighting.session->resolvedEndpoints().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(sightings.appeared.get().size(), 1u);

    // The owner may refuse an address: then the other is all there is.
    auto refusing = std::make_shared<RecordingDelegate>();
    refusing->refusedAddress.set(peer.address(0));
    sighting.session->setDelegate(refusing);
    sighting.session->connectToPeerNamed("Anna's Computer");
    ASSERT_TRUE(eventually([&] { return refusing->saw("active") || refusing->saw("failed"); }));
    EXPECT_TRUE(refusing->saw("active"));
    EXPECT_EQ(sighting.session->activeConnection()->remoteAddress(), peer.address(1));
    EXPECT_TRUE(sighting.session->auxConnections().empty());
    sighting.session->closeAllConnections();

    auto delegate = std::make_shared<RecordingDelegate>();
    sighting.session->setDelegate(delegate);
    sighting.session->connectToPeerNamed("Anna's Computer");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
    // Two ways to the peer are measured before the session is active.
    EXPECT_EQ(delegate->events(), "measuring active ");
    EXPECT_EQ(sighting.session->auxConnections().size(), 1u);
    auto stream = must(sighting.session->openStream(TestStreamActions::echo));
    ASSERT_OK(stream->send("over the namespaces"));
    EXPECT_EQ(must(stream->receive()), "over the namespaces");

    // Leaving one link is no disappearance; withdrawing the advertisement is.
    peer.removeLink(1);
    ASSERT_TRUE(eventually([&] { return sighting.session->resolvedEndpoints().size() == 1; }));
    EXPECT_TRUE(sightings.disappeared.get().empty());
    peer.terminate();
    ASSERT_TRUE(eventually([&] { return !sightings.disappeared.get().empty(); }));
    EXPECT_EQ(sightings.disappeared.get(), std::vector<std::string>{"Anna's Computer"});
    EXPECT_TRUE(eventually([&] { return delegate->vanished == 1; }));
}

TEST(PVNNetworkMigrationBrowser, recordsThatClaimWhatIsNotTheirsAreDroppedOrCleaned) {
    NamespacedPeer honest(5, {"--publish", "Honest", "--pass", "123456"});
    NamespacedPeer impostor(
        2, {"--publish", "Impostor", "--uuid", PVNServerUUIDForKey(std::string(64, 'a'))});
    NamespacedPeer local(7, {"--publish", "NetMig-42"});
    PVNNetworkMigrationBrowser::addLocalInstanceName("NetMig-42");
    Sightings sightings;
    auto browser = sightings.browse({honest.here(0), impostor.here(0), local.here(0)});
    ASSERT_TRUE(eventually([&] { return !sightings.appeared.get().empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sightings.names(), std::vector<std::string>{"Honest"});
    // The code is never the peer's to say.
    EXPECT_FALSE(sightings.appeared.get().front().record.contains("pass"));

    // This computer's own server is listed only when that is allowed.
    Sightings allowing;
    auto second = allowing.browse({local.here(0)}, true);
    ASSERT_TRUE(eventually([&] { return !allowing.appeared.get().empty(); }));
    EXPECT_EQ(allowing.names(), std::vector<std::string>{"NetMig-42"});
}

TEST(PVNTosslineBrowser, aComputerListedAlreadyIsNotAnnouncedAgainButItsDepartureIsTold) {
    NamespacedPeer old(6, {"--publish", "Old Tower", "--legacy", "DralmontTower1,1"});
    Guarded<std::vector<std::string>> heard;
    const auto note = [&](std::string line) {
        heard.with([&](auto& lines) { lines.push_back(std::move(line)); });
    };
    PVNTosslineBrowser browser(
        [&](const Url& url) {
            note("known? " + url.string());
            return true;
        },
        [&](const Url& url, const auto&, const auto&, bool, const auto&) {
            note("appeared " + url.string());
        },
        [&](const Url& url) { note("gone " + url.string()); });
    browser.setInterfaces({old.here(0)});
    ASSERT_OK(browser.start());
    ASSERT_TRUE(eventually([&] { return !heard.get().empty(); }));
    old.terminate();
    ASSERT_TRUE(eventually([&] { return heard.get().size() >= 2; }));
    const std::string url = PVNTosslineBrowser::URLForServiceName("Old Tower").string();
    EXPECT_EQ(heard.get(), (std::vector<std::string>{"known? " + url, "gone " + url}));
}

} // namespace
} // namespace portavo::test
