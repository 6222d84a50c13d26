/*
 * Drives the progress client against a fake daemon on a socket and a fake scanner, and checks what
 * reaches the caller, the delegate and the client's observers. The daemon names the source system,
 * the scanner supplies the mirror with that identifier, and the client adopts it and follows its
 * link if it is a network system. Replies may be parked so that the connection can be ended under
 * a waiting caller. Mirror changes are made on the main queue, and an empty or later block on that
 * queue shows that the earlier work there is finished.
 */
#include "service/client/FakeMirrors.h"
#include "service/client/FakeService.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "support/RecordingListener.h"
#include "support/ScratchRoot.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

class FakeProgress : public PVDProgressProtocol, public FakeDaemonCommon {
public:
    void getCurrentSystemAttributes(
        ipc::Reply<std::optional<std::string>, std::optional<Icon>> reply) override {
        reply("Anna's Computer", std::nullopt);
    }
    void sourceSystemForCurrentMigration(ipc::Reply<PVSystemID, std::uint64_t> reply) override {
        ++sourceQuestions;
        // Until a test sets the source this sends an empty identifier, which the client treats as
        // no source yet, although the scanning state beside it is already filled in.
        reply(source.get(), PVScanningHaulway);
    }
    void
    currentMigrationState(ipc::Reply<PVRequestType, PVEngineState, PVRequestState> reply) override {
        answer([reply] {
            reply(PVRequestType::Traditional, PVEngineState::Running, PVRequestState::Standard);
        });
    }
    void copiedUsers(ipc::Reply<bool> reply) override { reply(true); }
    void currentIncompatibleApps(ipc::Reply<Array> reply) override {
        reply(Array{Value(Dictionary{{"name", Value("Old App")}})});
    }
    void cleanupAnyZombieBackloreDirectories() override { add("zombies"); }
    void verifyAndCreateIAUserWithPassword(const std::string& password,
                                           ipc::Reply<std::optional<Error>> reply) override {
        // No error means that the account was made, so "right" gives nullopt and anything else
        // gives code 108. The password is copied because a parked reply outlives this call.
        answer([reply, password] {
            reply(password == "right" ? std::nullopt
                                      : std::optional(Error("PVSetupAdminError", 108)));
        });
    }
    void getAllEstablishedConnections(
        ipc::Reply<std::optional<PVEstablishedConnections>> reply) override {
        // Present but empty, in contrast to the nullopt of the next query, so a test can tell an
        // empty answer from none.
        reply(PVEstablishedConnections{});
    }
    void getAllPossibleConnections(
        ipc::Reply<std::optional<std::vector<PVNetworkInterfaceType>>> reply) override {
        reply(std::nullopt);
    }
    void networkInterfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply)
        override {
        reply(std::vector{PVConnectionMethod::WiFi}, PVConnectionMethod::WiFi);
    }
    void cancelCurrentRequest() override { add("cancel"); }
    void acknowledgeCompletedRequest() override { add("acknowledge"); }
    void isEngineDoneWithRequestReplyBlock(
        ipc::Reply<bool, PVRequestState, std::optional<std::vector<Error>>> reply) override {
        answer([reply] {
            reply(true, PVRequestState::AwaitingShove,
                  std::vector{Error("PVMigrateEngineErrorDomain", 2)});
        });
    }
    void userDeclinedSoftAP() override { add("declined"); }

    // Only the engine state, account and engine-done replies come through here; the other queries
    // are answered at once even while replies are held. A held reply is never sent, so its caller
    // waits until the connection ends.
    void answer(std::function<void()> reply) {
        if (holdReplies)
            held.hold(std::move(reply));
        else
            reply();
    }
    void add(std::string command) {
        commands.with([&](auto& all) { all.push_back(std::move(command)); });
    }

    Guarded<PVSystemID> source;
    std::atomic<int> sourceQuestions = 0;
    std::atomic<bool> holdReplies = false;
    HeldReplies held;
    Guarded<std::vector<std::string>> commands;
};

