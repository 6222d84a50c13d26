// The assistant of one DralOS system root:
//
//     portavo --root DIR [--volume PATH]...
//
// It joins the root's daemon, or starts one, and shows the assistant's window. A restart of the
// computer ends the window, then the daemon; portavo-startup finishes the restart, and both start
// anew as new processes. SIGTERM, SIGINT and SIGHUP end the window and the daemon that it
// started, which saves what it must, and then the program.

#include "assistant/host/PVAssistantHost.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/system/Installation.h"
#include "service/client/PVClientEnding.h"
#include "service/client/PVDaemonLauncher.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;
/// How long the daemon may take to take up its request in flight after a restart.
constexpr Seconds resumeLimit = 120s;

constexpr std::string_view usage = R"(Usage: portavo --root DIR [--volume PATH]...

Moves accounts, files and settings onto the DralOS system root in DIR, in a window.

  --root DIR      the system root that is "this computer"
  --volume PATH   a folder, an image file or a block device that is plugged in while PATH exists,
                  as "/Volumes/<name>"; it may be given more than once
  --help          shows this text
  --version       shows the version
)";

struct Options {
    HostPath root;
    std::vector<HostPath> volumes;
    /// Only the window, for a daemon that this program's launcher keeps.
    bool windowOnly = false;
};

std::optional<Options> parse(std::span<char*> arguments) {
    Options options;
    bool hasRoot = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view option = arguments[index];
        if (option == "--window") {
            options.windowOnly = true;
            continue;
        }
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const HostPath value(arguments[++index]);
        if (option == "--root" && !hasRoot) {
            options.root = value;
            hasRoot = true;
        } else if (option == "--volume") {
            options.volumes.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    if (!hasRoot)
        return std::nullopt;
    return options;
}

/// The window process: the assistant and nothing else.
int runWindow(int count, char** arguments) {
    QApplication application(count, arguments);
    application.setApplicationName("Portavo");
    application.setApplicationDisplayName("Portavo");
    application.setDesktopFileName("portavo");
    std::shared_ptr<PVAssistantHost> host;
    const int status = PVAssistantWindowHost::exec(application, [&host] {
        host = PVAssistantHost::create();
        host->window()->show();
        host->start(resumeLimit);
    });
    return host->restartRequested() ? PVAssistantHost::restartStatus : status;
}

/// Keeps the daemon, and runs the window as a process of its own, anew after each restart.
int runLauncher(const Options& options) {
    PVDaemonLauncher launcher({.root = options.root, .volumes = options.volumes});
    PVClientEnding& ending = PVClientEnding::shared();
    ending.routeSignals();
    if (const auto ready = launcher.ensureDaemon(); !ready) {
        if (!ending.signal())
            fmt::print(stderr, "portavo: the migration service could not start: {}\n",
                       ready.error().message());
        return EXIT_FAILURE;
    }
    return PVAssistantHost::runWindowProcess(
        launcher, {.program = "portavo", .arguments = {"--window", "--root", options.root.bytes}});
}

} // namespace

int main(int count, char** arguments) {
    const std::span<char*> given(arguments, count);
    if (const auto answered = installation::answerHelpOrVersion(given, "portavo", usage))
        return *answered;
    const auto options = parse(given);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return usageStatus;
    }
    // The window takes the signals as any program does; the launcher ends it on them.
    if (!options->windowOnly)
        PVClientEnding::holdSignals();
    const auto root = PVAssistantWindowHost::openRoot("portavo", options->root);
    if (!root)
        return EXIT_FAILURE;
    if (!options->windowOnly) {
        // Once the launcher, and with it the daemon, has gone.
        const int status = runLauncher(*options);
        return PVClientEnding::shared().exitStatus().value_or(status);
    }
    if (const auto opened = Log::open(); !opened)
        fmt::print(stderr, "portavo: no log: {}\n", opened.error().message());
    return runWindow(count, arguments);
}
