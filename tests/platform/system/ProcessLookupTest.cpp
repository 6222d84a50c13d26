/*
 * Renames the test's own process and looks it up by full, overlong and partial names.
 */
#include "platform/system/processes/ProcessLookup.h"
#include "support/Testing.h"

#include <fstream>
#include <unistd.h>

namespace portavo::test {
namespace {

TEST(ProcessLookup, MatchesTheWholeShortNameOnly) {
    // Seven characters and eight digits make 15, the most that Linux keeps of a process name, so
    // the kernel drops the "-cut-off" written below.
    const std::string name = fmt::format("lookup-{:08}", getpid());
    std::ofstream("/proc/self/comm") << name << "-cut-off";

    EXPECT_EQ(lookupProcessIdentifiersByName(name), std::vector{getpid()});
    EXPECT_EQ(lookupProcessIdentifierByName(name), getpid());
    EXPECT_EQ(lookupProcessIdentifierByName(name + "-cut-off"), 0);
    EXPECT_EQ(lookupProcessIdentifierByName("lookup-"), 0);
}

} // namespace
} // namespace portavo::test
