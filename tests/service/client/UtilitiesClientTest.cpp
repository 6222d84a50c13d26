#include "service/client/FakeMirrors.h"
#include "service/client/FakeService.h"
#include "service/client/PVUtilities_Client.h"
#include "support/ScratchRoot.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeUtilities : public PVDUtilitiesProtocol, public FakeDaemonCommon {
public:
    void unmarkRDRecordAfterMigrationWithReply(ipc::Reply<bool> reply) override {
        answer([reply] { reply(false); });
    }
    void unlockVolumeKeybagForUID(std::uint32_t uid, const Data& context,
                                  ipc::Reply<std::int32_t> reply) override {
        contexts.with([&](auto& all) { all.push_back(context); });
        answer([this, reply, uid] { reply(status.load() + static_cast<std::int32_t>(uid)); });
    }
    void lockVolumeKeybagForUID(std::uint32_t uid, ipc::Reply<std::int32_t> reply) override {
        answer([this, reply, uid] { reply(status.load() + static_cast<std::int32_t>(uid)); });
    }
    void enrollIntoBetaProgram(std::int64_t, ipc::Reply<bool> reply) override {
        answer([reply] { reply(true); });
    }
    void prepareToShove(ipc::Reply<bool> reply) override {
        answer([reply] { reply(true); });
    }
    void removePreviousSystemFolderWithAuthorization(const Data& authorization,
                                                     ipc::Reply<bool> reply) override {
        authorizations.with([&](auto& all) { all.push_back(authorization); });
        // Progress goes out before the answer, and some after it.
        events->send<&MigrationUtilitiesEventsListener::cumulativeDeletedFiles>(std::uint64_t{3},
                                                                                std::uint64_t{300});
        reply(true);
        events->send<&MigrationUtilitiesEventsListener::cumulativeDeletedFiles>(std::uint64_t{4},
                                                                                std::uint64_t{400});
    }
    void obtainTotalSizeOfOtherUsersOnSystem(bool recalculate,
                                             const std::vector<std::string>& names,
                                             ipc::Reply<std::uint64_t, bool> reply) override {
        named.with([&](auto& all) { all.push_back(names); });
        recalculated = recalculate;
        events->send<&MigrationUtilitiesEventsListener::cumulativeOtherUsersSize>(
            std::uint64_t{names.size() * 10});
        reply(names.size() * 100, !names.empty());
    }

    void answer(std::function<void()> reply) {
        if (holdReplies)
            held.hold(std::move(reply));
        else
            reply();
    }

    std::atomic<std::int32_t> status = 0;
    std::atomic<bool> holdReplies = false;
    std::atomic<bool> recalculated = false;
    HeldReplies held;
    Guarded<std::vector<Data>> contexts, authorizations;
    Guarded<std::vector<std::vector<std::string>>> named;
    std::optional<ipc::Proxy<MigrationUtilitiesEventsListener>> events;
};

struct UtilitiesClientTest : ::testing::Test {
    ScratchRoot root;
    std::shared_ptr<FakeUtilities> endpoint = std::make_shared<FakeUtilities>();
    std::optional<FakeService<PVDUtilitiesProtocol>> service{std::in_place, endpoint};
    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();

    std::shared_ptr<PVUtilities_Client> connect() {
        auto client = PVUtilities_Client::create(scanner);
        endpoint->events = service->client<MigrationUtilitiesEventsListener>();
        return client;
    }
};

TEST_F(UtilitiesClientTest, KeyBagStatusesComeBackUnchangedAndTheContextUnread) {
    const auto client = connect();
    for (const std::int32_t status : {0, 17, -25293}) {
        endpoint->status = status;
        EXPECT_EQ(client->unlockVolumeKeybagForUID(0, Data{"\x01opaque\x00"}), status);
        EXPECT_EQ(client->lockVolumeKeybagForUID(1), status + 1);
    }
    EXPECT_EQ(endpoint->contexts.get().front(), Data{"\x01opaque\x00"});
    EXPECT_FALSE(client->clearUserMigratedMark());
    EXPECT_TRUE(client->enrollIntoBetaProgram(2));
    EXPECT_TRUE(client->prepareToShove());
    EXPECT_EQ(client->requestedClientScannerState().get(), PVScanningLocalVolumes);
}

