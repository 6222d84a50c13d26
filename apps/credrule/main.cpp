// Sets a password policy on one account:
//
//     credrule -u NAME -setpolicy POLICY=VALUE [-n NODE_FOLDER]
//
// The account is in the directory node at that folder of the host, or else in the node of the
// system root that PORTAVO_ROOT names.

#include "platform/base/Format.h"
#include "platform/directory/Node.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/root/SystemRoot.h"

#include <cstdio>
#include <cstdlib>
#include <span>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;

struct Command {
    std::string user;
    std::string policy;
    std::optional<HostPath> nodeFolder;
};

std::optional<Command> parse(std::span<char*> arguments) {
    Command command;
    for (; arguments.size() >= 2; arguments = arguments.subspan(2)) {
        const std::string_view option = arguments[0];
        if (option == "-u")
            command.user = arguments[1];
        else if (option == "-setpolicy")
            command.policy = arguments[1];
        else if (option == "-n")
            command.nodeFolder = HostPath(arguments[1]);
        else
            return std::nullopt;
    }
    if (!arguments.empty() || command.user.empty() || command.policy.empty())
        return std::nullopt;
    return command;
}

Result<void> setPolicy(const Command& command, const Path& nodeFolder) {
    const auto session = TRY(directory::Session::open(nodeFolder));
    const auto node = TRY(directory::Node::open(session));
    return TRY(node->record(directory::type::users, command.user))
        .setPasswordPolicy(command.policy);
}

Result<void> run(const Command& command) {
    if (command.nodeFolder) {
        const auto anchor = TRY(files::Anchor::create(directory::nodeFolder, *command.nodeFolder));
        return setPolicy(command, anchor.path());
    }
    const auto rootFolder = environment::get("PORTAVO_ROOT");
    if (!rootFolder)
        return fail(PlatformError::Failed,
                    "Neither -n nor PORTAVO_ROOT says where the account is.");
    const SystemRoot root = TRY(SystemRoot::open(HostPath(*rootFolder)));
    return setPolicy(command, directory::nodeFolder);
}

} // namespace

int main(int count, char** arguments) {
    const auto command = parse(std::span(arguments, count).subspan(1));
    if (!command) {
        fmt::print(stderr, "usage: credrule -u NAME -setpolicy POLICY=VALUE [-n NODE_FOLDER]\n");
        return usageStatus;
    }
    if (const auto result = run(*command); !result) {
        fmt::print(stderr, "credrule: {}\n", result.error().message());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