/// Also writes down what the client adds from the source's mirror.
class Delegate : public RecordingListener {
public:
    void reconnecting(bool isReconnecting) override {
        seen.with(
            [&](auto& all) { all.push_back(fmt::format("reconnecting {}", isReconnecting)); });
    }
    void fasterInterfaceRecommendationChanged(const std::string& recommendation) override {
        seen.with([&](auto& all) { all.push_back("faster " + recommendation); });
    }
    void engineDidBecomeCancellable() override {
        seen.with([&](auto& all) { all.push_back("cancellable"); });
    }
    // Kept apart from the events list of RecordingListener, so that tests can check these three
    // callbacks on their own.
    Guarded<std::vector<std::string>> seen;
};

struct ProgressClientTest : ::testing::Test {
    ScratchRoot root;
    std::shared_ptr<FakeProgress> endpoint = std::make_shared<FakeProgress>();
    // Optional, so that a test can remove the daemon altogether with reset(). It follows the
    // scratch root, and is therefore gone before the root is.
    std::optional<FakeService<PVDProgressProtocol>> service{std::in_place, endpoint};
    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(ProgressClientTest, QueriesCommandsAndEventsCrossTheSocket) {
    const auto client = PVProgress_Client::create(delegate, scanner);
    // The client asks for the name by itself when it is created, so its arrival also shows that
    // the connection works.
    EXPECT_TRUE(eventually([&] { return client->currentSystemName.get() == "Anna's Computer"; }));

    PVEngineState engine{};
    PVRequestType type{};
    PVRequestState state{};
    // The caller's order is engine, type, state, while the daemon replies type, engine, state; the
    // checks below would catch a mix-up.
    client->currentEngineState(&engine, &type, &state);
    EXPECT_EQ(engine, PVEngineState::Running);
    EXPECT_EQ(type, PVRequestType::Traditional);
    EXPECT_EQ(state, PVRequestState::Standard);
    EXPECT_TRUE(client->copiedUsers());
    EXPECT_TRUE(client->hasIncompatibleApps());
    std::optional<std::vector<Error>> messages;
    EXPECT_TRUE(client->isEngineDoneWithRequestState(&state, &messages));
    EXPECT_EQ(state, PVRequestState::AwaitingShove);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->size(), 1u);
    // An empty set of connections still counts as an answer, whereas the nullopt of the next query
    // does not.
    EXPECT_TRUE(client->getAllEstablishedConnections());
    EXPECT_FALSE(client->getAllPossibleConnections());
    client->cleanupAnyZombieBackloreDirectories();
    client->cancelCurrentRequest();
    client->acknowledgeCompletedRequest();
    client->userDeclinedSoftAP();
    EXPECT_TRUE(eventually([&] { return endpoint->commands.get().size() == 4; }));
    EXPECT_THAT(endpoint->commands.get(),
                ElementsAre("zombies", "cancel", "acknowledge", "declined"));

    const auto events = service->client<MigrationProgressEventsListener>();
    using L = MigrationProgressEventsListener;
    events.send<&L::engineStartedWithRequestUUID>(std::string("uuid"), PVRequestType::Traditional);
    events.send<&L::wirelessAccessPointCreated>(std::string("Portavo"), std::string("secret"));
    events.send<&L::associatedWithWirelessNetwork>(true);
    events.send<&L::engineSetToAnotherDral>(true);
    events.send<&L::engineDidBecomeCancellable>();
    events.send<&L::engineStatus>(std::string("key"), std::vector<std::string>{"a"});
    // Six events were sent, the status last. Its entry is the third in this list, so the
    // cancellable event before it has been delivered by then and can be checked without another
    // wait.
    EXPECT_TRUE(eventually([&] { return delegate->events.get().size() == 3; }));
    // The association and the role are the client's own, and never reach the delegate.
    EXPECT_THAT(delegate->events.get(), ElementsAre("started", "hosting Portavo", "status key a"));
    EXPECT_THAT(delegate->seen.get(), ElementsAre("cancellable"));
    EXPECT_TRUE(client->hostingWirelessAP.get());
    EXPECT_TRUE(client->connectedToWirelessAP.get());
    EXPECT_TRUE(eventually([&] { return client->toAnotherDral.get(); }));
}

