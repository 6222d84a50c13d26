/*
 * Runs a server and a network session against each other over loopback in one process, and checks
 * the TXT record, what passes before and after the passcode is answered, a stop with a stream
 * open, and how keys are kept on disk. The fixture writes a small source system and collects
 * statuses; a test starts the server first and then connects, since connecting needs the server's
 * port. Events come asynchronously, so tests wait for them with eventually and read the statuses
 * through a guard. Trust given in one connection still holds for the next one in the same test.
 */
#include "networking/PVHaulwayServer.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkSession.h"
#include "networking/SessionTesting.h"
#include "networking/actions/PVNStatusAction.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNLinkMeasurement.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

// A system to serve in a scratch root, and a server for it whose person answers as told.
class Serving : public testing::Test {
protected:
    Serving() {
        // Server and client share this process's keychain: each test begins unpaired.
        PVHaulwaySSL::deleteKeychain();
        // The version, model and computer name in these two property lists are read back out of
        // the record by the first test, so the values there and here have to change together.
        must(files::createFolders("/Source/System/Library/Basework/"));
        must(plist::write("/Source/System/Library/Basework/SystemVersion.plist",
                          Value(Dictionary{{"ProductVersion", Value("14.2")}})));
        must(files::createFolders("/Source/Library/Preferences/SystemConfiguration/"));
        must(plist::write(
            "/Source/Library/Preferences/SystemConfiguration/preferences.plist",
            Value(Dictionary{
                {"Model", Value("Book5,1")},
                {"System", Value(Dictionary{
                               {"System", Value(Dictionary{{"ComputerName", Value("Anna's")}})}})},
            })));
        // The statuses are kept as a list rather than just the latest one, so that a test can also
        // check that none has come yet.
        server->setStatusBlock([this](const PVHaulwayServer::Status& status) {
            statuses.with([&](auto& list) { list.push_back(status); });
        });
    }

    // Returns once the delegate has seen either outcome; the caller checks which one. An answer
    // other than "right" sends 0 instead of the code. The assertion at the end leaves this helper
    // alone when it fails, and the calling test goes on.
    void connect(const std::string& answer = "right") {
        // Observed before the session connects, so that a code announced at once is not missed.
        observation = notifications::observe("NMV3_TRUST", [answer](const Dictionary& info) {
            const auto code = lookUp(info, "Passcode").asUnsigned().value_or(0);
            // The reply comes from its own thread, so the notification handler returns without
            // waiting for it. The thread holds copies of the code and the answer and may outlive
            // the handler.
            std::thread([code, answer] {
                PVHaulwaySSL::userRespondedToPasscode(answer == "right" ? code : 0);
            }).detach();
        });
        session->setDelegate(delegate);
        // The digest expected of the peer is this process's own, which is right because both ends
        // use one identity.
        session->connectToAddress("127.0.0.1", server->port(),
                                  must(PVHaulwaySSL::identity())->keyDigest(), "Anna's");
        ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
    }

    // Members are built in this order and destroyed in reverse, so the scratch root is there
    // before the server and outlives it.
    ScratchRoot root;
    std::shared_ptr<PVHaulwayServer> server = PVHaulwayServer::create("NetMig-7", "/Source/");
    Guarded<std::vector<PVHaulwayServer::Status>> statuses;
    std::shared_ptr<PVNNetworkSession> session = PVNNetworkSession::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Observation observation;
};

TEST_F(Serving, itsRecordTellsTheSystemAndAnIdentifierThatOnlyItsKeyGives) {
    auto record = PVHaulwayServer::txtRecordForSourcePath("/Source/", 3);
    ASSERT_TRUE(record);
    const std::string key = must(PVHaulwaySSL::identity())->keyDigest();
    EXPECT_EQ(record->at(PVNETINFO_OSVERION), "14.2");
    EXPECT_EQ(record->at(PVNETINFO_NAME), "Anna's");
    EXPECT_EQ(record->at(PVNETINFO_MODEL), "Book5,1");
    EXPECT_EQ(record->at(PVNETINFO_VERSION), "3");
    EXPECT_EQ(record->at(PVNETINFO_KEY), key);
    // The identifier is worked out again from the key digest alone, so whoever reads the record
    // can check that the two belong together.
    EXPECT_EQ(record->at(PVNETINFO_UUID), PVNServerUUIDForKey(key));
    // An unencrypted system from 10.13 on says so with "1"; a server flag is always there.
    EXPECT_EQ(record->at(PVNETINFO_FDE), "1");
    EXPECT_EQ(record->at(PVNETINFO_SERVER), "0");
    EXPECT_EQ(record->at(PVNETINFO_CAPABILITIES).size(), 8u);
    EXPECT_FALSE(record->contains("pass"));
    EXPECT_TRUE(PVHaulwayServer::canGenerateValidTXTRecordForSourcePath("/Source/"));
    // A folder that states no system is not offered.
    must(files::createFolders("/Empty"));
    EXPECT_FALSE(PVHaulwayServer::canGenerateValidTXTRecordForSourcePath("/Empty/"));
    auto empty = PVHaulwayServer::create("NetMig-8", "/Empty/");
    Guarded<std::vector<std::string>> told;
    empty->setStatusBlock([&](const PVHaulwayServer::Status& status) {
        told.with([&](auto& list) { list.push_back(status.text.value_or("")); });
    });
    // The status is counted right after this call, so it has to be delivered before start returns.
    empty->start();
    EXPECT_FALSE(empty->isServing());
    EXPECT_EQ(told.get().size(), 1u);
}

