/*
 * Tests the path sizer on hard and symbolic links, a task whose tool fails, and the log file on a
 * scratch root.
 */
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"
#include "utils/PVTask.h"

namespace portavo {
namespace {

using test::must;

TEST(PathSizer, MeasuresALinkedFileOnceAndFollowsNoLink) {
    const test::ScratchRoot root;
    test::putFile("/tree/a/file", std::string(1000, 'x'));
    test::putFile("/big", std::string(5000, 'x'));
    must(files::createHardLink("/tree/again", "/tree/a/file"));
    must(files::createLink("/tree/link", "/big"));
    const auto [bytes, count] = PVPathSizer().directorySizeAndCount("/tree");
    // The 1000 bytes have two names but are measured once. The 4 are the length of the link's own
    // text, "/big"; the 5000 bytes behind it stay out.
    EXPECT_EQ(bytes, 1000 + 4);
    EXPECT_EQ(count, 3);
}

TEST(Task, FillsItsShareAndReportsAFailingTool) {
    const test::LogCapture log;
    const auto parent = Progress::create(100);
    PVTask task({HostPath("/bin/sh"), {"-c", "echo trouble >&2; exit 4"}}, false);
    task.setParentProgress(parent);
    task.setParentProgressPendingUnits(25);
    EXPECT_FALSE(task.run());
    EXPECT_EQ(task.terminationStatus(), 4);
    // The task fills all of its 25 units of 100 although the tool failed.
    EXPECT_EQ(parent->fractionCompleted(), 0.25);
    EXPECT_TRUE(log.contains("sh: trouble"));
}

TEST(Logging, ReachesTheRootsLogWithoutVerboseLines) {
    const test::ScratchRoot root;
    // The log is opened after the root is made, because its file lies there.
    ASSERT_OK(Log::open());
    PVLogging::warning("Lost {}", Path("/a"));
    PVLogging::verbose("Chatter");
    // The pattern must match the whole file and cannot cross a newline early, so a second line,
    // such as the verbose one, would fail it.
    EXPECT_THAT(test::contentsOf("/private/var/log/portavo.log"),
                ::testing::MatchesRegex("[^\n]*<warning> [^\n]*TestBody:[0-9]+: Lost /a\n"));
}

} // namespace
} // namespace portavo
