// Plays the first-start setup application around the assistant's panes, as the tests need it:
//
//     portavo-setup --root DIR --short-name NAME --full-name NAME [--volume PATH]...
//
// It writes the setup-administrator file that setup leaves for the assistant, joins the root's
// daemon or starts one, and shows the panes in setup's window. It ends when the person leaves the
// assistant for one of setup's own panes, and prints which.

#include "assistant/PVWelcomeController.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/directory/InstallerUser.h"
#include "platform/system/Installation.h"
#include "rig/setup/PVSetupHost.h"
#include "service/client/PVDaemonLauncher.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;

constexpr std::string_view usage =
    R"(Usage: portavo-setup --root DIR --short-name NAME --full-name NAME [--volume PATH]...
                     [--installed]

Shows the migration assistant as first-start setup does, for the person whom setup knows by the
two names, on the DralOS system root in DIR. It needs root.

  --root DIR          the system root that is "this computer"
  --short-name NAME   the account name that setup chose for the person
  --full-name NAME    their full name
  --volume PATH       a folder, an image file or a block device that is plugged in; it may be
                      given more than once
  --installed         first leaves the user that the installer leaves, with the password read
                      from the standard input; the person's account is made with that password
  --help              shows this text

Prints the setup pane that the person went on to, and exits 0 then.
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
    const auto root = PVAssistantWindowHost::openRoot("portavo-setup", options->root);
    if (!root)
        return EXIT_FAILURE;
    if (options->installed) {
        std::string password;
        std::getline(std::cin, password);
        if (const auto made = directory::installerUser::create(password); !made) {
            fmt::print(stderr, "portavo-setup: {}\n", made.error().message());
            return EXIT_FAILURE;
        }
    }
    if (const auto written = PVSetupHost::writeSetupAdministrator(options->administrator);
        !written) {
        fmt::print(stderr, "portavo-setup: {}\n", written.error().message());
        return EXIT_FAILURE;
    }
    PVDaemonLauncher launcher({.root = options->root, .volumes = options->volumes});
    if (const auto ready = launcher.ensureDaemon(); !ready) {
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
        host = PVSetupHost::create();
        host->window()->show();
        host->startAssistant();
    });
    if (!host->leftFor())
        return EXIT_FAILURE;
    fmt::print("{}\n", *host->leftFor());
    return EXIT_SUCCESS;
}
