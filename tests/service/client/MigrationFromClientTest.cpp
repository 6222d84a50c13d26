/*
 * Runs the migration-from client and the debug client against fake daemons on sockets of a scratch
 * root, and checks what the clients make of answers, events and a daemon's death. A start call
 * blocks until its reply comes or the connection ends, so the fake endpoint can either answer it
 * at once or park the reply and let the test kill the service meanwhile. Events and one-way
 * commands arrive on their own time, which is why the tests wait for them with eventually() before
 * comparing.
 */
#include "platform/base/queues/Semaphore.h"
#include "service/client/FakeService.h"
#include "service/client/PVDebug_Client.h"
#include "service/client/PVMigrationFrom_Client.h"
#include "support/ScratchRoot.h"

namespace portavo::test {
namespace {

class FakeMigrateFrom : public PVDMigrateFromProtocol, public FakeDaemonCommon {
public:
    void canGenerateValidTXTRecordForSourcePath(const Path& path, ipc::Reply<bool> reply) override {
        paths.with([&](auto& all) { all.push_back(path); });
        reply(true);
    }
    void startServingRemoteDralsUsingSourcePath(
        const Path& path, const std::optional<std::string>& password,
        ipc::Reply<std::optional<PVServerStart>> reply) override {
        // Path and password are recorded before the reply goes out, so a test can read them as
        // soon as the client's start call returns.
        paths.with([&](auto& all) { all.push_back(path); });
        passwords.with([&](auto& all) { all.push_back(password); });
        // The parked reply would carry no start, whatever the answer field holds. HeldReplies has
        // no way to send it, so the caller is freed only by the end of the connection.
        if (holdReplies)
            held.hold([reply] { reply(std::nullopt); });
        else
            reply(answer.get());
        // Sent after the reply on the same connection, which puts the passcode behind the answer
        // on the wire; the client has to keep that order when it handles the two.
        if (events)
            events->send<&MigrationPairingEventsListener::receiveUpdatedPasscode>(
                std::uint64_t{4321});
    }
    void stopServingRemoteDrals() override { ++stops; }
    void acceptTrustedPassCode() override { ++accepts; }
    void rejectTrustedPassCode() override { ++rejects; }

