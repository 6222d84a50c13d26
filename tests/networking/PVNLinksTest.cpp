#include "networking/NetworkNamespaces.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNNetworkSession.h"
#include "networking/SessionTesting.h"
#include "networking/session/PVNInterfaces.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/Preferences.h"
#include "rig/streams/TestStreamActions.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

// A delegate that also moves to a faster link when it hears of one, as a network source does.
class AdoptingDelegate : public RecordingDelegate {
public:
    void sessionHasFasterConnectionAvailable(PVNNetworkSession& session) override {
        RecordingDelegate::sessionHasFasterConnectionAvailable(session);
        session.assumeFastestConnection();
    }
};

// A delegate that breaks a link as soon as it has been measured, before the session uses it.
class BreakingDelegate : public RecordingDelegate {
public:
    void
    sessionFinishedSamplingConnection(PVNNetworkSession&,
                                      const std::shared_ptr<PVNConnection>& connection) override {
        if (breakNext.exchange(false))
            connection->multiplexer()->stop();
    }
    std::atomic<bool> breakNext = false;
};

void expectEcho(PVNNetworkSession& session) {
    auto stream = session.openStream(TestStreamActions::echo);
    ASSERT_OK(stream);
    ASSERT_OK((*stream)->send("still there"));
    auto back = (*stream)->receive();
    ASSERT_OK(back);
    EXPECT_EQ(*back, "still there");
}

TEST(PVNNetworkSessionLinks, aDroppedLinkComesBackByItselfWithoutAskingAgain) {
    ServingPeer peer({"--answer", "right", "--streams", "yes"});
    auto session = PVNNetworkSession::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);
    session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
    EXPECT_GT(session->activeConnection()->sample(), 0);
    EXPECT_EQ(delegate->promotions, 1);

    session->closeActiveConnection();
    ASSERT_TRUE(eventually(
        [&] { return delegate->events().ends_with("interrupted(true,false) active "); }));
    EXPECT_EQ(delegate->events(), "code active interrupted(true,false) active ");
    EXPECT_EQ(session->numberOfDisconnects(), 1u);
    EXPECT_EQ(delegate->promotions, 2);
    expectEcho(*session);
    // Closing everything is no interruption, and nothing comes back.
    session->closeAllConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(delegate->events(), "code active interrupted(true,false) active ");
}

TEST(PVNNetworkSessionLinks, aLinkLostBeforeItIsInUseIsNeverTheActiveOne) {
    ServingPeer peer({"--answer", "right", "--streams", "yes"});
    auto session = PVNNetworkSession::create();
    auto delegate = std::make_shared<BreakingDelegate>();
    session->setDelegate(delegate);

    // The first link of an attempt: the attempt fails, rather than stand on a dead link.
    delegate->breakNext = true;
    session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("failed"); }));
    EXPECT_EQ(delegate->events(), "code failed ");
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(session->activeConnection(), nullptr);

    // A reconnection's link: the session tries again and comes back on another.
    session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
    delegate->breakNext = true;
    session->closeActiveConnection();
    ASSERT_TRUE(eventually(
        [&] { return delegate->events().ends_with("interrupted(true,false) active "); }));
    EXPECT_EQ(delegate->events(), "code failed active interrupted(true,false) active ");
    EXPECT_FALSE(delegate->breakNext);
    ASSERT_NE(session->activeConnection(), nullptr);
    EXPECT_TRUE(session->activeConnection()->isOpen());
    expectEcho(*session);
}

TEST(PVNNetworkSessionLinks, aCutLinkIsNoticedAndTheSessionReconnectsOnceItIsBack) {
    NamespacedPeer peer(2, {"--answer", "right", "--streams", "yes"});
    auto session = PVNNetworkSession::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);
    session->connectToAddress(peer.address(0), peer.port, peer.key, "source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
    auto waiting = must(session->openStream(TestStreamActions::hold));

    // The cable is pulled: no word reaches either end.
    runTool("/usr/sbin/ip", {"link", "set", peer.here(0), "down"});
    auto lost = waiting->receive();
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().is(PVNStreamErrorDomain, PVNStreamError::LinkLost));
    EXPECT_TRUE(eventually([&] { return delegate->saw("interrupted(true,false)"); }));
    EXPECT_FALSE(session->isActive());
    // And put back.
    runTool("/usr/sbin/ip", {"link", "set", peer.here(0), "up"});
    // The session counts itself active before it tells its delegate.
    ASSERT_TRUE(eventually(
        [&] { return delegate->events().ends_with("interrupted(true,false) active "); }, 40s));
    EXPECT_TRUE(session->isActive());
    EXPECT_EQ(delegate->events(), "code active interrupted(true,false) active ");
    expectEcho(*session);
}

TEST(PVNNetworkSessionLinks, aFasterLinkThatAppearsIsAdoptedAndALostActiveOneIsReplaced) {
    ScratchRoot root;
    // The slow link stands for Wi-Fi, the other for Ethernet.
    must(Preferences::platform().setValue(
        PVNInterfaces::linkTypesSetting,
        Value(Dictionary{{"pv30a", Value("WiFi")}, {"pv31a", Value("Ethernet")}})));
    NamespacedPeer peer(3, {"--answer", "right", "--streams", "yes", "--publish", "Anna's"});
    runTool("/usr/bin/nsenter",
            {"-t", std::to_string(peer.pid()), "-n", "tc", "qdisc", "add", "dev", peer.there(0),
             "root", "tbf", "rate", "24mbit", "burst", "32kbit", "latency", "400ms"});
    std::shared_ptr<PVNNetworkSession> session;
    PVNNetworkMigrationBrowser browser(
        [&](const std::shared_ptr<PVNNetworkSession>& found, const PVNTxtRecord&,
            const std::string&, const std::string&, const std::string&,
            const std::string&) { std::atomic_store(&session, found); },
        {});
    browser.setInterfaces({peer.here(0), peer.here(1)});
    must(browser.start());
    ASSERT_TRUE(eventually([&] { return std::atomic_load(&session) != nullptr; }));
    auto delegate = std::make_shared<AdoptingDelegate>();
    session->setDelegate(delegate);
    session->connectToPeerNamed("Anna's");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
    EXPECT_EQ(session->localInterfaceType().get(), PVNetworkInterfaceType::WiFi);
    const double slow = session->activeConnection()->sample();
    EXPECT_GT(slow, 0);
    EXPECT_LT(slow, 4);

    // Ethernet is plugged in.
    peer.addLink(1);
    ASSERT_TRUE(eventually([&] { return delegate->fasterAvailable > 0; }, 40s));
    // The delegate hears of the promotion last, once the faster link carries the session.
    ASSERT_TRUE(eventually([&] { return delegate->promotions >= 2; }));
    EXPECT_EQ(delegate->promotions, 2);
    EXPECT_EQ(session->localInterfaceType().get(), PVNetworkInterfaceType::Ethernet);
    EXPECT_GT(session->activeConnection()->sample(), slow * PVNNetworkSession::fasterByAtLeast);
    EXPECT_EQ(session->auxConnections().size(), 1u);
    expectEcho(*session);

    // Ethernet goes: the session carries on over Wi-Fi, without becoming inactive.
    session->closeActiveConnection();
    ASSERT_TRUE(eventually([&] { return delegate->saw("interrupted(true,true)"); }));
    EXPECT_TRUE(session->isActive());
    EXPECT_EQ(session->localInterfaceType().get(), PVNetworkInterfaceType::WiFi);
    EXPECT_EQ(delegate->events(), "code active interrupted(true,true) ");
    expectEcho(*session);
}

} // namespace
} // namespace portavo::test