// A dead daemon's silence must not read as a made account, and queries keep what the caller had.
TEST_F(ProgressClientTest, AFailedCallIsNeverTakenForTheDaemonsAnswer) {
    {
        // The block ends this client before the service is destroyed and a second client is
        // created.
        const auto client = PVProgress_Client::create(delegate, scanner);
        EXPECT_EQ(client->verifyAndCreateIAUserWithPassword("right"), std::nullopt);
        const std::optional<Error> refused = client->verifyAndCreateIAUserWithPassword("wrong");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), 108);

        endpoint->holdReplies = true;
        std::thread killer([&] {
            // Stopping only once the reply is parked makes the connection fail in the middle of
            // the call.
            EXPECT_TRUE(eventually([&] { return endpoint->held.waiting(); }));
            service->stop();
        });
        // The password is the right one, so a missing error would read as success; the caller must
        // get the connection's error instead.
        const std::optional<Error> lost = client->verifyAndCreateIAUserWithPassword("right");
        killer.join();
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->domain(), ipc::connectionErrorDomain);
    }
    service.reset();
    LogCapture log;
    const auto client = PVProgress_Client::create(delegate, scanner);
    // This time no daemon was there to begin with. The code must differ from 108, the daemon's
    // refusal of a wrong password, or the user would be blamed for a lost connection.
    const std::optional<Error> absent = client->verifyAndCreateIAUserWithPassword("right");
    ASSERT_TRUE(absent);
    EXPECT_NE(absent->code(), 102);
    EXPECT_NE(absent->code(), 108);

    PVEngineState engine = PVEngineState::Suspending;
    PVRequestState state = PVRequestState::Standard;
    // A null pointer is allowed for a value the caller does not want. Suspending is not what the
    // fake replies, so finding it unchanged shows that a failed query leaves the variable alone.
    client->currentEngineState(&engine, nullptr, &state);
    EXPECT_EQ(engine, PVEngineState::Suspending);
    EXPECT_EQ(state, PVRequestState::Standard);
    // Unlike the state query above, this one overwrites its outputs on failure: the state goes
    // from Standard to Unknown and the empty list becomes nullopt, so old messages cannot pass for
    // new ones.
    std::optional<std::vector<Error>> messages = std::vector<Error>{};
    EXPECT_FALSE(client->isEngineDoneWithRequestState(&state, &messages));
    EXPECT_EQ(state, PVRequestState::Unknown);
    EXPECT_EQ(messages, std::nullopt);
    // The fake would answer true to this and report one app to the next; both fall back to false
    // without a daemon.
    EXPECT_FALSE(client->copiedUsers());
    EXPECT_FALSE(client->hasIncompatibleApps());
    EXPECT_TRUE(eventually([&] { return log.contains("error: "); }));
}