    Guarded<std::vector<Path>> paths;
    Guarded<std::vector<std::optional<std::string>>> passwords;
    Guarded<std::optional<PVServerStart>> answer;
    std::atomic<bool> holdReplies = false;
    HeldReplies held;
    std::atomic<int> stops = 0, accepts = 0, rejects = 0;
    /// When set, a passcode follows each answer to a start.
    std::optional<ipc::Proxy<MigrationPairingEventsListener>> events;
};

struct MigrationFromClientTest : ::testing::Test {
    // Comes first, so the scratch root is in place before the service opens its socket and
    // outlasts it on destruction.
    ScratchRoot root;
    std::shared_ptr<FakeMigrateFrom> endpoint = std::make_shared<FakeMigrateFrom>();
    FakeService<PVDMigrateFromProtocol> service{endpoint};
};

TEST_F(MigrationFromClientTest, ServingFollowsTheDaemonsAnswerAndOnlyAPasswordSetsTheFlag) {
    const auto client = PVMigrationFrom_Client::create();
    EXPECT_TRUE(client->canGenerateValidTXTRecord());

    struct Case {
        std::optional<PVServerStart> answer;
        std::optional<std::string> password;
        bool serving;
        std::uint64_t reason;
        bool usingPassword;
    };
    // The rows run in order on one client, so each starts from the state the last one left. The
    // busy daemon gives reason 1 and the password raises the flag. The last row has neither answer
    // nor password: serving stays false and the reason returns to 0, but the flag stays true,
    // because a start without a password does not clear it.
    const Case cases[] = {
        {PVServerStart{PVServerStart::Reason::Started}, std::nullopt, true, 0, false},
        {PVServerStart{PVServerStart::Reason::EngineIsBusy}, "secret", false, 1, true},
        {std::nullopt, std::nullopt, false, 0, true},
    };
    for (const Case& test : cases) {
        endpoint->answer.set(test.answer);
        client->startServingRemoteDralsWithSecretPassword(test.password);
        EXPECT_EQ(client->serving.get(), test.serving);
        EXPECT_EQ(client->unableToStartServerReason.get(), test.reason);
        EXPECT_EQ(client->usingSharedSecretPassword.get(), test.usingPassword);
    }
    // A missing password must reach the daemon as no value, not as an empty string.
    EXPECT_THAT(endpoint->passwords.get(),
                ::testing::ElementsAre(std::nullopt, "secret", std::nullopt));
    // Four paths are checked, one from the TXT record question and three from the starts.
    for (const Path& path : endpoint->paths.get())
        EXPECT_EQ(path, Path("/").asFolder());
}

// The pane shows a passcode only while serving: the passcode must not overtake the answer.
TEST_F(MigrationFromClientTest, APasscodeSentAfterTheStartFindsTheClientServing) {
    const auto client = PVMigrationFrom_Client::create();
    endpoint->answer.set(PVServerStart{PVServerStart::Reason::Started});
    // Needs the connection that the client has just opened, so it cannot be set up before
    // create().
    endpoint->events = service.client<MigrationPairingEventsListener>();
    std::atomic<int> seenWhileServing = 0, seen = 0;
    const Observation observation = client->passcode.observe([&](const auto&) {
        // Adds 1 if the client is serving at the moment the passcode arrives. It is counted before
        // seen, so once the wait below sees the new total this one is complete too.
        seenWhileServing += client->serving.get();
        ++seen;
    });
    // A wrong order may come out right by chance, hence twenty rounds. The passcode is 4321 in
    // each of them, so the count also relies on observers being told when the value has not
    // changed.
    for (int round = 0; round < 20; ++round) {
        client->startServingRemoteDralsWithSecretPassword(std::nullopt);
        ASSERT_TRUE(eventually([&] { return seen == round + 1; }));
        // Cleared so that a passcode overtaking the next answer would find false, not the true
        // left from this round.
        client->serving.set(false);
    }
    EXPECT_EQ(seenWhileServing, 20);
}

TEST_F(MigrationFromClientTest, EachPasscodeReplacesTheLastAndObserversSeeEvery) {
    const auto client = PVMigrationFrom_Client::create();
    Guarded<std::vector<std::optional<std::uint64_t>>> seen;
    const Observation observation = client->passcode.observe(
        [&](const auto& code) { seen.with([&](auto& all) { all.push_back(code); }); });
    client->stopServingRemoteDrals();
    client->acceptTrustedPassCode();
    client->rejectTrustedPassCode();
    const auto callbacks = service.client<MigrationPairingEventsListener>();
    callbacks.send<&MigrationPairingEventsListener::receiveUpdatedPasscode>(std::uint64_t{1234});
    callbacks.send<&MigrationPairingEventsListener::receiveUpdatedPasscode>(std::uint64_t{5678});
    // Sent last on the same connection, so once paired is true both passcodes have already been
    // handled.
    callbacks.send<&MigrationPairingEventsListener::pairingCompleted>();

    ASSERT_TRUE(eventually([&] { return client->paired.get(); }));
    EXPECT_EQ(client->passcode.get(), 5678u);
    EXPECT_THAT(seen.get(), ::testing::ElementsAre(1234u, 5678u));
    // These commands travel the other way and have no reply, so the wait for pairing says nothing
    // about them.
    EXPECT_TRUE(eventually(
        [&] { return endpoint->stops == 1 && endpoint->accepts == 1 && endpoint->rejects == 1; }));
    EXPECT_FALSE(client->daemonCrashed.get());
}

TEST_F(MigrationFromClientTest, ADaemonThatDiesDuringAStartReleasesTheCallerAsNotServing) {
    const auto client = PVMigrationFrom_Client::create();
    endpoint->holdReplies = true;
    // The start call blocks this thread, so the daemon has to be stopped from another one.
    std::thread stopper([&] {
        // Waits until the reply is parked, so that the connection ends during the call and not
        // before it.
        EXPECT_TRUE(eventually([&] { return endpoint->held.waiting(); }));
        service.stop();
    });
    client->startServingRemoteDralsWithSecretPassword(std::nullopt);
    stopper.join();
    EXPECT_FALSE(client->serving.get());
    EXPECT_EQ(client->unableToStartServerReason.get(), 0u);
    // The crash may be noticed on another thread, after the start call has already returned.
    EXPECT_TRUE(eventually([&] { return client->daemonCrashed.get(); }));
    // The endpoint would answer true; false is what the client gives when nobody answers.
    EXPECT_FALSE(client->canGenerateValidTXTRecord());
}

class FakeDebug : public PVDDebugProtocol {
public:
    void disableIdleExit() override { add("idle exit"); }
    void delayLumendexIndexing() override { add("indexing"); }
    void forceSlowEnumeration() override { add("slow"); }
    void allowLocalNetworkServer() override { add("local server"); }
    // Leaves the reply unanswered; the tests here send only the switches.
    void interfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod>) override {}

    void add(std::string name) {
        switches.with([&](auto& all) { all.push_back(std::move(name)); });
    }
    Guarded<std::vector<std::string>> switches;
};

TEST(DebugClientTest, SwitchesReachTheDaemonInOrderWithoutWaiting) {
    ScratchRoot root;
    const auto endpoint = std::make_shared<FakeDebug>();
    FakeService<PVDDebugProtocol> service(endpoint);
    const PVDebug_Client client;
    client.disableIdleExit();
    client.delayLumendexIndexing();
    client.forceSlowEnumeration();
    client.allowLocalNetworkServer();
    // The calls do not wait for the daemon, so all four have to arrive before their order is
    // compared.
    EXPECT_TRUE(eventually([&] { return endpoint->switches.get().size() == 4; }));
    EXPECT_THAT(endpoint->switches.get(),
                ::testing::ElementsAre("idle exit", "indexing", "slow", "local server"));
}

TEST(DebugClientTest, WithoutADaemonTheSwitchesOnlyLog) {
    ScratchRoot root;
    LogCapture log;
    const PVDebug_Client client;
    client.disableIdleExit();
    // With no service behind the socket the call must still return, leaving an error in the log as
    // its only trace.
    EXPECT_TRUE(eventually([&] { return log.contains("Error: "); }));
}

} // namespace
} // namespace portavo::test
