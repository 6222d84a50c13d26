#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/MainQueue.h"
#include "service/client/FakeMirrors.h"
#include "service/client/FakeService.h"
#include "service/client/PVCustomizeTreeSizeEvents.h"
#include "service/client/PVCustomize_Client.h"
#include "support/ScratchRoot.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

class FakeCustomize : public PVDPCustomizeProtocol, public FakeDaemonCommon {
public:
    void initiateCustomizationOfSystem(const PVSystemID& system) override {
        add(fmt::format("initiate {}", system));
    }
    void sizeAllUsersForSystem(const PVSystemID& system, bool vaults) override {
        add(fmt::format("size users of {} with vaults {}", system, vaults));
    }
    void sizeForPathGroup(PVPathGrouping grouping, const PVSystemID&, const PVSystemID&,
                          SizeReply reply) override {
        answer([reply, grouping] {
            reply(static_cast<std::uint64_t>(grouping) == 0 ? std::nullopt
                                                            : std::optional<std::uint64_t>(4096));
        });
    }
    void sizeForComponent(std::int64_t component, const PVSystemID&, const PVSystemID&,
                          SizeReply reply) override {
        add(fmt::format("component {}", component));
        reply(std::nullopt);
    }
    void sizeForCustomPathType(PVWindowsCustomPathSizeType, const std::optional<std::string>& user,
                               const PVSystemID&, const PVSystemID&, SizeReply reply) override {
        add(fmt::format("custom paths of {}", user));
        reply(std::nullopt);
    }
    void informationForBundlesAtPaths(const std::vector<std::string>& paths, const PVSystemID&,
                                      const PVSystemID&,
                                      ipc::Reply<Dictionary, Dictionary> reply) override {
        reply(Dictionary{{paths.front(), Value("here")}}, Dictionary{});
    }
    void hasCustomPathsForSourceSystem(const PVSystemID&, const PVSystemID&,
                                       ipc::Reply<bool> reply) override {
        reply(true);
    }
    void cancelSizingForSystemID(const PVSystemID& system) override {
        add(fmt::format("cancel {}", system));
    }

    void answer(std::function<void()> reply) {
        if (holdReplies)
            held.hold(std::move(reply));
        else
            reply();
    }
    void add(std::string call) {
        calls.with([&](auto& all) { all.push_back(std::move(call)); });
    }

    std::atomic<bool> holdReplies = false;
    HeldReplies held;
    Guarded<std::vector<std::string>> calls;
};

/// Writes down the sizes in the order it gets them, and where it got them.
class Tree : public PVCustomizeTreeSizeEvents {
public:
    void sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                        const std::optional<ExcludablePaths>&) override {
        add(fmt::format("user {} done", uuid));
    }
    void preliminarySizeForUserWithUUID(std::uint64_t size,
                                        const std::optional<std::string>& uuid) override {
        add(fmt::format("user {} {}", uuid, size));
    }
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping) override {
        add(fmt::format("group {} {} {}", static_cast<int>(grouping), size, count));
    }
    void sizingCompletedForPathGroup(PVPathGrouping grouping, std::uint64_t size) override {
        add(fmt::format("group {} done {}", static_cast<int>(grouping), size));
    }
    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) override {
        add(fmt::format("component {} {}", component, size));
    }
    void sizingCompletedForComponent(std::int64_t component, std::uint64_t size) override {
        add(fmt::format("component {} done {}", component, size));
    }
    void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType,
                                       const std::optional<std::string>& user) override {
        add(fmt::format("custom {} {}", user, size));
    }
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType,
                                          const std::optional<std::string>& user,
                                          std::uint64_t size) override {
        add(fmt::format("custom {} done {}", user, size));
    }

    void add(std::string event) {
        if (++m_running != 1 || MainQueue::isMainThread() || connection->queue().isCurrent())
            ++misplaced;
        received.with([&](auto& all) { all.push_back(std::move(event)); });
        --m_running;
    }

    std::shared_ptr<ipc::Connection> connection;
    Guarded<std::vector<std::string>> received;
    std::atomic<int> misplaced = 0;

