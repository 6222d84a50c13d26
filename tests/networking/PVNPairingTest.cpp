/*
 * Pairs clients with a serving end over loopback and checks what each side shows, refuses and
 * serves. Most tests start a ServingPeer with a scripted answer to the code, then connect a
 * PVNPairingClient or a PVNNetworkSession to its port and key. Others start a PVNPairingListener
 * inside the test process, so that they can stop it or read its log. Outcomes come back as a
 * Result, as events recorded by a delegate, or as text the serving end printed. Events and text
 * can lag behind the call that caused them, so many checks wait with eventually.
 */
#include "networking/session/PVNPairing.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNSecurityProvider.h"
#include "networking/SessionTesting.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingClient.h"
#include "networking/session/PVNPairingListener.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Notifications.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/Testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace portavo::test {
namespace {

std::shared_ptr<const PVNIdentity> newIdentity() {
    return must(PVNIdentity::generate());
}

// Leaves *shown untouched when no code is shown. Callers start it at 0 and read a remaining 0 as
// "the person was not asked". A null pointer is allowed and drops the code.
Result<PVNPairingClient::Paired> pairWith(const ServingPeer& peer, PVNPairingClient& client,
                                          std::optional<std::string> secret = {},
                                          std::uint64_t* shown = nullptr) {
    return client.connect({.address = "127.0.0.1",
                           .port = peer.port,
                           .serverKeyDigest = peer.key,
                           .secretPassword = std::move(secret),
                           .protocolVersion = 4,
                           .showPasscode = [shown](std::uint64_t code) {
                               if (shown)
                                   *shown = code;
                           }});
}

// A round trip proves that the link is served and not merely paired. The assertions return from
// this helper only, so the calling test runs on after a failure here.
void expectEcho(PVNLink& link) {
    ASSERT_OK(link.send({.stream = 1, .type = PVNLink::FrameType::Data, .payload = "ping"}));
    auto echoed = link.receive(20s);
    ASSERT_OK(echoed);
    EXPECT_EQ(echoed->payload, "ping");
}

TEST(PVNPairing, bothEndsShowTheSameCodeAndNothingIsServedBeforeItIsConfirmed) {
    ServingPeer peer({"--answer", "right"});
    PVNPairingClient client(newIdentity());
    std::uint64_t shown = 0;
    auto paired = pairWith(peer, client, {}, &shown);
    ASSERT_OK(paired);
    // Zero is outside the range of codes, which is what lets the other tests use it to mean that
    // none was shown.
    EXPECT_GE(shown, 1u);
    EXPECT_LE(shown, 999999u);
    // The serving end prints the code padded to six digits, so 42 has to be looked for as 000042.
    EXPECT_TRUE(peer.output().contains(fmt::format("trust {:06}", shown)));
    expectEcho(*paired->link);
    EXPECT_TRUE(eventually([&] { return peer.served(); }));
}

TEST(PVNPairing, aPairedKeyReconnectsWithoutAskingAgain) {
    ServingPeer peer({"--answer", "right"});
    const auto identity = newIdentity();
    PVNPairingClient client(identity);
    // The link of this first pairing is not kept. What the second attempt relies on is the key
    // that the server remembered, not a connection that is still open.
    ASSERT_OK(pairWith(peer, client));
    std::uint64_t shownAgain = 0;
    auto again = pairWith(peer, client, {}, &shownAgain);
    ASSERT_OK(again);
    // The callback never ran, so the value is still the one it started with.
    EXPECT_EQ(shownAgain, 0u);
    expectEcho(*again->link);
    // Another computer is still asked.
    PVNPairingClient stranger(newIdentity());
    std::uint64_t shownToStranger = 0;
    ASSERT_OK(pairWith(peer, stranger, {}, &shownToStranger));
    EXPECT_NE(shownToStranger, 0u);
}

TEST(PVNPairing, aRefusedOrWrongCodeServesNothing) {
    for (const char* answer : {"reject", "wrong"}) {
        SCOPED_TRACE(answer);
        // Each answer gets a fresh server and a fresh identity, so nothing remembered from the
        // first round can decide the second.
        ServingPeer peer({"--answer", answer});
        PVNPairingClient client(newIdentity());
        auto paired = pairWith(peer, client);
        ASSERT_FALSE(paired);
        EXPECT_TRUE(paired.error().is(PVNLinkErrorDomain, PVNLinkError::Rejected))
            << paired.error().description();
        EXPECT_FALSE(peer.served());
        // A refusal ends the attempt, not the server process.
        EXPECT_TRUE(peer.isRunning());
    }
}

TEST(PVNPairing, aServerWithAnotherKeyThanAdvertisedIsRefusedBeforeAnyCode) {
    ServingPeer peer({"--answer", "right"});
    PVNPairingClient client(newIdentity());
    std::uint64_t shown = 0;
    // The second digest is empty. A missing digest has to fail with WrongKey as well, and must not
    // be taken as leave to accept whatever key the server has.
    for (const std::string& advertised : {newIdentity()->keyDigest(), std::string()}) {
        auto paired = client.connect({.address = "127.0.0.1",
                                      .port = peer.port,
                                      .serverKeyDigest = advertised,
                                      .showPasscode = [&](std::uint64_t code) { shown = code; }});
        ASSERT_FALSE(paired);
        EXPECT_TRUE(paired.error().is(PVNLinkErrorDomain, PVNLinkError::WrongKey));
    }
    // Both rounds write to the same variable, so one check after the loop covers them. The key is
    // compared before either end gets as far as a code.
    EXPECT_EQ(shown, 0u);
    EXPECT_FALSE(peer.output().contains("trust"));
    EXPECT_FALSE(peer.served());
}

TEST(PVNPairing, aHandedOverSecretIsProvedBothWaysAndReplacesTheCode) {
    // With the answer "none" nobody confirms a code, so this pairing can succeed only through the
    // secret.
    ServingPeer peer({"--secret", "lantern", "--answer", "none"});
    PVNPairingClient client(newIdentity());
    std::uint64_t shown = 0;
    auto paired = pairWith(peer, client, "lantern", &shown);
    ASSERT_OK(paired);
    EXPECT_EQ(shown, 0u);
    expectEcho(*paired->link);

    // A new identity is needed here: the first client's key is already paired, and a known key
    // could hide the refusal.
    PVNPairingClient other(newIdentity());
    // First a wrong secret, then none at all. A client without the secret must not fall back to
    // the code, which the last check confirms by finding no "trust" line.
    for (std::optional<std::string> secret :
         {std::optional<std::string>("candle"), std::optional<std::string>()}) {
        auto refused = pairWith(peer, other, secret);
        ASSERT_FALSE(refused);
        // The test leaves open whether the client hears the refusal itself or only sees the link
        // end.
        EXPECT_TRUE(refused.error().is(PVNLinkErrorDomain, PVNLinkError::Rejected) ||
                    refused.error().is(PVNLinkErrorDomain, PVNLinkError::Lost))
            << refused.error().description();
    }
    EXPECT_FALSE(peer.output().contains("trust"));
}

TEST(PVNPairing, garbageOnThePortIsDroppedAndTheServerCarriesOn) {
    ServingPeer peer({"--answer", "right"});
    // Bytes that are no TLS at all.
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(peer.port), .sin_addr = {}};
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string junk(4096, '\x16');
        ASSERT_GT(::write(socket, junk.data(), junk.size()), 0);
        // The read waits until the server answers or hangs up. Closing at once could end the
        // connection before the server had looked at the junk.
        char byte = 0;
        (void)::read(socket, &byte, 1);
        ::close(socket);
    }
    // Under TLS, but frames that pairing does not allow: a data frame, a huge one, nonsense.
    const std::vector<PVNLink::Frame> frames{
        {.stream = 1, .type = PVNLink::FrameType::Data, .payload = "give me files"},
        {.stream = 0, .type = PVNLink::FrameType::Control, .payload = std::string(70000, 'x')},
        {.stream = 0, .type = PVNLink::FrameType::Control, .payload = "\xc1\xc1"},
    };
    for (const auto& frame : frames) {
        // Connecting with PVNLink directly leaves out the pairing client, so the bad frame is the
        // first one the server gets on this link. The right key is given so that the attempt gets
        // past TLS.
        auto link = must(PVNLink::connect("127.0.0.1", peer.port, newIdentity(), peer.key));
        // The server may hang up before all of a large frame is written.
        (void)link->send(frame);
        auto answer = link->receive(20s);
        // An error or a control frame is a fine answer. Only a data frame would mean that an
        // unpaired peer had been served.
        EXPECT_FALSE(answer && answer->type == PVNLink::FrameType::Data);
    }
    EXPECT_FALSE(peer.served());
    // An ordinary pairing at the end shows that none of the four bad connections took the server
    // down or blocked it.
    PVNPairingClient client(newIdentity());
    ASSERT_OK(pairWith(peer, client));
    EXPECT_TRUE(eventually([&] { return peer.served(); }));
}

