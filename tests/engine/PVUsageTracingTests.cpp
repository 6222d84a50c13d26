#include "engine/report/PVUsageTracing.h"

#include "accounts/PVUser.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVNWirelessController.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "support/RecordedAnalytics.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

TEST(UsageTracing, NamesAnErrorWithItsFirstCause) {
    const Error cause = Error("Disk", 9).with(PVUsageTracerErrorString, "bad block");
    const Error wrapped = Error("Copier", 1).causedBy(cause);
    const auto client = PVUsageTracing::stringForMigrationClientError;
    const auto wireless = PVUsageTracing::stringForWirelessError;

    EXPECT_EQ(client({}), "No Error");
    EXPECT_EQ(client(Error("X", 7)), "Unknown Error in X (7)");
    EXPECT_EQ(client(Error("X", 5).causedBy(wrapped)),
              "Out of Space - Underlying error is Disk (9) - bad block");
    EXPECT_EQ(wireless(Error("X", 100).causedBy(cause)), "Unknown Error in X (100)");
    EXPECT_EQ(wireless(Error(PVNWirelessErrorDomain, 7)), "Other Wireless Error (7)");
    EXPECT_EQ(wireless(Error(PVNWirelessErrorDomain, 302).causedBy(Error("Radio", 2))),
              "No Common Channels - Underlying error is Radio (2)");
}

TEST(UsageTracing, SendsOneEventWithoutARequest) {
    const SampleComputers computers;
    const auto analytics = RecordedAnalytics::install();

    PVUsageTracing tracing;
    tracing.usageTraceMigrationFinished();

    const Value event = analytics->event("MigrationCompleted");
    EXPECT_EQ(event["State"], "Unknown (No Migration Request)");
    EXPECT_EQ(event["SourceModelID"], "Unknown ((null))");
    EXPECT_EQ(event["DataQuantity"].asUnsigned(), PVUsageTracing::notCounted);
    EXPECT_EQ(event["TransferRate"].asReal(), PVUsageTracing::notMeasured);
    EXPECT_TRUE(analytics->event("OverallResults").isNone());
}

TEST(UsageTracing, DescribesTheRequestAndItsSource) {
    SampleComputers computers;
    const auto analytics = RecordedAnalytics::install();
    const auto user = std::make_shared<PVUser>();
    user->setHomeDirIsRedirected(true);
    user->setDontNeedToCopyUserHome(true);
    const auto request = PVMigrationRequest::create();
    request->sourceSystem.set(computers.oldSystem());
    request->setUsersToTransfer({makeShared({.userObject = user})});
    PVUsageTracing tracing;
    tracing.request.set(request);
    tracing.quantityOfData = 12'345;

    tracing.usageTraceMigrationFinished();

    const Value completed = analytics->event("MigrationCompleted");
    EXPECT_EQ(completed["SourceVersion"], "12.6.1");
    EXPECT_EQ(completed["NWMedia"], "Local Media");
    EXPECT_EQ(completed["HadRelocatedHomes"], "Yes");
    EXPECT_EQ(completed["CopiedRelocatedHomes"], "No");
    const Value overall = analytics->event("OverallResults");
    EXPECT_EQ(overall["SizeTransferred"].asReal(), 12'000);
    EXPECT_EQ(overall["WireThroughput"], "No wire throughput");

    request->sourceSystem.set(
        PVSystem_Daemon_Network::create(PVNNetworkSession::create(), "Old", {}));
    tracing.sendAnalyticsForOverallResults();
    EXPECT_EQ(analytics->event("OverallResults")["SourceType"], "Network");
    EXPECT_EQ(analytics->event("OverallResults")["PreferredTransferMode"], "None");
}

} // namespace
} // namespace portavo::test
