// What a restart of a DralOS system root means here. It runs while no daemon holds the root:
//
//     portavo-startup --root DIR
//
// It finishes a migration that waits for a restart, and can be killed and run again at any time.

#include "engine/PVMigrationStartup.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/system/root/SystemRoot.h"
#include "service/protocol/PortavoDaemonProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;

Result<void> run(const HostPath& folder) {
    SystemRoot root = TRY(SystemRoot::open(folder));
    TRY(root.lock());
    TRY(Log::open());
    return PVMigrationStartup::run();
}

} // namespace

int main(int count, char** arguments) {
    const std::span<char*> given(arguments, count);
    if (given.size() != 3 || std::string_view(given[1]) != "--root") {
        fmt::print(stderr, "usage: portavo-startup --root DIR\n");
        return usageStatus;
    }
    if (const auto result = run(HostPath(given[2])); !result) {
        if (result.error().isPosix(EWOULDBLOCK)) {
            fmt::print(stderr, "{}", PVRootIsHeldLine("portavo-startup", given[2]));
            return kPVRootIsHeldExitStatus;
        }
        fmt::print(stderr, "portavo-startup: {}\n", result.error().message());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