TEST(PVNPairing, cancellingWhileThePersonDecidesEndsTheAttemptAndAllowsANewOne) {
    ServingPeer peer({"--answer", "none"});
    PVNPairingClient client(newIdentity());
    Event shown;
    // connect blocks the test's thread, so the cancel has to come from another one. Waiting for
    // the code first makes sure that there is an attempt under way to cancel.
    std::thread canceller([&] {
        shown.wait();
        client.cancel();
    });
    auto paired = client.connect({.address = "127.0.0.1",
                                  .port = peer.port,
                                  .serverKeyDigest = peer.key,
                                  .showPasscode = [&](std::uint64_t) { shown.set(); }});
    // Joined before the assertions, because a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(paired);
    EXPECT_TRUE(paired.error().is(PVNLinkErrorDomain, PVNLinkError::Lost));
    // The next attempt gets as far as the code again.
    Event shownAgain;
    // A second event is used because the first is already set and would release this thread before
    // the new code was shown. Reaching the code again shows that a cancel ends one attempt and
    // does not stick to the client.
    std::thread second([&] {
        shownAgain.wait();
        client.cancel();
    });
    auto again = client.connect({.address = "127.0.0.1",
                                 .port = peer.port,
                                 .serverKeyDigest = peer.key,
                                 .showPasscode = [&](std::uint64_t) { shownAgain.set(); }});
    second.join();
    EXPECT_FALSE(again);
    EXPECT_FALSE(peer.served());
}

