// Knocks at the daemon's services the way a client does, and says which let it in:
//
//     portavo-knock --root DIR [--submit] SERVICE...
//
// SERVICE is the last part of a service's name, such as "Progress". Each is asked a question of
// the common protocol; a service that answers has accepted the connection. With --submit, each
// service that accepted is also handed an empty migration request.

#include "platform/base/Format.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/clients/QuietListeners.h"
#include "service/protocol/PortavoDaemonProtocol.h"

#include <cstdlib>
#include <span>
#include <string_view>

using namespace portavo;

namespace {

constexpr std::string_view servicePrefix = "com.quinvo.korlane.portavod.";

bool knock(std::string_view service, bool submits) {
    const std::string name = fmt::format("{}{}", servicePrefix, service);
    const auto connection = ipc::Connection::createPrivileged(name);
    // An event that came before the answer would otherwise hang up, and read as a refusal.
    exportQuietListener(*connection, name);
    connection->resume();
    const ipc::Proxy<PortavoDaemonProtocol> daemon(connection);
    if (!daemon.call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(PVSystemID()))
        return false;
    if (submits) {
        daemon.send<&PortavoDaemonProtocol::submitMigrationRequest>(Dictionary());
        // Calls are handled in order, so once this is answered the submission has been too.
        std::ignore =
            daemon.call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(PVSystemID());
    }
    return true;
}

} // namespace

int main(int count, char** arguments) {
    std::span<char*> given(arguments, count);
    if (given.size() < 4 || std::string_view(given[1]) != "--root") {
        fmt::print(stderr, "usage: portavo-knock --root DIR [--submit] SERVICE...\n");
        return 2;
    }
    const auto root = SystemRoot::open(HostPath(given[2]));
    if (!root) {
        fmt::print(stderr, "portavo-knock: {}\n", root.error().message());
        return EXIT_FAILURE;
    }
    given = given.subspan(3);
    const bool submits = std::string_view(given.front()) == "--submit";
    if (submits)
        given = given.subspan(1);
    for (const char* service : given)
        fmt::print("{} {}\n", service, knock(service, submits) ? "accepted" : "refused");
    return EXIT_SUCCESS;
}
