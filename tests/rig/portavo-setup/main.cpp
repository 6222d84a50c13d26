// Plays the first-start setup application around the assistant's panes, as the tests need it:
//
//     portavo-setup --root DIR --short-name NAME --full-name NAME [--volume PATH]...
//
// It writes the setup-administrator file that setup leaves for the assistant, joins the root's
// daemon or starts one, and shows the panes in setup's window. It ends when the person leaves the
// assistant for one of setup's own panes, and prints which; SIGTERM, SIGINT and SIGHUP close the
// window, then end the daemon that it started.

#include "assistant/PVWelcomeController.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/directory/InstallerUser.h"
#include "platform/system/Installation.h"
#include "rig/setup/PVSetupHost.h"
#include "service/client/PVClientEnding.h"
#include "service/client/PVDaemonLauncher.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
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
};

std::optional<Options> parse(std::span<char*> arguments) {
    Options options;
    bool hasRoot = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view option = arguments[index];
        if (option == "--installed") {
            options.installed = true;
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
    if (!hasRoot || options.administrator.shortName.empty())
        return std::nullopt;
    return options;
}

/// What a signal ends before the daemon: the wait for the password, and setup's window.
struct SetupEnding {
    /// Set by the signal, and once the password has been read.
    Event wakesPasswordWait;
    std::mutex mutex;
    enum class Window { NotOpen, Open, Closed } window = Window::NotOpen;
    bool isEnding = false;
    Event windowClosed;
};

SetupEnding& setupEnding() {
    static auto& made = *new SetupEnding;
    return made;
}

/// Closes the window once its event loop runs, which may be later.
void closeWindow() {
    Queue::main().async([] { QCoreApplication::quit(); });
}

/// On the signals' thread: returns once the window has closed, or at once when it is not open,
/// and then never opens.
void endWindow() {
    SetupEnding& ending = setupEnding();
    ending.wakesPasswordWait.set();
    {
        const std::lock_guard lock(ending.mutex);
        ending.isEnding = true;
        if (ending.window != SetupEnding::Window::Open)
            return;
    }
    closeWindow();
    std::ignore = ending.windowClosed.waitFor(PVClientEnding::clientStopLimit);
}

/// On the main queue, first thing in the event loop: false when a signal has come, and the
/// window is not to open.
bool windowOpens() {
    SetupEnding& ending = setupEnding();
    const std::lock_guard lock(ending.mutex);
    if (ending.isEnding)
        return false;
    ending.window = SetupEnding::Window::Open;
    return true;
}

void windowClosed() {
    SetupEnding& ending = setupEnding();
    {
        const std::lock_guard lock(ending.mutex);
        ending.window = SetupEnding::Window::Closed;
    }
    ending.windowClosed.set();
}

/// The first line of the standard input, read aside so that a signal ends the wait for it; none
/// when a signal came first.
std::optional<std::string> readPassword() {
    const auto line = std::make_shared<std::string>();
    std::thread([line] {
        std::getline(std::cin, *line);
        setupEnding().wakesPasswordWait.set();
    }).detach();
    setupEnding().wakesPasswordWait.wait();
    if (PVClientEnding::shared().signal())
        return std::nullopt;
    return *line;
}

int run(const Options& options, int count, char** arguments) {
    const auto root = PVAssistantWindowHost::openRoot("portavo-setup", options.root);
    if (!root)
        return EXIT_FAILURE;
    PVClientEnding& ending = PVClientEnding::shared();
    ending.routeSignals(endWindow);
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
    if (const auto opened = Log::open(); !opened)
        fmt::print(stderr, "portavo-setup: no log: {}\n", opened.error().message());

    QApplication application(count, arguments);
    application.setApplicationName("Setup");
    std::shared_ptr<PVSetupHost> host;
    PVAssistantWindowHost::exec(application, [&host] {
        // A window that opened after the signal would see the daemon's end as a crash.
        if (!windowOpens()) {
            closeWindow();
            return;
        }
        host = PVSetupHost::create();
        host->window()->show();
        host->startAssistant();
    });
    windowClosed();
    if (ending.signal() || !host->leftFor())
        return EXIT_FAILURE;
    fmt::print("{}\n", *host->leftFor());
    return EXIT_SUCCESS;
}

} // namespace

int main(int count, char** arguments) {
    // Before the process makes any thread: a signal ends the window and the daemon first.
    PVClientEnding::holdSignals();
    const std::span<char*> given(arguments, count);
    if (const auto answered = installation::answerHelpOrVersion(given, "portavo-setup", usage))
        return *answered;
    const auto options = parse(given);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return usageStatus;
    }
    // Once the launcher, and with it the daemon, has gone.
    const int status = run(*options, count, arguments);
    return PVClientEnding::shared().exitStatus().value_or(status);
}
