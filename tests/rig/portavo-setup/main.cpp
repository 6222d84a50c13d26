// Plays the first-start setup application around the assistant's panes, as the tests need it:
//
//     portavo-setup --root DIR --short-name NAME --full-name NAME [--volume PATH]...
//
// It writes the setup-administrator file that setup leaves for the assistant, joins the root's
// daemon or starts one, and shows the panes in setup's window, which runs as a process of its own.
// It ends when the person leaves the assistant for one of setup's own panes, and prints which. A
// restart of the computer ends the window, then the daemon; portavo-startup finishes the restart,
// and both start anew, the window once the daemon has taken the migration up again. SIGTERM,
// SIGINT and SIGHUP end the window, then the daemon that it started.

#include "assistant/PVWelcomeController.h"
#include "assistant/host/PVAssistantHost.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/directory/InstallerUser.h"
#include "platform/system/Installation.h"
#include "rig/setup/PVSetupHost.h"
#include "service/client/PVClientEnding.h"
#include "service/client/PVDaemonLauncher.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;

constexpr std::string_view usage =
    R"(Usage: portavo-setup --root DIR --short-name NAME --full-name NAME [--volume PATH]...
                     [--installed]

Shows the assistant as first-start setup does, for the person whom setup knows by the
two names, on the DralOS system root in DIR. It needs root.

  --root DIR          the system root that is "this computer"
  --short-name NAME   the account name that setup chose for the person
  --full-name NAME    their full name
  --volume PATH       a folder, an image file or a block device that is plugged in; it may be
                      given more than once
  --installed         first leaves the user that the installer leaves, with the password read
                      from the standard input; the person's account is made with that password
  --help              shows this text

Prints the setup pane that the person went on to, and exits 0 then; exits with 128 and the
signal's number when SIGTERM, SIGINT or SIGHUP ended it, once its daemon has ended.
)";

struct Options {
    HostPath root;
    std::vector<HostPath> volumes;
    PVSetupHost::Administrator administrator;
    bool installed = false;
    /// Only the window, for the daemon that this program's launcher keeps; after a restart, when
    /// it waits first for the daemon to take the migration up again.
    bool windowOnly = false;
    bool afterRestart = false;
};

std::optional<Options> parse(std::span<char*> arguments) {
    Options options;
    bool hasRoot = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view option = arguments[index];
        if (option == "--installed" || option == "--window" || option == "--after-restart") {
            (option == "--installed" ? options.installed
             : option == "--window"  ? options.windowOnly
                                     : options.afterRestart) = true;
            continue;
        }
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const std::string value = arguments[++index];
        if (option == "--root" && !hasRoot) {
            options.root = HostPath(value);
            hasRoot = true;
        } else if (option == "--volume") {
            options.volumes.emplace_back(value);
        } else if (option == "--short-name") {
            options.administrator.shortName = value;
        } else if (option == "--full-name") {
            options.administrator.fullName = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.windowOnly)
        return hasRoot ? std::optional(options) : std::nullopt;
    if (!hasRoot || options.administrator.shortName.empty())
        return std::nullopt;
    return options;
}

/// How long the daemon may take to take up its request in flight after a restart.
constexpr Seconds resumeLimit = 120s;

/// Set by a signal, and once the password has been read.
Event& passwordWait() {
    static auto& made = *new Event;
    return made;
}

/// The first line of the standard input, read aside so that a signal ends the wait for it; none
/// when a signal came first.
std::optional<std::string> readPassword() {
    const auto line = std::make_shared<std::string>();
    std::thread([line] {
        std::getline(std::cin, *line);
        passwordWait().set();
    }).detach();
    passwordWait().wait();
    if (PVClientEnding::shared().signal())
        return std::nullopt;
    return *line;
}

/// The window process: setup's window with the assistant's panes, and nothing else.
int runWindow(bool afterRestart, int count, char** arguments) {
    if (const auto opened = Log::open(); !opened)
        fmt::print(stderr, "portavo-setup: no log: {}\n", opened.error().message());
    QApplication application(count, arguments);
    application.setApplicationName("Setup");
    std::shared_ptr<PVSetupHost> host;
    PVAssistantWindowHost::exec(application, [&host, afterRestart] {
        host = PVSetupHost::create();
        host->window()->show();
        if (!afterRestart) {
            host->startAssistant();
            return;
        }
        // After a restart the daemon takes up its request by itself, and asking before it has
        // would start afresh or restart again.
        Queue::global().async([weak = std::weak_ptr(host)] {
            if (!PVAssistantHost::waitForResumedRequest(resumeLimit))
                PVLogging::error("The daemon did not take up the migration after the restart");
            Queue::main().async([weak] {
                if (const auto alive = weak.lock())
                    alive->startAssistant();
            });
        });
    });
    if (host->restartRequested())
        return PVAssistantHost::restartStatus;
    if (!host->leftFor())
        return EXIT_FAILURE;
    fmt::print("{}\n", *host->leftFor());
    return EXIT_SUCCESS;
}

/// Makes the account, keeps the daemon, and runs the window as a process of its own, anew after
/// each restart.
int runLauncher(const Options& options) {
    PVClientEnding& ending = PVClientEnding::shared();
    ending.routeSignals([] { passwordWait().set(); });
    if (options.installed) {
        const auto password = readPassword();
        if (!password)
            return EXIT_FAILURE;
        if (const auto made = directory::installerUser::create(*password); !made) {
            fmt::print(stderr, "portavo-setup: {}\n", made.error().message());
            return EXIT_FAILURE;
        }
    }
    if (const auto written = PVSetupHost::writeSetupAdministrator(options.administrator);
        !written) {
        fmt::print(stderr, "portavo-setup: {}\n", written.error().message());
        return EXIT_FAILURE;
    }
    PVDaemonLauncher launcher({.root = options.root, .volumes = options.volumes});
    if (const auto ready = launcher.ensureDaemon(); !ready) {
        if (!ending.signal())
            fmt::print(stderr, "portavo-setup: the migration service could not start: {}\n",
                       ready.error().message());
        return EXIT_FAILURE;
    }
    return PVAssistantHost::runWindowProcess(
        launcher, {.program = "portavo-setup",
                   .arguments = {"--window", "--root", options.root.bytes},
                   .afterRestart = {"--after-restart"}});
}

} // namespace

int main(int count, char** arguments) {
    const std::span<char*> given(arguments, count);
    if (const auto answered = installation::answerHelpOrVersion(given, "portavo-setup", usage))
        return *answered;
    const auto options = parse(given);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return usageStatus;
    }
    // The window takes the signals as any program does; the launcher ends it on them, and then
    // the daemon. Before the process makes any thread.
    if (!options->windowOnly)
        PVClientEnding::holdSignals();
    const auto root = PVAssistantWindowHost::openRoot("portavo-setup", options->root);
    if (!root)
        return EXIT_FAILURE;
    if (options->windowOnly)
        return runWindow(options->afterRestart, count, arguments);
    // Once the launcher, and with it the daemon, has gone.
    const int status = runLauncher(*options);
    return PVClientEnding::shared().exitStatus().value_or(status);
}