TEST_F(Serving, servesNothingBeforeTheCodeAndTheActionsOfItsRootAfter) {
    server->setProtocolVersion(3);
    server->start();
    ASSERT_TRUE(server->isServing());
    connect("reject");
    EXPECT_EQ(delegate->events(), "code failed ");
    EXPECT_TRUE(statuses.get().empty());

    // A fresh delegate leaves out the events of the rejected attempt. The code is expected again,
    // because a rejection pairs nothing.
    delegate = std::make_shared<RecordingDelegate>();
    connect("right");
    EXPECT_EQ(delegate->events(), "code active ");
    EXPECT_EQ(session->protocolVersion(), 3u);
    // The peer's status reaches the status block.
    PVNStatusAction status;
    status.setText("Copying Anna's files");
    ASSERT_OK(status.sendActionWithSession(*session));
    ASSERT_TRUE(eventually([&] { return !statuses.get().empty(); }));
    EXPECT_EQ(statuses.get().front().text, "Copying Anna's files");
    // And the link can be measured.
    auto sample = PVNLinkMeasurement::measure(*session->activeConnection()->multiplexer(), 1 << 20);
    ASSERT_OK(sample);
    EXPECT_GT(*sample, 0);
    // Both ends tell what they are plugged into.
    EXPECT_TRUE(eventually(
        [&] { return session->remoteInterfaceType().get() == PVNetworkInterfaceType::Loopback; }));
}

TEST_F(Serving, stoppingEndsEveryStreamAndLetsItStartAgain) {
    server->start();
    connect();
    ASSERT_TRUE(session->isActive());
    // A stream that is in the middle of its answer when the server stops.
    auto stream = must(session->openStream(PVNLinkMeasurement::actionID));
    // This asks for 33,554,432 bytes, so that plenty is still to come when the first message has
    // arrived.
    ASSERT_OK(stream->sendValue(Value(Dictionary{{"Bytes", Value(std::uint64_t{32} << 20)}})));
    // Without this wait the stop could come before the answer has begun.
    ASSERT_TRUE(stream->waitForMessage(20s));
    server->stop();
    EXPECT_FALSE(server->isServing());
    // Begins as a success so that the loop is entered. Messages that arrived before the stop may
    // still be read; the first error ends the loop.
    Result<std::string> received = std::string();
    while (received)
        received = stream->receive();
    EXPECT_TRUE(received.error().is(PVNStreamErrorDomain, PVNStreamError::LinkLost))
        << received.error().description();
    EXPECT_TRUE(eventually([&] { return delegate->saw("interrupted"); }));

    server->start();
    ASSERT_TRUE(server->isServing());
    delegate = std::make_shared<RecordingDelegate>();
    // Connecting asks the server for its port anew, so the restarted server need not have the old
    // one.
    connect();
    // A paired key is not asked again.
    EXPECT_EQ(delegate->events(), "active ");
}

TEST_F(Serving, theIdentityAndTrustedPeersLieWhereOnlyRootReadsThemUntilTheyAreNotToStay) {
    PVHaulwaySSL::persistKeychainAndCertificates(true);
    PVHaulwaySSL::trustPeer(std::string(64, 'c'));
    const auto identity = must(PVHaulwaySSL::identity());
    const Path key = "/private/var/db/platform/keychain/identity.der";
    const auto status = must(files::status(key));
    EXPECT_EQ(status.mode & 0777, 0600u);
    // An identity rebuilt from the stored bytes has the same digest, so the file holds the very
    // key in use.
    EXPECT_EQ(must(PVNIdentity::fromPrivateKey(must(files::read(key))))->keyDigest(),
              identity->keyDigest());
    EXPECT_TRUE(must(files::read("/private/var/db/platform/keychain/trusted-peers.plist"))
                    .contains(std::string(64, 'c')));
    // Once a migration starts nothing stays behind on the disk, and the identity lives on.
    PVHaulwaySSL::persistKeychainAndCertificates(false);
    EXPECT_FALSE(files::status(key));
    EXPECT_EQ(must(PVHaulwaySSL::identity())->keyDigest(), identity->keyDigest());
    EXPECT_TRUE(PVHaulwaySSL::isTrustedPeer(std::string(64, 'c')));
    // Unlike ending persistence, this clears memory as well: the trust is gone and the next
    // request for an identity makes a new key.
    PVHaulwaySSL::deleteKeychain();
    EXPECT_FALSE(PVHaulwaySSL::isTrustedPeer(std::string(64, 'c')));
    EXPECT_NE(must(PVHaulwaySSL::identity())->keyDigest(), identity->keyDigest());
    // The setting belongs to the process, not to the fixture, so it is put back to what the test
    // began with.
    PVHaulwaySSL::persistKeychainAndCertificates(true);
}

} // namespace
} // namespace portavo::test