TEST_F(ProgressClientTest, TheSourceIsFoundOnceTheEngineRunsAndItsLinkIsFollowed) {
    // The second argument makes it a network system, the kind whose link the client observes.
    const auto mirror = std::make_shared<FakeMirror>(PVSystemID("the other computer"), true);
    scanner->add(mirror);
    LogCapture log;
    const auto client = PVProgress_Client::create(delegate, scanner);
    ASSERT_TRUE(eventually([&] { return log.contains("No Source system yet."); }));
    // Without a source the client asks nothing of the scanner, even though the daemon's reply
    // carried a scanning state.
    EXPECT_EQ(client->requestedClientScannerState().get(), 0u);
    Guarded<std::vector<std::string>> changed;
    const Observation observation = client->changed.observe([&](std::string_view property) {
        changed.with([&](auto& all) { all.push_back(std::string(property)); });
    });

    endpoint->source.set(PVSystemID("the other computer"));
    const auto events = service->client<MigrationProgressEventsListener>();
    // The change of engine state makes the client ask for the source again; the scanner then
    // replays the mirror it already knows.
    events.send<&MigrationProgressEventsListener::engineStateChanged>(PVEngineState::Starting);
    // Adoption ends with the client leaving the scanner's listeners.
    ASSERT_TRUE(eventually([&] { return scanner->removedListeners == 1; }));
    EXPECT_EQ(client->sourceSystem(), mirror);
    // The first flag comes from the daemon's reply, and the client adds the one for mounting
    // disks.
    EXPECT_EQ(client->requestedClientScannerState().get(),
              PVScanningHaulway | PVScanningMayMountDisks);
    // The client says so once it has asked the scanner, which may adopt the mirror at once.
    EXPECT_TRUE(eventually([&] { return log.contains("Retrieved Source system: "); }));
    // Observers of what derives from the source hear of its adoption.
    EXPECT_THAT(changed.get(), ElementsAre("sourceSystem", "fasterInterfaceRecommendation",
                                           "effectiveConnectionMethod"));

    // Drops the notices of the adoption, so that the checks below see only what the link changes
    // cause.
    changed.with([](auto& all) { all.clear(); });
    // The link drops before switching is set, but within one block. The drop goes untold only if
    // the client looks at switching later on this queue and not inside the change itself.
    Queue::main().sync([&] {
        mirror->isConnected.set(false);
        mirror->switching = true;
    });
    // A block of its own, so that work queued by the drop runs while switching is still true.
    Queue::main().sync([&] {
        mirror->isConnected.set(true);
        mirror->switching = false;
        mirror->recommendation.set("Ethernet");
    });
    // The link returns before the recommendation is set, yet is told after it, since news of the
    // link is put off on the queue while the recommendation is passed on sooner.
    EXPECT_TRUE(eventually([&] { return delegate->seen.get().size() == 2; }));
    // The drop came while the source switched networks, and is not told.
    EXPECT_THAT(delegate->seen.get(), ElementsAre("faster Ethernet", "reconnecting false"));
    EXPECT_EQ(client->fasterInterfaceRecommendation(), "Ethernet");
    EXPECT_THAT(changed.get(), ElementsAre("fasterInterfaceRecommendation"));

    client->stopObserving();
    // Called again to show that stopping twice does no more than stopping once.
    client->stopObserving();
    Queue::main().sync([&] { mirror->recommendation.set("Thunderbolt"); });
    EXPECT_TRUE(client->stoppedObserving());
    const std::string text = log.text();
    // The first and last positions agree, so the message was logged no more than once for the two
    // calls.
    EXPECT_EQ(text.find("stopping observation"), text.rfind("stopping observation"));
    // Still the single entry from "Ethernet"; the change to "Thunderbolt" came after observation
    // stopped.
    EXPECT_THAT(changed.get(), ElementsAre("fasterInterfaceRecommendation"));
}

TEST_F(ProgressClientTest, ASourceOfAnotherKindIsAdoptedButNotObserved) {
    // Not a network system, as that argument defaults to false.
    const auto disk = std::make_shared<FakeMirror>(PVSystemID("disk"));
    scanner->add(disk);
    // Set before the client exists, so its first question already finds the source and no engine
    // event is needed.
    endpoint->source.set(PVSystemID("disk"));
    const auto client = PVProgress_Client::create(delegate, scanner);
    ASSERT_TRUE(eventually([&] { return client->sourceSystem() == disk; }));
    Queue::main().sync([&] {
        disk->isConnected.set(false);
        disk->recommendation.set("Ethernet");
    });
    // An empty block that waits its turn: work the changes put on the main queue has run by the
    // time it returns, without which the checks for silence could pass too early.
    Queue::main().sync([] {});
    // The mirror itself says "Ethernet"; the client reports an empty recommendation and no method
    // because it does not follow this source.
    EXPECT_EQ(client->fasterInterfaceRecommendation(), "");
    EXPECT_EQ(client->effectiveConnectionMethod(), PVConnectionMethod::None);
    EXPECT_TRUE(delegate->seen.get().empty());
    client->tearDown();
    // The client must have left the scanner by the time tearDown() returns, as there is no wait
    // here.
    EXPECT_TRUE(scanner->clients.get().empty());
}

} // namespace
} // namespace portavo::test