TEST(PVNPairing, stoppingTheServerEndsAPairingThatWaitsForThePerson) {
    // No secret is configured, so the listener has to ask for the code. Nobody answers the
    // request, which leaves the pairing pending until the listener stops.
    auto listener = must(PVNPairingListener::start({}, must(PVHaulwaySSL::identity()),
                                                   [](std::shared_ptr<PVNLink>) {}));
    Event asked;
    // The listener runs in this process, so its request to the person can be observed here. It
    // marks the moment when the pairing has begun to wait.
    auto observation =
        notifications::observe("NMV3_TRUST", [&](const Dictionary&) { asked.set(); });
    std::thread stopper([&] {
        asked.wait();
        listener->stop();
    });
    PVNPairingClient client(newIdentity());
    // The digest comes from a second call to identity(), which has to give the same identity as
    // the listener got. Otherwise the attempt would end with WrongKey and never reach the wait.
    auto paired = client.connect({.address = "127.0.0.1",
                                  .port = listener->port(),
                                  .serverKeyDigest = must(PVHaulwaySSL::identity())->keyDigest()});
    stopper.join();
    ASSERT_FALSE(paired);
    EXPECT_TRUE(paired.error().is(PVNLinkErrorDomain, PVNLinkError::Rejected) ||
                paired.error().is(PVNLinkErrorDomain, PVNLinkError::Lost))
        << paired.error().description();
}

TEST(PVNNetworkSession, everyAttemptEndsWithOneWakingCallback) {
    // The expected text is the delegate's events in order, each followed by a space. It is
    // compared whole, so a missing, repeated or misplaced callback fails the case.
    struct Case {
        std::vector<std::string> serverArguments;
        bool closesDuringTheCode;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"--answer", "right", "--streams", "yes"}, false, "code active "},
        {{"--answer", "reject", "--streams", "yes"}, false, "code failed "},
        {{"--answer", "none", "--streams", "yes"}, true, "code failed "},
    };
    for (const auto& [arguments, closes, expected] : cases) {
        SCOPED_TRACE(expected);
        ServingPeer peer(arguments);
        auto session = PVNNetworkSession::create();
        auto delegate = std::make_shared<RecordingDelegate>();
        session->setDelegate(delegate);
        session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
        if (closes) {
            // Closing before the code appears would test a different moment: this case is about an
            // attempt that is already waiting for the person.
            ASSERT_TRUE(eventually([&] { return delegate->saw("code"); }));
            session->closeAllConnections();
        }
        // Waits for either ending, so that a wrong outcome shows up in the comparison below and
        // not as a timeout.
        ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
        EXPECT_EQ(delegate->events(), expected);
        EXPECT_EQ(session->isActive(), expected.contains("active"));
    }
}

