#include "steps/PVAttemptPeerToPeerStep.h"

#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVNWirelessController.h"
#include "platform/base/Preferences.h"
#include "platform/base/Uuid.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "sources/network/PVWirelessController.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

struct NetworkSource : PVSystem_Daemon_Network {
    explicit NetworkSource(bool bothOnWireless) : bothOnWireless(bothOnWireless) {}
    bool shouldSwitchToAccessPoint() const override { return bothOnWireless; }
    bool bothOnWireless;
};

struct Radio : PVWirelessController {
    Result<void> attemptAccessPointAssocationWithSystem(PVSystem_Daemon&, Seconds) override {
        ++attempts;
        return outcome;
    }
    Result<void> outcome;
    int attempts = 0;
};

/// The engine holds a finished request, whose systems it no longer looks for, and the step runs
/// by hand beside it. A request still waiting for its source would not do: the engine's queue
/// looks the source up and sets it afresh at any moment, over the one the test gives.
class AttemptPeerToPeer : public testing::Test {
protected:
    AttemptPeerToPeer() {
        PVWirelessController::replace(radio);
        const auto order = PVMigrationRequest::create();
        order->uuid.set(uuid::generate());
        order->state.set(PVRequestState::Done);
        manager.submitMigrationRequest(*order);
        if (!eventually([&] {
                request = PVManager::currentRequest();
                return request && request->uuid.get() == order->uuid.get() &&
                       engine->isEngineState(PVEngineState::Done);
            }))
            throw std::runtime_error("The request was not accepted.");
        manager.waitForRequestQueue();
    }
    ~AttemptPeerToPeer() override {
        manager.waitForRequestQueue();
        returnEngineToIdle();
        PVWirelessController::replace(nullptr);
    }

    /// The daemon's report keeps what every earlier run of the process noted, so a test counts
    /// what the step noted since the fixture was made.
    static std::map<std::string, std::uint64_t> noteCounts() {
        std::map<std::string, std::uint64_t> counts;
        for (const auto& [message, note] : PVMigrationReport::sharedReport().notes())
            counts[message] = note.count();
        return counts;
    }
    std::optional<int> timesNoted(const std::string& note) const {
        auto before = countsBefore;
        const std::uint64_t times = noteCounts()[note] - before[note];
        if (times == 0)
            return std::nullopt;
        return static_cast<int>(times);
    }
    bool notedAnything() const { return noteCounts() != countsBefore; }

    const std::map<std::string, std::uint64_t> countsBefore = noteCounts();
    SampleComputers computers;
    PVManager& manager = PVManager::sharedManager();
    std::shared_ptr<PVMigrateEngine> engine = manager.engine();
    std::shared_ptr<PVMigrationRequest> request;
    const std::shared_ptr<Radio> radio = std::make_shared<Radio>();
    const std::shared_ptr<PVAttemptPeerToPeerStep> step =
        std::make_shared<PVAttemptPeerToPeerStep>(engine);
};

TEST_F(AttemptPeerToPeer, LeavesEverythingAloneWhenNoSwitchMayBeTried) {
    struct Case {
        std::string name;
        std::function<std::shared_ptr<PVSystem_Daemon>(SampleComputers&)> source;
        bool disabledByDefault;
    };
    const std::vector<Case> cases{
        {"LocalDisk", [](SampleComputers& computers) { return computers.oldSystem(); }, false},
        {"NetworkSourceWithTheDefaultSet",
         [](SampleComputers&) { return std::make_shared<NetworkSource>(true); }, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_OK(Preferences::standard().setValue("PortavoDisableSoftAP",
                                                   each.disabledByDefault ? Value(true) : Value()));
        request->sourceSystem.set(each.source(computers));
        PVUsageTracing::sharedInstance().attemptedSWAP = true;
        const LogCapture log;

        EXPECT_FALSE(step->shouldAttemptSoftAP());
        EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::Process), 0s);
        EXPECT_OK(step->process());
        EXPECT_EQ(radio->attempts, 0);
        EXPECT_TRUE(PVUsageTracing::sharedInstance().attemptedSWAP);
        EXPECT_FALSE(log.contains("Soft-AP"));
    }
    EXPECT_FALSE(notedAnything());
}

TEST_F(AttemptPeerToPeer, RecordsThatNoSwitchWasTriedOverABetterConnection) {
    request->sourceSystem.set(std::make_shared<NetworkSource>(false));
    PVUsageTracing::sharedInstance().attemptedSWAP = true;
    PVUsageTracing::sharedInstance().swapError.set(Error("Old", 1));
    const LogCapture log;

    EXPECT_TRUE(step->shouldAttemptSoftAP());
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::Process), 0s);
    EXPECT_OK(step->process());
    EXPECT_EQ(radio->attempts, 0);
    EXPECT_FALSE(PVUsageTracing::sharedInstance().attemptedSWAP);
    EXPECT_FALSE(PVUsageTracing::sharedInstance().swapError.get());
    EXPECT_TRUE(log.contains(
        "Not attempting switch to Soft-AP; currently connected via a better connection."));
}

TEST_F(AttemptPeerToPeer, NotesTheOutcomeOfAnAttemptAndNeverFailsTheRun) {
    request->sourceSystem.set(std::make_shared<NetworkSource>(true));
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::Process),
              PVWirelessSoftAPAttemptTimeout);
    EXPECT_EQ(step->estimatedTimeToCompletePhase(PVStepPhase::PostProcess), 0s);

    EXPECT_OK(step->process());
    EXPECT_EQ(timesNoted("Switched to Soft-AP"), 1);
    EXPECT_TRUE(PVUsageTracing::sharedInstance().attemptedSWAP);
    EXPECT_FALSE(PVUsageTracing::sharedInstance().swapError.get());

    const Error refused(PVNWirelessErrorDomain, 304, "refused");
    radio->outcome = fail(refused);
    const LogCapture log;
    EXPECT_OK(step->process());
    EXPECT_EQ(radio->attempts, 2);
    EXPECT_EQ(timesNoted("Failed to switch to Soft-AP"), 1);
    EXPECT_TRUE(PVUsageTracing::sharedInstance().attemptedSWAP);
    EXPECT_EQ(PVUsageTracing::sharedInstance().swapError.get(), refused);
    EXPECT_TRUE(log.contains("Unable to switch both source/target Dral to use Soft-AP: "));
    EXPECT_TRUE(step->warnings().empty());
}

TEST_F(AttemptPeerToPeer, IsWhatTheEngineGetsForItsPlan) {
    const auto made = PVMigrationStepFactory::shared()->makeStep(PVStepKind::PeerToPeer, engine);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->className(), "PVAttemptPeerToPeerStep");
}

} // namespace
} // namespace portavo::test
