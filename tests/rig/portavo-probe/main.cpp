// Asks one question of one of the daemon's services, as whichever user runs it, and says whether
// the service answered. Tests run it under other user ids and without the client entitlement.

#include "platform/base/Format.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/clients/QuietListeners.h"
#include "service/protocol/PVDDebugProtocol.h"
#include "service/protocol/PVDMigrateFromProtocol.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "service/protocol/PVDProgressProtocol.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

#include <cstdio>
#include <map>

using namespace portavo;

namespace {

constexpr std::string_view usage = R"(Usage: portavo-probe --root DIR SERVICE

Connects to the daemon's SERVICE (SelectSource, Customize, Progress, RDUtils, Debug or
MigrateFrom) and asks it one question. Exits 0 and prints the answer if the service answered,
3 if it refused the connection, 2 for wrong usage. RDUtils is asked to clear the caller's
migrated mark, and the answer is whether the account is still marked.
)";

constexpr int refused = 3;

template <typename Protocol, auto Member, typename... Arguments>
int ask(const std::shared_ptr<ipc::Connection>& connection, Arguments&&... arguments) {
    const auto answer = ipc::Proxy<Protocol>(connection)
                            .template call<Member>(std::forward<Arguments>(arguments)...);
    if (!answer) {
        fmt::print("refused: {}\n", answer.error().description());
        return refused;
    }
    fmt::print("answered\n");
    return 0;
}

int askOfService(std::string_view service) {
    const std::map<std::string_view, std::string_view> names{
        {"SelectSource", PVDPScannerProtocol::serviceName},
        {"Customize", PVDPCustomizeProtocol::serviceName},
        {"Progress", PVDProgressProtocol::serviceName},
        {"RDUtils", PVDUtilitiesProtocol::serviceName},
        {"Debug", PVDDebugProtocol::serviceName},
        {"MigrateFrom", PVDMigrateFromProtocol::serviceName}};
    const auto found = names.find(service);
    if (found == names.end()) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const auto connection = ipc::Connection::createPrivileged(found->second);
    exportQuietListener(*connection, found->second);
    connection->resume();
    if (service == "Debug")
        return ask<PVDDebugProtocol, &PVDDebugProtocol::interfacesAvailable>(connection);
    if (service == "RDUtils") {
        const auto marked =
            ipc::Proxy<PVDUtilitiesProtocol>(connection)
                .call<&PVDUtilitiesProtocol::unmarkRDRecordAfterMigrationWithReply>();
        if (!marked) {
            fmt::print("refused: {}\n", marked.error().description());
            return refused;
        }
        fmt::print("answered: {}\n", *marked ? "still marked" : "not marked");
        return 0;
    }
    if (service == "SelectSource")
        return ask<PVDPScannerProtocol, &PVDPScannerProtocol::actualScannerState>(connection);
    return ask<PortavoDaemonProtocol, &PortavoDaemonProtocol::migrationServerVersionForSystem>(
        connection, PVSystemID());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 3 || arguments[0] != "--root") {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const auto root = SystemRoot::open(HostPath(arguments[1]));
    if (!root) {
        fmt::print(stderr, "portavo-probe: {}\n", root.error().message());
        return 1;
    }
    return askOfService(arguments[2]);
}