TEST(PVNNetworkSession, aNewAttemptFollowsAClosedOneAndAPeerNameIsNotYetResolved) {
    ServingPeer peer({"--answer", "right", "--streams", "yes"});
    auto session = PVNNetworkSession::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);
    // Connecting by name reports "unresolved" and then fails, without a code. The same session is
    // used again below, so that failure must leave it able to start a new attempt.
    session->connectToPeerNamed("source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("failed"); }));
    EXPECT_EQ(delegate->events(), "unresolved failed ");
    session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
    // The record still holds the events of the first attempt, but "active" was not among them, so
    // it can come only from this one.
    ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
    EXPECT_TRUE(session->isActive());
    session->closeAllConnections();
    // Checked without waiting: the session must count as inactive as soon as closeAllConnections
    // returns.
    EXPECT_FALSE(session->isActive());
}

// Offers one fixed identity, gives one fixed verdict on the server, and records the key it was
// asked about, so that a test can compare all three with what the session did.
class ChoosingSecurity : public PVNSecurityProviderDelegate {
public:
    ChoosingSecurity(std::shared_ptr<const PVNIdentity> identity, bool accepts)
        : identity(std::move(identity)), accepts(accepts) {}
    std::vector<std::shared_ptr<const PVNIdentity>> localCertificates() override {
        return {identity};
    }
    bool shouldAcceptPeerCertificates(const std::vector<PVNCertificate>& chain) override {
        // An empty chain is recorded as an empty string, which then fails the comparison with the
        // server's key.
        shown.set(chain.empty() ? std::string() : chain.front().keyDigest);
        return accepts && !chain.front().der.empty();
    }
    std::shared_ptr<const PVNIdentity> identity;
    bool accepts;
    // Guarded because the session may ask from a thread of its own while the test reads the value.
    Guarded<std::string> shown;
};

TEST(PVNNetworkSession, theSecurityDelegateGivesTheIdentityAndDecidesOnTheServer) {
    ServingPeer peer({"--answer", "right", "--streams", "yes"});
    for (bool accepts : {false, true}) {
        SCOPED_TRACE(accepts);
        auto session = PVNNetworkSession::create();
        auto delegate = std::make_shared<RecordingDelegate>();
        // Each round has a new identity, so the server does not know the key and the accepting
        // round goes through the code.
        auto security = std::make_shared<ChoosingSecurity>(newIdentity(), accepts);
        session->setDelegate(delegate);
        session->setSecurityProviderDelegate(security);
        session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
        ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
        EXPECT_EQ(security->shown.get(), peer.key);
        // A refused server yields "failed " with no "code " before it: the delegate decides before
        // a code is shown.
        EXPECT_EQ(delegate->events(), accepts ? "code active " : "failed ");
        // The code was made for the identity that the delegate gave.
        // Its line comes through a pipe, which may be read after its answer has arrived.
        const std::string trusted = fmt::format(
            "trust {:06}", pairing::passcode(peer.key, security->identity->keyDigest()));
        if (accepts)
            EXPECT_TRUE(eventually([&] { return peer.said(trusted); })) << peer.output();
        else
            EXPECT_FALSE(peer.said(trusted)) << peer.output();
        EXPECT_EQ(delegate->promotions, accepts ? 1 : 0);
    }
}

TEST(PVNNetworkSession, theDelegatesSecretReplacesTheCode) {
    ServingPeer peer({"--secret", "lantern", "--answer", "none", "--streams", "yes"});
    auto session = PVNNetworkSession::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    // Set before connecting, since the attempt may ask for the secret as soon as it starts.
    delegate->secret.set("lantern");
    session->setDelegate(delegate);
    session->connectToAddress("127.0.0.1", peer.port, peer.key, "source");
    ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
    EXPECT_EQ(delegate->events(), "active ");
}

TEST(PVNPairing, stoppingTheServerEndsTheLinksItServes) {
    // Holds the served link open, so that the client's loss below is the work of stop() and not of
    // a link destroyed when the handler returned. It is declared before the listener and so
    // outlives the handler that refers to it.
    Guarded<std::shared_ptr<PVNLink>> kept;
    auto listener = must(PVNPairingListener::start(
        {.secretPassword = "lantern"}, must(PVHaulwaySSL::identity()),
        [&](std::shared_ptr<PVNLink> link) { kept.set(std::move(link)); }));
    PVNPairingClient client(newIdentity());
    auto paired = client.connect({.address = "127.0.0.1",
                                  .port = listener->port(),
                                  .serverKeyDigest = must(PVHaulwaySSL::identity())->keyDigest(),
                                  .secretPassword = "lantern"});
    ASSERT_OK(paired);
    listener->stop();
    auto frame = paired->link->receive(20s);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().is(PVNLinkErrorDomain, PVNLinkError::Lost));
}

