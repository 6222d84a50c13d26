#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "rig/drive/Customization.h"
#include "service/client/FakeMirrors.h"
#include "service/client/FakeService.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"
#include "support/ScratchRoot.h"

namespace portavo::test {
namespace {

using Events = MigrationCustomizeEventsListener;

class SizingDaemon : public PVDPCustomizeProtocol, public FakeDaemonCommon {
public:
    void initiateCustomizationOfSystem(const PVSystemID&) override {}
    void sizeAllUsersForSystem(const PVSystemID&, bool) override { askedForUsers = true; }
    void sizeForPathGroup(PVPathGrouping, const PVSystemID&, const PVSystemID&,
                          SizeReply reply) override {
        reply(std::nullopt);
    }
    void sizeForComponent(std::int64_t, const PVSystemID&, const PVSystemID&,
                          SizeReply reply) override {
        reply(std::nullopt);
    }
    void sizeForCustomPathType(PVWindowsCustomPathSizeType, const std::optional<std::string>&,
                               const PVSystemID&, const PVSystemID&, SizeReply reply) override {
        reply(std::nullopt);
    }
    void informationForBundlesAtPaths(const std::vector<std::string>&, const PVSystemID&,
                                      const PVSystemID&,
                                      ipc::Reply<Dictionary, Dictionary> reply) override {
        reply({}, {});
    }
    void hasCustomPathsForSourceSystem(const PVSystemID&, const PVSystemID&,
                                       ipc::Reply<bool> reply) override {
        reply(false);
    }
    void cancelSizingForSystemID(const PVSystemID&) override {}

    std::atomic<bool> askedForUsers = false;
};

struct WindowlessCustomizationTest : ::testing::Test {
    ScratchRoot root;
    std::shared_ptr<SizingDaemon> daemon = std::make_shared<SizingDaemon>();
    std::optional<FakeService<PVDPCustomizeProtocol>> service{std::in_place, daemon};
    std::shared_ptr<FakeMirror> sourceMirror = std::make_shared<FakeMirror>(PVSystemID("SOURCE"));
    std::shared_ptr<DictionaryMirror> source = DictionaryMirror::make(
        {}, {userDictionary("anna", "Anna", 501), userDictionary("carla", "Carla", 502)});
    std::shared_ptr<DictionaryMirror> target = DictionaryMirror::make(
        {{"primaryIdentifier", Value("TARGET")}, {"freeSpace", Value(std::int64_t{1} << 40)}},
        {userDictionary("carla", "Carla", 501)});

    /// Runs the customization on a worker; the answer comes through the returned semaphore.
    std::shared_ptr<Semaphore>
    start(const std::shared_ptr<drive::Customization>& customization,
          std::optional<Result<std::shared_ptr<PVMigrationRequest>>>& out) {
        auto done = std::make_shared<Semaphore>();
        Queue::global().async([customization, &out, done] {
            out = customization->run();
            done->signal();
        });
        return done;
    }

    /// Runs a customization with these options to its end, sizes answered, and gives the request
    /// that it submitted, or null after a failure that the test has been told of.
    std::shared_ptr<PVMigrationRequest> submitEverything(drive::CustomizationOptions options) {
        auto customization =
            drive::Customization::create(sourceMirror, source, target, std::move(options));
        std::optional<Result<std::shared_ptr<PVMigrationRequest>>> outcome;
        const auto done = start(customization, outcome);
        EXPECT_TRUE(eventually([&] { return daemon->askedForUsers.load(); }));
        sendSizes(true);
        if (!done->waitFor(20s) || !outcome || !*outcome) {
            ADD_FAILURE() << (outcome && !*outcome ? outcome->error().description()
                                                   : "The customization never ended");
            return nullptr;
        }
        if (!eventually([&] { return daemon->submitted.get().size() == 1; }))
            return nullptr;
        return PVMigrationRequest::fromQPCDict(Value(daemon->submitted.get().front()));
    }

    void sendSizes(bool users) {
        const auto events = service->client<Events>();
        const PVSystemID system("SOURCE");
        for (const auto grouping : allPathGroupings)
            events.send<&Events::sizingCompletedForPathGroup>(grouping, system, std::uint64_t{10});
        if (!users)
            return;
        for (const std::string uuid : {"UUID-anna", "UUID-carla"}) {
            events.send<&Events::sizingCompletedForUserWithUUID>(
                std::optional(uuid),
                std::optional(Events::ExcludablePaths{{"Library/", 5}, {"Documents/", 7}}), system);
        }
    }
};

TEST_F(WindowlessCustomizationTest, TakesEverythingKeepsBothAccountsAndSubmits) {
    const auto submitted = submitEverything({.passwords = {{"anna", "secret"}}});
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->originatingApplication.get(), PVRequestOriginatingApplication::MovantiCLI);
    const auto entries = submitted->userEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].oldShortName, "anna");
    EXPECT_EQ(entries[0].clearPassword, "secret");
    EXPECT_EQ(entries[1].oldShortName, "carla");
    EXPECT_FALSE(entries[1].clearPassword);
    EXPECT_EQ(entries[1].newShortName, "carla2");
    EXPECT_FALSE(entries[1].excludedPaths);
    EXPECT_EQ(submitted->fileGroupingPaths(),
              (std::vector{PVPathGrouping::OtherFiles, PVPathGrouping::Applications,
                           PVPathGrouping::Settings, PVPathGrouping::Printers}));
}

TEST_F(WindowlessCustomizationTest, ReplacesAClashingAccountAndKeepsItsHomeWhenAsked) {
    const auto submitted = submitEverything({.replacesAccounts = true});
    ASSERT_TRUE(submitted);
    const auto entries = submitted->userEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].replacePrevious) << "anna clashes with no one";
    EXPECT_EQ(entries[1].newShortName, "carla");
    EXPECT_TRUE(entries[1].replacePrevious);
    EXPECT_TRUE(entries[1].preserveExisting);
}

TEST_F(WindowlessCustomizationTest, ASizingThatNeverEndsOrADeadDaemonSubmitsNothing) {
    auto customization =
        drive::Customization::create(sourceMirror, source, target, {.sizingLimit = Seconds(0.5)});
    std::optional<Result<std::shared_ptr<PVMigrationRequest>>> outcome;
    auto done = start(customization, outcome);
    ASSERT_TRUE(eventually([&] { return daemon->askedForUsers.load(); }));
    sendSizes(false);
    ASSERT_TRUE(done->waitFor(20s));
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().code(), 3);

    daemon->askedForUsers = false;
    auto second = drive::Customization::create(sourceMirror, source, target);
    std::optional<Result<std::shared_ptr<PVMigrationRequest>>> lost;
    done = start(second, lost);
    ASSERT_TRUE(eventually([&] { return daemon->askedForUsers.load(); }));
    service->stop();
    ASSERT_TRUE(done->waitFor(20s));
    ASSERT_TRUE(lost && !*lost);
    EXPECT_EQ(lost->error().code(), 2);
    EXPECT_TRUE(daemon->submitted.get().empty());
}

} // namespace
} // namespace portavo::test