private:
    std::atomic<int> m_running = 0;
};

class View : public PVCustomize_Client_Delegate {
public:
    std::shared_ptr<PVCustomizeTreeSizeEvents> customizeTree() const override { return tree; }
    void daemonConnectionLost() override {
        EXPECT_TRUE(MainQueue::isMainThread());
        ++lost;
    }
    void reconnecting(bool isReconnecting) override {
        notices.with([&](auto& all) { all.push_back(isReconnecting); });
    }

    std::shared_ptr<Tree> tree = std::make_shared<Tree>();
    std::atomic<int> lost = 0;
    Guarded<std::vector<bool>> notices;
};

struct CustomizeClientTest : ::testing::Test {
    ScratchRoot root;
    std::shared_ptr<FakeCustomize> endpoint = std::make_shared<FakeCustomize>();
    std::optional<FakeService<PVDPCustomizeProtocol>> service{std::in_place, endpoint};
    std::shared_ptr<FakeMirror> source = std::make_shared<FakeMirror>(PVSystemID("old disk"));
    std::shared_ptr<View> view = std::make_shared<View>();

    std::shared_ptr<PVCustomize_Client> connect() {
        auto client = PVCustomize_Client::create(source);
        client->setDelegate(view);
        view->tree->connection = client->daemonConnection();
        return client;
    }
};

// A preliminary size that overtakes the final one leaves its row unfinished for good.
TEST_F(CustomizeClientTest, SizesReachTheTreeOneAtATimeInTheOrderSent) {
    const auto client = connect();
    const auto events = service->client<MigrationCustomizeEventsListener>();
    using L = MigrationCustomizeEventsListener;
    std::vector<std::string> sent;
    const PVSystemID system("old disk");
    for (std::uint64_t round = 0; round < 200; ++round) {
        const std::string uuid = fmt::format("U{}", round % 7);
        events.send<&L::preliminarySizeForUserWithUUID>(round, std::optional(uuid), system);
        events.send<&L::sizingCompletedForUserWithUUID>(
            std::optional(uuid), std::optional<L::ExcludablePaths>(), system);
        events.send<&L::preliminarySizeForPathGroup>(round, std::uint64_t{2}, PVPathGrouping{1},
                                                     system);
        events.send<&L::sizingCompletedForPathGroup>(PVPathGrouping{1}, system, round);
        sent.insert(sent.end(),
                    {fmt::format("user {} {}", uuid, round), fmt::format("user {} done", uuid),
                     fmt::format("group 1 {} 2", round), fmt::format("group 1 done {}", round)});
    }
    events.send<&L::preliminarySizeForComponent>(std::uint64_t{5}, std::int64_t{9}, system);
    events.send<&L::sizingCompletedForComponent>(std::int64_t{9}, system, std::uint64_t{6});
    events.send<&L::preliminarySizeForCustomPaths>(std::uint64_t{7},
                                                   PVWindowsCustomPathSizeType::UserToUser,
                                                   std::optional<std::string>("S-1"), system);
    events.send<&L::sizingCompletedForCustomPathType>(PVWindowsCustomPathSizeType::UserToUser,
                                                      std::optional<std::string>("S-1"), system,
                                                      std::uint64_t{8});
    sent.insert(sent.end(),
                {"component 9 5", "component 9 done 6", "custom S-1 7", "custom S-1 done 8"});

    ASSERT_TRUE(eventually([&] { return view->tree->received.get().size() == sent.size(); }));
    EXPECT_EQ(view->tree->received.get(), sent);
    EXPECT_EQ(view->tree->misplaced, 0);
}

