// What a run leaves of its figures in the request, and tells the analytics.

#include "engine/report/PVUsageTracing.h"
#include "engine/run/EngineFixture.h"
#include "paths/PVPathGrouping.h"
#include "support/RecordedAnalytics.h"

namespace portavo::test {
namespace {

using namespace ::testing;

// Each case pairs what a scripted Files step claims to have copied, and how long it took, with the
// size in MiB and the rate in MiB per second that the saved request must then hold.
struct Figures {
    const char* name;
    std::uint64_t finishedBytes;
    Seconds duration;
    /// What the request brings in; the figures of the run replace it only if bytes were copied.
    PVMigrationInfo overallBefore;
    std::uint64_t size;
    double rate;
};

class EngineFigures : public EngineTest, public WithParamInterface<Figures> {};

TEST_P(EngineFigures, AreKeptInTheRequestForAfterTheRestart) {
    const Figures& figures = GetParam();
    steps->on("Files.process", [&](PVMigrationEngineStep& step) {
        step.completedSize = figures.finishedBytes;
        // Moving the test clock inside the step makes the run seem to last this long without
        // waiting, and the expected rate depends on that time.
        Clock::advance(figures.duration);
        return Result<>();
    });
    const auto analytics = RecordedAnalytics::install();
    const auto request = newRequest();
    request->addFileGroupingPath(PVPathGrouping::Applications);
    request->pathingInfo.set(PVMigrationInfo{.duration = 42s});
    request->overallMigrationInfo.set(figures.overallBefore);

    ASSERT_EQ(run(*request).to, PVRequestState::AwaitingShove);

    const auto stored = requestOnDisk();
    EXPECT_EQ(stored->pathingInfo.get()->duration, 42s) << "a known duration stays";
    const PVMigrationInfo overall = stored->overallMigrationInfo.get().value();
    EXPECT_EQ(overall.size, figures.size);
    // An absent rate becomes -1 here and fails, even in a case that expects 0.
    EXPECT_NEAR(overall.rate.value_or(-1), figures.rate, 0.01);
    EXPECT_TRUE(stored->applicationsInfo.get().value().size);
    EXPECT_TRUE(analytics->event("MigrationResults").isNone());
}

// 3 GiB is 3072 MiB, and 3072 over 600 s gives 5.12. One byte short of 1 MiB is cut down to size
// 0, yet it counts as copied, so the empty figures from before give way to zeros. With no bytes at
// all, the earlier 7 and 0.5 stay.
INSTANTIATE_TEST_SUITE_P(, EngineFigures,
                         Values(Figures{"ThreeGiBInTenMinutes", 3ull << 30, 600s, {}, 3072, 5.12},
                                Figures{"JustUnderOneMiB", (1u << 20) - 1, 600s, {}, 0, 0},
                                Figures{"NothingCopied", 0, 1s, {.size = 7, .rate = 0.5}, 7, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Users {
    const char* name;
    std::vector<std::string> oldShortNames;
    /// Left over from an earlier run of the daemon.
    bool multipleBefore;
    const char* reported;
};

class EngineUsers : public EngineTest, public WithParamInterface<Users> {};

TEST_P(EngineUsers, AreCountedWithoutRootForEachRunAnew) {
    const Users& users = GetParam();
    const auto analytics = RecordedAnalytics::install();
    // The tracing object is shared by the whole process, so the flag is set in both cases;
    // otherwise the result would hang on which test ran before.
    PVUsageTracing::sharedInstance().migratedMultipleUsers = users.multipleBefore;
    const auto request = newRequest();
    std::vector<PVSharedUserEntry> entries;
    for (const std::string& name : users.oldShortNames)
        entries.push_back(makeShared({.oldShortName = name, .newShortName = name}));
    request->setUsersToTransfer(std::move(entries));

    run(*request);

    EXPECT_EQ(analytics->event("MigrationCompleted")["NumberOfUsers"], users.reported);
}

// In the first case root is left out and one user remains, so a flag still true from before must
// not turn the answer into "Multiple Users". In the second, two remain beside root although the
// flag starts out false.
INSTANTIATE_TEST_SUITE_P(
    , EngineUsers,
    Values(Users{"RootAndOneAfterAnEarlierRunWithMany", {"root", "anna"}, true, "One User"},
           Users{"RootAndTwo", {"anna", "root", "ben"}, false, "Multiple Users"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace portavo::test
