/*
 * Checks how an accountant turns the progress of phases into an overall percentage, rates and a
 * time left. The fixture enters one phase of items and bytes; a test then reports progress, moves
 * the clock and takes a status. Samples build on earlier ones, because smoothing, the hold on
 * falling progress and the countdown of timed phases depend on them, so their number and order
 * matter.
 */
#include "engine/progress/PVEngineProgress.h"

#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

constexpr auto timed = PVEngineProgressPhaseTimeType::Timed;

class EngineProgress : public testing::Test {
protected:
    EngineProgress() {
        accountant->registerNewPhase({.identifier = "files", .totalItems = 10, .totalSize = 1000});
        accountant->enterPhase("files");
    }

    PVEngineProgressStatus sampleAfter(Seconds time) {
        Clock::advance(time);
        return accountant->currentStatus();
    }

    ScratchRoot root;
    std::shared_ptr<PVEngineProgress> accountant = PVEngineProgress::create();
};

TEST_F(EngineProgress, WeighsItemsBytesAndTimedPhasesAndNeverFallsBack) {
    // Half the items and a quarter of the bytes average to 37.5, shown as 37.
    accountant->registerPhaseProgress("files", 5, 250);
    EXPECT_EQ(sampleAfter(1s).overallProgress, 37u);

    LogCapture log;
    // A phase added later lowers the computed figure to 35, yet the status stays at 37 and the
    // fall is logged.
    accountant->registerNewPhase(
        {.identifier = "settings", .phaseTimeType = timed, .totalItems = 8});
    EXPECT_EQ(sampleAfter(1s).overallProgress, 37u);
    EXPECT_TRUE(log.contains("went in reverse since prior update: 37 -> 35 -1"));

    // 55 of 10 items count as 10, so files is complete, while settings is half done. The figures
    // fit a weight of a twentieth for the timed phase: 37.5 × 0.95 is 35.6, and 95 + 2.5 is 97.5.
    accountant->registerCurrentPhaseProgressNewItemsCompleted(50, 750);
    accountant->registerPhaseProgressNewTimingItemsCompleted("settings", 4);
    EXPECT_EQ(sampleAfter(1s).overallProgress, 97u);
}

TEST_F(EngineProgress, ReportsOfTheWrongKindOrForNoPhaseChangeNothing) {
    accountant->registerNewPhase(
        {.identifier = "settings", .phaseTimeType = timed, .totalItems = 1});
    // The first two reports would finish their phases if they counted, so a progress of 0 shows
    // that they were dropped.
    accountant->registerPhaseProgress("settings", 1, 1);
    accountant->registerPhaseProgressNewTimingItemsCompleted("files", 10);
    accountant->registerPhaseProgress("unknown", 10, 1000);
    const auto status = sampleAfter(1s);
    EXPECT_EQ(status.overallProgress, 0u);
    EXPECT_FALSE(status.overallTimeRemaining);
}

TEST_F(EngineProgress, UnreliableItemCountsLeaveOnlyTheBytes) {
    accountant->setItemCountIsUnreliable(true);
    // With items counted this would be (90 + 25) / 2, or 57; bytes alone give 25.
    accountant->registerPhaseProgress("files", 9, 250);
    const auto status = sampleAfter(1s);
    EXPECT_EQ(status.overallProgress, 25u);
    EXPECT_EQ(status.overallCompletedItems, 9u);
    EXPECT_FALSE(status.overallTotalItems || status.totalItems || status.completedItems ||
                 status.itemRate);
}

TEST_F(EngineProgress, ARunningTotalIsNotCountedTwiceOrTakenBack) {
    // The calls take the total so far, not an addition: 300 then 400 makes 400, not 700, and a
    // later 350 is ignored.
    accountant->registerCurrentPhaseProgressNewTotalSizeCompleted(300);
    accountant->registerCurrentPhaseProgressNewTotalSizeCompleted(400);
    EXPECT_EQ(sampleAfter(1s).completedSize, 400u);
    accountant->registerCurrentPhaseProgressNewTotalSizeCompleted(350);
    EXPECT_EQ(sampleAfter(1s).completedSize, 400u);
}