TEST_F(CustomizeClientTest, TheViewsOperationsReachTheDaemonAsSent) {
    const auto client = connect();
    const FakeMirror target(PVSystemID("this computer"));
    client->sizeAllUsersForSystem(*source, false);
    client->beginSizeCalculationForComponent(3, PVSystemID("pc"), PVSystemID("this computer"));
    client->beginSizeCalculationForCustomPathType(PVWindowsCustomPathSizeType::SystemToUser,
                                                  std::string("S-1-5"), PVSystemID("pc"),
                                                  PVSystemID("this computer"));
    Semaphore bundles;
    client->informationForBundlesAtPaths({"/Applications/Old.app"}, *source, target,
                                         [&](Dictionary onSource, Dictionary) {
                                             EXPECT_EQ(onSource.size(), 1u);
                                             bundles.signal();
                                         });
    ASSERT_TRUE(bundles.waitFor(20s));
    client->cancelSizingForSystem(*source);
    const auto request = PVMigrationRequest::create();
    request->uuid.set("5E1F2D6A-0000-4000-8000-000000000001");
    client->submitRequest(*request);

    EXPECT_TRUE(eventually([&] { return endpoint->calls.get().size() == 5; }));
    EXPECT_THAT(endpoint->calls.get(),
                ElementsAre("initiate old disk", "size users of old disk with vaults true",
                            "component 3", "custom paths of S-1-5", "cancel old disk"));
    EXPECT_TRUE(eventually([&] { return endpoint->submitted.get().size() == 1; }));
    EXPECT_EQ(endpoint->submitted.get().front(), request->exportQPCDict());

    EXPECT_EQ(client->sizeForPathGroup(PVPathGrouping{1}, PVSystemID("old disk"), std::nullopt),
              4096u);
    EXPECT_EQ(client->sizeForPathGroup(PVPathGrouping{0}, PVSystemID("old disk"), std::nullopt),
              std::nullopt);
    EXPECT_TRUE(client->hasCustomPathsForSystem(PVSystemID("pc"), std::nullopt));
}

TEST_F(CustomizeClientTest, ADaemonThatDiesReleasesAWaitingQuestionAndIsReported) {
    const auto client = connect();
    endpoint->holdReplies = true;
    std::thread killer([&] {
        EXPECT_TRUE(eventually([&] { return endpoint->held.waiting(); }));
        service->stop();
    });
    EXPECT_EQ(client->sizeForPathGroup(PVPathGrouping{1}, PVSystemID("old disk"), std::nullopt),
              std::nullopt);
    killer.join();
    EXPECT_TRUE(eventually([&] { return view->lost > 0; }));
    EXPECT_FALSE(client->hasCustomPathsForSystem(PVSystemID("pc"), std::nullopt));
}

TEST_F(CustomizeClientTest, TheProgressTextIsLocalizedAndNoKeyClearsIt) {
    const auto client = connect();
    const auto events = service->client<MigrationCustomizeEventsListener>();
    using L = MigrationCustomizeEventsListener;
    events.send<&L::pathingProgressFormatKey>(
        std::optional<std::string>("PV_PATH_PROGRESS_PROCESSING_RECEIPTS"),
        std::vector<std::string>{"3", "9"});
    ASSERT_TRUE(eventually([&] { return client->pathingProgressMessage.get().has_value(); }));
    EXPECT_EQ(client->pathingProgressMessage.get(), "Examining installed software (3 of 9)…");
    events.send<&L::pathingProgressFormatKey>(std::optional<std::string>(),
                                              std::vector<std::string>{});
    EXPECT_TRUE(eventually([&] { return !client->pathingProgressMessage.get(); }));
}

TEST_F(CustomizeClientTest, ALinkChangeOfANetworkSourceIsToldOnlyWhileItIsMounted) {
    source = std::make_shared<FakeMirror>(PVSystemID("other computer"), true);
    const auto client = connect();
    Queue::main().sync([&] {
        source->isConnected.set(false);
        source->systemState = PVSystemState::Mounting;
        source->isConnected.set(true);
        source->systemState = PVSystemState::Mounted;
        source->isConnected.set(true);
    });
    EXPECT_THAT(view->notices.get(), ElementsAre(true, false));

    const auto disk = std::make_shared<FakeMirror>(PVSystemID("disk"));
    source = disk;
    const auto other = connect();
    Queue::main().sync([&] { disk->isConnected.set(false); });
    EXPECT_THAT(view->notices.get(), ElementsAre(true, false));
}

} // namespace
} // namespace portavo::test
