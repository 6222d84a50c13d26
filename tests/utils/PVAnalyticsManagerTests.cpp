/*
 * Traces two events and compares the whole analytics log, which lies on the scratch root.
 */
#include "utils/PVAnalyticsManager.h"

#include "platform/base/text/Text.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using namespace ::testing;

TEST(AnalyticsFile, HasOneLineForEachEventWhateverItHolds) {
    const ScratchRoot root;

    // A raw newline would split the event over two lines, and a raw tab would look like a field
    // separator; both must come out escaped.
    PVAnalyticsManager::sharedManager()->traceQuarantinedPath("/odd\nname\t");
    PVAnalyticsManager::sharedManager()->traceMigrationTransferStatus(3);

    EXPECT_THAT(text::split(contentsOf(platformStatePath("analytics.log")), "\n"),
                ElementsAre(EndsWith("\tQuarantinedPath\tPath=\"/odd\\nname\\t\""),
                            EndsWith("\tTransferStatus\tStatus=\"3\""), ""));
}

} // namespace
} // namespace portavo::test
