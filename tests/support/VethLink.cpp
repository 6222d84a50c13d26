/*
 * Runs a host tool to its end; an unsuccessful exit fails the running test.
 */
#include "support/VethLink.h"

namespace portavo::test {

void runTool(const char* tool, std::vector<std::string> arguments) {
    auto exit = must(Process::run({.program = HostPath(tool), .arguments = std::move(arguments)}));
    ASSERT_TRUE(exit.succeeded()) << tool;
}

} // namespace portavo::test