// Without a daemon, or with one that dies while the caller waits, nothing may read as success:
// 0 from the key bag would mean unlocked, false from the mark would mean cleared.
TEST_F(UtilitiesClientTest, AnUnreachableDaemonNeverReadsAsSuccess) {
    for (const bool diesWhileWaiting : {false, true}) {
        SCOPED_TRACE(diesWhileWaiting ? "dies while waiting" : "never there");
        service.reset();
        endpoint = std::make_shared<FakeUtilities>();
        endpoint->holdReplies = true;
        if (diesWhileWaiting)
            service.emplace(endpoint);
        const auto client = PVUtilities_Client::create(scanner);
        std::thread killer;
        if (diesWhileWaiting) {
            killer = std::thread([&] {
                EXPECT_TRUE(eventually([&] { return endpoint->held.waiting(); }));
                service->stop();
            });
        }
        EXPECT_NE(client->unlockVolumeKeybagForUID(501, Data{"context"}), 0);
        if (killer.joinable())
            killer.join();
        EXPECT_NE(client->lockVolumeKeybagForUID(501), 0);
        EXPECT_TRUE(client->clearUserMigratedMark());
        EXPECT_FALSE(client->enrollIntoBetaProgram(1));
        EXPECT_FALSE(client->prepareToShove());

        Semaphore done;
        std::optional<bool> cleaned;
        client->cleanupPreviousSystemWithAuthorization(
            {}, [&](bool success) { cleaned = success, done.signal(); }, nullptr);
        ASSERT_TRUE(done.waitFor(20s));
        EXPECT_EQ(cleaned, false);

        // The flag says whether every home was sized.
        Semaphore sized;
        std::optional<std::pair<std::uint64_t, bool>> total;
        client->obtainTotalSizeOfOtherUsersOnSystem(
            [&](std::uint64_t bytes, bool completed) {
                total.emplace(bytes, completed), sized.signal();
            },
            nullptr, true);
        ASSERT_TRUE(sized.waitFor(20s));
        EXPECT_EQ(total, std::pair(std::uint64_t{0}, false));
    }
}

TEST_F(UtilitiesClientTest, CleanupProgressReachesTheCallerOnlyUntilItCompletes) {
    const auto client = connect();
    std::array<std::uint8_t, 32> authorization{};
    authorization[0] = 0xab;
    authorization[31] = 0x01;
    Guarded<std::vector<std::string>> seen;
    Semaphore done;
    client->cleanupPreviousSystemWithAuthorization(
        authorization,
        [&](bool success) {
            seen.with([&](auto& all) { all.push_back(fmt::format("done {}", success)); });
            done.signal();
        },
        [&](std::uint64_t files, std::uint64_t bytes) {
            seen.with([&](auto& all) { all.push_back(fmt::format("{} {}", files, bytes)); });
        });
    ASSERT_TRUE(done.waitFor(20s));
    // The late progress has had every chance to arrive by the time a second run has ended.
    Semaphore second;
    client->cleanupPreviousSystemWithAuthorization(
        authorization, [&](bool) { second.signal(); }, nullptr);
    ASSERT_TRUE(second.waitFor(20s));
    EXPECT_THAT(seen.get(), ElementsAre("3 300", "done true"));
    const std::string bytes = endpoint->authorizations.get().front().bytes;
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes.front()), 0xab);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes.back()), 0x01);
}

TEST_F(UtilitiesClientTest, OtherUsersAreSizedByTheFilterAndTheDefaultsLeaveOutRedirectedHomes) {
    const auto mirror = std::make_shared<FakeMirror>(PVSystemID("this computer"));
    mirror->users = std::make_shared<UsersSystem>(PVSystem::Users{
        std::make_shared<HomeUser>("root", 0), std::make_shared<HomeUser>("anna", 501),
        std::make_shared<HomeUser>("far", 502, true), std::make_shared<HomeUser>("bob", 503)});
    scanner->current = mirror;
    const auto client = connect();

    const auto size = [&](std::optional<PVUtilities_Client::UserFilter> filter) {
        Semaphore done;
        std::uint64_t total = 0;
        Guarded<std::vector<std::uint64_t>> progress;
        bool completed = false;
        const auto completion = [&](std::uint64_t bytes, bool whole) {
            total = bytes, completed = whole, done.signal();
        };
        const auto onProgress = [&](std::uint64_t bytes) {
            progress.with([&](auto& all) { all.push_back(bytes); });
            // Registered for as long as the sizing runs.
            EXPECT_EQ(scanner->clients.get().size(), 1u);
        };
        if (filter)
            client->obtainTotalSizeOfOtherUsersOnSystem(completion, *filter, onProgress, true);
        else
            client->obtainTotalSizeOfOtherUsersOnSystem(completion, onProgress, false);
        EXPECT_TRUE(done.waitFor(20s));
        EXPECT_THAT(progress.get(), ElementsAre(total / 10));
        EXPECT_EQ(completed, total != 0);
        return total;
    };

    EXPECT_EQ(size(std::nullopt), 200u);
    EXPECT_FALSE(endpoint->recalculated);
    Guarded<std::vector<std::string>> asked;
    EXPECT_EQ(size([&](const PVUser& user, bool isDefault) {
                  asked.with([&](auto& all) {
                      all.push_back(fmt::format("{} {}", user.name(), isDefault));
                  });
                  return user.name() == "far";
              }),
              100u);
    EXPECT_TRUE(endpoint->recalculated);
    EXPECT_THAT(asked.get(), ElementsAre("root false", "anna true", "far false", "bob true"));
    EXPECT_EQ(size([](const PVUser&, bool) { return false; }), 0u);
    EXPECT_THAT(endpoint->named.get(),
                ElementsAre(ElementsAre("anna", "bob"), ElementsAre("far"), IsEmpty()));
    EXPECT_TRUE(eventually([&] { return scanner->clients.get().empty(); }));
}

} // namespace
} // namespace portavo::test
