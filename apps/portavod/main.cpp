// The migration daemon of one DralOS system root:
//
//     portavod --root DIR [--volume PATH]...
//
// It serves the root's named services until it has been idle for a while, or a signal ends it.

#include "engine/manager/PVManager.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/disks/DLManager.h"
#include "platform/security/Entitlements.h"
#include "platform/system/Installation.h"
#include "platform/system/root/Preboot.h"
#include "platform/system/root/SystemRoot.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/network/PVSystem_Daemon_Windows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;

constexpr std::string_view usage = R"(Usage: portavod --root DIR [--volume PATH]...

Serves the migration services of the DralOS system root in DIR, which it holds while it runs.

  --root DIR      the system root that is "this computer"
  --volume PATH   a folder, an image file or a block device that is plugged in while PATH exists,
                  as "/Volumes/<name>"; it may be given more than once
  --help          shows this text
  --version       shows the version

Start it through the launcher: while the root waits for its restart to be finished, it refuses to
start.
)";

struct Options {
    HostPath root;
    std::vector<HostPath> volumes;
};

std::optional<Options> parse(std::span<char*> arguments) {
    std::optional<HostPath> root;
    std::vector<HostPath> volumes;
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        const std::string_view option = arguments[index];
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const HostPath value(arguments[index + 1]);
        if (option == "--root" && !root)
            root = value;
        else if (option == "--volume")
            volumes.push_back(value);
        else
            return std::nullopt;
    }
    if (!root)
        return std::nullopt;
    return Options{*root, std::move(volumes)};
}

/// Portavo's own client programs may use the services, as far as their users' ids allow.
void grantClientEntitlement() {
    for (const std::string_view client : {"portavo", "portavo-drive", "portavo-setup"}) {
        const HostPath program = installation::program(client);
        if (entitlements::valueOfProgram(program, kPVDaemonConnectionEntitlementName).isTrue())
            continue;
        // A client that is not installed here has nothing to be granted.
        if (const auto granted =
                entitlements::set(program, kPVDaemonConnectionEntitlementName, true);
            !granted)
            Log::write(LogLevel::Verbose, granted.error().message());
    }
}

} // namespace

int main(int count, char** arguments) {
    PortavoDaemon::holdTerminationSignals();
    const std::span<char*> given(arguments, count);
    if (const auto answered = installation::answerHelpOrVersion(given, "portavod", usage))
        return *answered;
    const auto options = parse(given);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return usageStatus;
    }

    auto root = SystemRoot::open(options->root);
    if (!root) {
        fmt::print(stderr, "portavod: {}\n", root.error().message());
        return EXIT_FAILURE;
    }
    if (const auto locked = root->lock(); !locked) {
        if (locked.error().isPosix(EWOULDBLOCK)) {
            fmt::print(stderr, "{}", PVRootIsHeldLine("portavod", options->root.bytes));
            return kPVRootIsHeldExitStatus;
        }
        fmt::print(stderr, "portavod: {} cannot be held: {}\n", options->root,
                   locked.error().message());
        return EXIT_FAILURE;
    }
    // A half-moved staged tree must be finished by the start-up program, never wiped by a run.
    if (preboot::isInMigrationMode()) {
        fmt::print(stderr,
                   "portavod: {} waits for its restart to be finished; run "
                   "portavo-startup --root first\n",
                   options->root);
        return EXIT_FAILURE;
    }
    if (const auto opened = Log::open(); !opened) {
        fmt::print(stderr, "portavod: {}\n", opened.error().message());
        return EXIT_FAILURE;
    }
    PVManager::removeLeftoversOfKilledWrites();
    for (const HostPath& volume : options->volumes)
        DLManager::shared()->watch(volume);

    grantClientEntitlement();
    // Before a peer can be served the settings' file, which every user may read as well.
    PVSystem_Daemon_Windows::keepAgentSessionSecretInKeychain();

    PortavoDaemon::sharedDaemon().startListeningForConnections();
    // The launcher waits for this line: from now on connections wait to be accepted.
    fmt::print("portavod: listening for {}\n", options->root);
    std::fflush(stdout);
    return MainQueue::run();
}
