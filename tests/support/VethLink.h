#pragma once

#include "platform/system/processes/Process.h"
#include "support/Testing.h"

#include <filesystem>
#include <string>
#include <vector>

namespace portavo::test {

/// Runs a network tool of the host, which a test must have.
void runTool(const char* tool, std::vector<std::string> arguments);

/// A veth pair that joins the network namespace of a process to the test's: "NAMEa" here
/// (SUBNET1/24) and "NAMEb" there (SUBNET2), loopback up there too. Removed when it goes.
class VethLink {
public:
    /// `pid` may have been started by unshare a moment ago: the pair is made once the process
    /// has a namespace of its own, or both ends would stay in the test's.
    VethLink(int pid, std::string name, const std::string& subnet)
        : here(name + "a"), there(name + "b") {
        const std::string process = std::to_string(pid);
        const auto namespaceOf = [](const std::string& process) {
            std::error_code ignored;
            return std::filesystem::read_symlink("/proc/" + process + "/ns/net", ignored);
        };
        EXPECT_TRUE(eventually([&] { return namespaceOf(process) != namespaceOf("self"); }, 30s))
            << "the process has no network namespace of its own";
        runTool("/usr/bin/nsenter", {"-t", process, "-n", "ip", "link", "set", "lo", "up"});
        runTool("/usr/sbin/ip",
                {"link", "add", here, "type", "veth", "peer", "name", there, "netns", process});
        runTool("/usr/sbin/ip", {"addr", "add", subnet + "1/24", "dev", here});
        runTool("/usr/sbin/ip", {"link", "set", here, "up"});
        runTool("/usr/bin/nsenter",
                {"-t", process, "-n", "ip", "addr", "add", subnet + "2/24", "dev", there});
        runTool("/usr/bin/nsenter", {"-t", process, "-n", "ip", "link", "set", there, "up"});
    }
    ~VethLink() {
        // The pair would go with the namespace, but not at once.
        (void)Process::run({.program = HostPath("/usr/sbin/ip"),
                            .arguments = {"link", "del", here},
                            .onErrorOutput = [](std::string_view) {}});
    }
    VethLink(const VethLink&) = delete;
    VethLink& operator=(const VethLink&) = delete;

    const std::string here, there;
};

} // namespace portavo::test