/// A TCP connection from the address that sends nothing; -1 if it cannot be made.
int idleConnection(const char* from, std::uint16_t port) {
    // Closed on exec, so that a child process started meanwhile does not inherit a copy that would
    // keep the connection open.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}};
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}};
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    // Moves on by one character and not by the length of the piece, so overlapping matches count
    // too: "aa" occurs twice in "aaa".
    for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

/// Whether the server hung up on the connection within the time.
bool isClosedWithin(int socket, Seconds limit) {
    pollfd entry{.fd = socket, .events = POLLIN, .revents = 0};
    char byte = 0;
    // poll also reports a hang-up as readable, and the read tells the cases apart: 0 is an orderly
    // close, a negative result a reset, and 1 means that the server sent something. A limit of 0s
    // looks once without waiting.
    return ::poll(&entry, 1, static_cast<int>(limit.count() * 1000)) == 1 &&
           ::read(socket, &byte, 1) <= 0;
}

// One host that keeps connections open without a word must not keep the others from pairing;
// it is named once in the log, and its silent connections go long before the handshake's limit.
TEST(PVNPairing, idleConnectionsOfOneAddressLeaveRoomForAnotherToPair) {
    const LogCapture log;
    // The silence limit is set far beyond the length of the test, so the connections that are kept
    // are not closed for being silent before they are counted.
    auto listener = must(
        PVNPairingListener::start({.secretPassword = "lantern", .silenceLimit = 60s},
                                  must(PVHaulwaySSL::identity()), [](std::shared_ptr<PVNLink>) {}));
    std::vector<int> idle;
    for (int index = 0; index < 16; ++index) {
        idle.push_back(idleConnection("127.0.0.2", listener->port()));
        ASSERT_GE(idle.back(), 0);
    }
    PVNPairingClient client(newIdentity());
    ASSERT_OK(client.connect({.address = "127.0.0.1",
                              .port = listener->port(),
                              .serverKeyDigest = must(PVHaulwaySSL::identity())->keyDigest(),
                              .secretPassword = "lantern"}));
    // Two silent connections of the address are kept and the other 14 of the 16 are closed. The
    // log gives the same 14 as its total.
    EXPECT_EQ(std::ranges::count_if(idle, [](int socket) { return !isClosedWithin(socket, 0s); }),
              2);
    EXPECT_EQ(occurrences(log.text(), "Turned away a peer at 127.0.0.2"), 1U) << log.text();
    // Nothing connects after the burst: its count is told as the listener stops.
    listener->stop();
    EXPECT_THAT(log.text(),
                testing::HasSubstr("Turned away 14 connections of the peer at 127.0.0.2 in all"));
    for (const int socket : idle)
        ::close(socket);
}

TEST(PVNPairing, aConnectionThatSaysNothingIsDroppedAtTheSilenceLimit) {
    auto listener = must(
        PVNPairingListener::start({.secretPassword = "lantern", .silenceLimit = 1s},
                                  must(PVHaulwaySSL::identity()), [](std::shared_ptr<PVNLink>) {}));
    const int socket = idleConnection("127.0.0.3", listener->port());
    ASSERT_GE(socket, 0);
    // Half of the handshake's limit is the most this waits, so a close seen here comes from the
    // silence limit of one second and not from the handshake timing out.
    EXPECT_TRUE(isClosedWithin(socket, PVNLink::handshakeTimeLimit / 2));
    ::close(socket);
}

TEST(PVNPairing, theCodeDependsOnBothKeys) {
    const auto server = newIdentity()->keyDigest();
    const auto client = newIdentity()->keyDigest();
    const auto code = pairing::passcode(server, client);
    // Both ends compute the code on their own, so equal keys must give equal codes. The server's
    // digest comes first and the client's second.
    EXPECT_EQ(code, pairing::passcode(server, client));
    EXPECT_NE(code, pairing::passcode(server, newIdentity()->keyDigest()));
    EXPECT_NE(code, pairing::passcode(newIdentity()->keyDigest(), client));
    // Leading zeros are kept, so that the person sees six digits at both ends.
    EXPECT_EQ(pairing::passcodeText(42), "000042");
}

} // namespace
} // namespace portavo::test
