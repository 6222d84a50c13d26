#include "engine/report/PVMigrationReport.h"
#include "engine/manager/ManagerFixture.h"
#include "platform/base/ScopeGuard.h"

namespace portavo::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

std::shared_ptr<PVMigrationActivity> finishedActivity(std::string name, Seconds length) {
    const auto activity = std::make_shared<PVMigrationActivity>(std::move(name));
    activity->setStartDate(Date{100});
    activity->setEndDate(Date{100} + length);
    return activity;
}

using MigrationReport = ManagerFixture;

TEST_F(MigrationReport, ListsEachActivityOnceAndCountsNotes) {
    PVMigrationReport report;
    EXPECT_THAT(report.description(),
                HasSubstr("No activities.\nTotal Time: 0.00s\n\nNotes (0):\nNo notes.\n"));

    const auto copy = finishedActivity("Copy", 4s);
    copy->setDetail("Homes");
    copy->setSize(10485760);
    copy->setEstimatedDuration(0s);
    const auto phase = finishedActivity("Process", 99s);
    phase->setEstimatedDuration(7s);
    phase->addChildActivity(copy);
    phase->addChildActivity(std::make_shared<PVMigrationActivity>("Settings"));
    report.addActivity(phase);
    report.addActivity(finishedActivity("Cleanup", 1.5s));
    report.addActivity(phase);
    report.note("Slow");
    report.note("Slow");

    EXPECT_TRUE(phase->hasStarted());
    EXPECT_FALSE(phase->hasFinished());
    EXPECT_EQ(PVMigrationReport::currentActivity(), phase);
    EXPECT_THAT(
        report.description(),
        HasSubstr("Activities (2):\n"
                  "Process\n"
                  "\t - Copy - Homes - 10.00 MB: 4.00s (Initial Estimate: 0.00s) (2.50 MB/s)\n"
                  "\t - Settings: Incomplete\n"
                  "Total Time: 4.00s Initial Estimate: 7.00s\n"
                  "Cleanup: 1.50s\n"
                  "Total Time: 5.50s\n"));
    EXPECT_THAT(report.description(),
                ContainsRegex("Notes \\(1\\):\n - \"Slow\" occurred 2x: [0-9:]{8}, [0-9:]{8}\n"));
}

TEST_F(MigrationReport, SamplesUntilTheFirstSaveAndWritesThemOnlyOnInternalSystems) {
    PVMigrationReport report;
    const auto variant = SystemVariant::shared();
    const ScopeGuard restore([&] {
        SystemVariant::replace(variant);
        std::ignore = report.saveProgressReport();
    });
    report.setMigrationRequest(holdRequest());
    const Path history = *manager().historyPathForCurrentRequestOnTarget();
    report.recordProgressPercentComplete(0.25, 90s, 1000);
    ASSERT_TRUE(advanceUntil([&] { return report.progressEntries().size() >= 3; }, 1s));

    EXPECT_OK(report.saveProgressReport());
    const std::size_t samples = report.progressEntries().size();
    report.recordProgressPercentComplete(0.5, 1s, 1);
    Clock::advance(5s);

    SystemVariant::replace(std::make_shared<InternalVariant>());
    EXPECT_FALSE(report.saveProgressReport());
    must(files::createFolder(history));
    EXPECT_OK(report.saveProgressReport());
    EXPECT_THAT(
        contentsOf(history / "ProgressReportDone.csv"),
        ::testing::MatchesRegex(fmt::format(
            "Time, [^\n]*\n([A-Za-z]{{3}} [0-9: ]{{11}}, 0.25, 90.00, 1000.00\n){{{}}}", samples)));
}

} // namespace
} // namespace portavo::test