TEST_F(EngineProgress, SmoothsRatesAndTheTimeLeftButKeepsTheFirstEstimate) {
    accountant->registerPhaseProgress("files", 5, 500);
    const auto first = sampleAfter(1000s);
    EXPECT_NEAR(*first.sizeRate, 0.5, 0.01);
    EXPECT_NEAR(*first.smoothedSizeRate, 0.5 / 40, 0.001);
    EXPECT_NEAR(first.overallTimeRemaining->count(), 1000, 10);

    // Without new bytes there is no rate. Half the work has now taken 5000 seconds, so a plain
    // estimate would be 5000 more; the smoothed one moves a fortieth of the way there from 1000,
    // to 1100.
    const auto stalled = sampleAfter(4000s);
    EXPECT_FALSE(stalled.sizeRate);
    EXPECT_NEAR(stalled.overallTimeRemaining->count(), 1100, 10);
    EXPECT_EQ(accountant->retrieveEstimatedOverallTimeRemaining(), first.overallTimeRemaining);

    // The rate spans the stall as well: 400 bytes over the 8000 seconds since bytes last moved.
    accountant->registerPhaseProgress("files", 0, 400);
    EXPECT_NEAR(*sampleAfter(4000s).sizeRate, 400.0 / 8000, 0.001);
    EXPECT_EQ(PVEngineProgressStatus::fromDictionary(first.dictionary()), first);
}

TEST_F(EngineProgress, ATimedPhaseCountsDownOnlyWhileItIsCurrent) {
    accountant->registerNewPhase(
        {.identifier = "settings", .phaseTimeType = timed, .expectedTime = 300s});
    // These 100 seconds pass before the phase is entered and do not count. The next 100 take 300
    // down to 200, and 1000 more end at 0, not below.
    sampleAfter(100s);
    accountant->enterPhase("settings");
    sampleAfter(100s);
    EXPECT_NEAR(accountant->phase()->expectedTime.count(), 200, 10);
    sampleAfter(1000s);
    EXPECT_EQ(accountant->phase()->expectedTime, 0s);
}

TEST_F(EngineProgress, AFloatingTextShowsUntilTheCurrentPhaseIsRegisteredAnew) {
    // A description given in an unregistered phase is kept and shown in files until files is
    // registered again.
    accountant->enterPhase("unknown");
    accountant->registerCurrentPhaseDescription("Starting");
    accountant->enterPhase("files");
    EXPECT_EQ(sampleAfter(1s).phaseDescription, "Starting");

    accountant->registerNewPhase({.identifier = "files", .totalSize = 7});
    const auto status = sampleAfter(1s);
    EXPECT_FALSE(status.phaseDescription);
    EXPECT_EQ(status.totalSize, 7u);
}

TEST_F(EngineProgress, TheTimerSamplesAndOnlyAnExistingComparisonFileGrows) {
    // An earlier test's run leaves the engine's accountant sampling for the rest of the process,
    // into the same file.
    PVEngineProgress::sharedEngineProgress().registerUpdateBlock({});
    const Path comparison = "/Library/Portavo/MigrationProgressComparison.csv";
    must(files::createFolders(comparison.parent()));
    sampleAfter(1s);
    EXPECT_FALSE(files::exists(comparison));

    putFile(comparison, "old\n");
    accountant->latestTimeEstimateFromOldProgress(42s);
    // Atomic and shared, since the block runs from a timer and may still be called late.
    auto samples = std::make_shared<std::atomic<int>>(0);
    accountant->registerUpdateBlock([samples](const auto&) { ++*samples; });
    Clock::advance(1s);
    ASSERT_TRUE(eventually([&] { return *samples > 0; }));
    accountant->registerUpdateBlock({});
    EXPECT_THAT(contentsOf(comparison), testing::StartsWith("old\n42.000000,0.000000,"));
}

} // namespace
} // namespace portavo::test
