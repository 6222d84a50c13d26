/*
 * Drives the daemon's migrate-from and debug services, mostly over client connections from the
 * DaemonServices fixture and once on an endpoint created directly. Passcode and pairing news
 * enters as posted notifications and comes out through a listener that records it as text, which
 * the tests poll for. Debug operations are judged by the switches they set on the shared PVManager
 * and by the lines they log.
 */
#include "engine/manager/PVManager.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/Notifications.h"
#include "service/DaemonServices.h"
#include "service/daemon/PVDMigrateFrom_QPCClientConnection.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/MigrationPairingEventsListener.h"
#include "service/protocol/PVDDebugProtocol.h"
#include "service/protocol/PVDMigrateFromProtocol.h"

namespace portavo::test {
namespace {

using MigrateFrom = PVDMigrateFromProtocol;
using Debug = PVDDebugProtocol;
using Endpoint = PVDMigrateFrom_QPCClientConnection;

// Turns each callback into a line of text, so that a test can wait for it with contains.
class PairingEvents final : public MigrationPairingEventsListener, public Recorded {
public:
    void receiveUpdatedPasscode(std::optional<std::uint64_t> passcode) override {
        // A missing passcode is recorded as "code 0", the same text as a passcode of 0, so the
        // tests announce nonzero codes.
        add(fmt::format("code {}", passcode.value_or(0)));
    }
    void pairingCompleted() override { add("paired"); }
};

// A post reaches whoever observes at that moment and reports nothing back, so a caller has to look
// for its effect.
void announce(std::uint64_t code) {
    notifications::post(Endpoint::trustNotification, Dictionary{{"Passcode", Value(code)}});
}

using MigrateFromEndpoint = DaemonServices;

TEST_F(MigrateFromEndpoint, ServerAnnouncementsReachTheClientUntilItHasGone) {
    const auto events = std::make_shared<PairingEvents>();
    const auto connection =
        connect<MigrationPairingEventsListener>(MigrateFrom::serviceName, events);
    // The endpoint observes once the daemon has started it.
    ASSERT_TRUE(eventually([&] {
        // Announced anew on each poll, because a post made before the endpoint observes is lost.
        // The listener may record the same code several times, which contains does not mind.
        announce(482913);
        return events->contains("code 482913");
    }));
    // One post is enough here: the code's arrival has shown that the endpoint is observing.
    notifications::post(Endpoint::pairedNotification);
    EXPECT_TRUE(eventually([&] { return events->contains("paired"); }));

    // Capturing starts before the connection ends, so the line logged on its way out cannot be
    // missed.
    const LogCapture log;
    connection->invalidate();
    EXPECT_TRUE(
        eventually([&] { return log.contains("portavod: Ensuring Network Server is stopped…"); }));
}

// The welcome pane's short connection may end after the serving pane's has started the server.
TEST_F(MigrateFromEndpoint, AServerLastsWhileAConnectionOfTheServiceDoes) {
    const auto pane = std::make_shared<PairingEvents>();
    const auto welcome = std::make_shared<PairingEvents>();
    const auto serving = connect<MigrationPairingEventsListener>(MigrateFrom::serviceName, pane);
    const auto asking = connect<MigrationPairingEventsListener>(MigrateFrom::serviceName, welcome);
    // Both listeners must have the code before the server starts, which shows that both endpoints
    // are running and not merely connected.
    ASSERT_TRUE(eventually([&] {
        announce(482913);
        return pane->contains("code 482913") && welcome->contains("code 482913");
    }));
    PVManager& manager = PVManager::sharedManager();
    ASSERT_TRUE(manager.startNetworkMigrationServerUsingSourcePath("/", std::nullopt).result());

    // The welcome pane's goes first: the server still serves, and stops once the pane's goes too.
    const LogCapture log;
    const PortavoDaemon& daemon = PortavoDaemon::sharedDaemon();
    // Taken while both connections are open and later compared only for a drop, so the test
    // assumes no particular number of connections.
    const std::size_t both = daemon.clientConnectionCount();
    asking->invalidate();
    // A connection leaves the daemon's list in the same step as its service is told of it.
    ASSERT_TRUE(eventually([&] { return daemon.clientConnectionCount() < both; }));
    // Meaningful only after the count has dropped; earlier, the server might still be there just
    // because the daemon had not yet noticed the disconnection.
    EXPECT_NE(manager.haulwayServer(), nullptr);
    serving->invalidate();
    ASSERT_TRUE(eventually([&] { return manager.haulwayServer() == nullptr; }));
    ASSERT_TRUE(
        eventually([&] { return log.contains("portavod: Ensuring Network Server is stopped…"); }));
    const std::string text = log.text();
    const std::string_view stopping = "Ensuring Network Server is stopped";
    // The first and last occurrence coincide only if the server was stopped once. The wait above
    // rules out that both searches found nothing, which would compare equal too.
    EXPECT_EQ(text.find(stopping), text.rfind(stopping)) << text;
}

TEST_F(MigrateFromEndpoint, OnlyTheLastAnnouncedCodeIsRemembered) {
    const auto endpoint = Endpoint::create();
    // Accepting before anything was announced is harmless and leaves no passcode.
    endpoint->acceptTrustedPassCode();
    EXPECT_EQ(endpoint->trustedPasscode(), std::nullopt);
    endpoint->start();
    announce(111111);
    announce(222222);
    // Read straight after the posts without polling, so this relies on the endpoint having handled
    // them by the time post returns.
    EXPECT_EQ(endpoint->trustedPasscode(), 222222u);
    // Rejecting forgets the code but does not stop the observing: 333333 is picked up afterwards.
    endpoint->rejectTrustedPassCode();
    EXPECT_EQ(endpoint->trustedPasscode(), std::nullopt);
    announce(333333);
    EXPECT_EQ(endpoint->trustedPasscode(), 333333u);
    // Invalidating does the reverse: 444444 goes unheard, while the last code, 333333, is kept.
    endpoint->invalidate();
    announce(444444);
    EXPECT_EQ(endpoint->trustedPasscode(), 333333u);
}

using DebugEndpoint = DaemonServices;

TEST_F(DebugEndpoint, SwitchesLastAndInterfacesNeedANetworkSource) {
    const auto connection = connect(Debug::serviceName);
    const ipc::Proxy<Debug> debug(connection);
    PVManager& manager = PVManager::sharedManager();
    // The switch must start off, or finding it on later would prove nothing about the operation.
    ASSERT_FALSE(manager.forceSlowEnumeration.get());
    // The manager outlives the test, and the next one expects the daemon's defaults.
    const ScopeGuard restore([&] {
        manager.forceSlowEnumeration.set(false);
        manager.delayLumendexIndexing.set(false);
        manager.allowLocalNetworkServer.set(false);
    });
    // The fixture keeps the daemon from idle-exiting; the open connection does so meanwhile.
    manager.disableIdleExit.set(false);
    const LogCapture log;
    // Turns on again what was switched off above, which is why the restoring guard leaves this
    // switch out.
    debug.send<&Debug::disableIdleExit>();
    debug.send<&Debug::forceSlowEnumeration>();
    debug.send<&Debug::delayLumendexIndexing>();
    debug.send<&Debug::allowLocalNetworkServer>();
    // The sends before it bring no answer. The checks below read the switches without polling, so
    // they rely on those sends having been handled once this call is answered.
    const auto interfaces = debug.call<&Debug::interfacesAvailable>();
    ASSERT_OK(interfaces);
    // Without a network source the list is absent, not empty, and the method is None.
    EXPECT_EQ(*interfaces, std::tuple(std::optional<std::vector<PVConnectionMethod>>(),
                                      PVConnectionMethod::None));
    EXPECT_TRUE(manager.forceSlowEnumeration.get());
    EXPECT_TRUE(manager.delayLumendexIndexing.get());
    EXPECT_TRUE(manager.allowLocalNetworkServer.get());
    EXPECT_TRUE(manager.disableIdleExit.get());
    for (const char* line : {"Idle exit disabled", "Slow enumeration forced",
                             "Lumendex indexing delayed", "Local network server allowed"})
        EXPECT_TRUE(log.contains(line)) << line;
    connection->invalidate();
    // The switches belong to the manager and not to the connection, so they survive its end.
    EXPECT_TRUE(manager.forceSlowEnumeration.get());
    EXPECT_TRUE(manager.disableIdleExit.get());
}

} // namespace
} // namespace portavo::test
