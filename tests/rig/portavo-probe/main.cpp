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

constexpr std::string_view usage = R"(Usage: portavo-probe --root DIR SERVICE [--each [SYSTEM]]

Connects to the daemon's SERVICE (SelectSource, Customize, Progress, RDUtils, Debug or
MigrateFrom) and asks it one question. Exits 0 and prints the answer if the service answered,
3 if it refused the connection, 2 for wrong usage. RDUtils is asked to clear the caller's
migrated mark, and the answer is whether the account is still marked.

With --each, SelectSource, Progress and RDUtils are sent every operation that they offer, in
turn, naming the system of the primary identifier SYSTEM where one is asked for, and a line
"OPERATION: ANSWER" is printed for each; "sent" where the operation has no answer, once the
service has handled it. Exits 1 if an answer was lost.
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

std::string shown(bool value) {
    return value ? "true" : "false";
}
std::string shown(const std::optional<Error>& error) {
    return error ? "error" : "none";
}
std::string shown(const PVSystemID& system) {
    return system ? system->description() : "none";
}

/// Prints each operation's answer, or that it has been handled, as the usage says.
class EachOperation {
public:
    EachOperation(std::shared_ptr<ipc::Connection> connection, PVSystemID system)
        : m_connection(std::move(connection)), m_system(std::move(system)) {}

    int run(std::string_view service) {
        common();
        if (service == "SelectSource")
            selectSource();
        else if (service == "Progress")
            progress();
        else if (service == "RDUtils")
            utilities();
        return m_lost ? 1 : 0;
    }

private:
    template <typename Protocol = PortavoDaemonProtocol>
    ipc::Proxy<Protocol> proxy() const {
        return ipc::Proxy<Protocol>(m_connection);
    }

    template <typename Answer, typename Show>
    void print(std::string_view operation, const Result<Answer>& answer, Show show) {
        if (!answer) {
            m_lost = true;
            fmt::print("{}: lost: {}\n", operation, answer.error().description());
            return;
        }
        fmt::print("{}: {}\n", operation, show(*answer));
    }

    /// The calls of one connection are handled in turn, so an answer to the next question means
    /// that the one before has been handled.
    void handled(std::string_view operation) {
        print(operation,
              proxy().call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(PVSystemID()),
              [](const auto&) { return std::string("sent"); });
    }

    void common() {
        proxy().send<&PortavoDaemonProtocol::requestScannerState>(std::uint64_t{0x1});
        handled("requestScannerState");
        proxy().send<&PortavoDaemonProtocol::submitMigrationRequest>(Dictionary{{"type", 2}});
        handled("submitMigrationRequest");
        print("allUsersForSystem",
              proxy().call<&PortavoDaemonProtocol::allUsersForSystem>(m_system),
              [](const auto& users) { return fmt::format("{} users", users.size()); });
        print("validatePassword",
              proxy().call<&PortavoDaemonProtocol::validatePassword>("guess", "root", m_system),
              [](const auto& answer) {
                  return shown(std::get<0>(answer)) + " " + shown(std::get<1>(answer));
              });
        print("validateFDEPassword",
              proxy().call<&PortavoDaemonProtocol::validateFDEPassword>("guess", m_system),
              [](bool valid) { return shown(valid); });
        print("allGroupsForSystem",
              proxy().call<&PortavoDaemonProtocol::allGroupsForSystem>(m_system),
              [](const auto& groups) { return fmt::format("{} groups", groups.size()); });
        print("migrationServerTypeForSystem",
              proxy().call<&PortavoDaemonProtocol::migrationServerTypeForSystem>(m_system),
              [](auto type) { return fmt::format("{}", std::to_underlying(type)); });
        print("migrationServerVersionForSystem",
              proxy().call<&PortavoDaemonProtocol::migrationServerVersionForSystem>(m_system),
              [](const auto& version) { return version.value_or("none"); });
    }

    void selectSource() {
        using Scanner = PVDPScannerProtocol;
        const auto scanner = proxy<Scanner>();
        scanner.send<&Scanner::addNonChimewellRemoteShare>(Url("smb://10.9.9.9/Borrowed"));
        handled("addNonChimewellRemoteShare");
        scanner.send<&Scanner::mount>(m_system);
        handled("mount");
        scanner.send<&Scanner::mountWithPassword>(m_system, std::string("guess"));
        handled("mountWithPassword");
        scanner.send<&Scanner::unmount>(m_system);
        handled("unmount");
        print("actualScannerState", scanner.call<&Scanner::actualScannerState>(),
              [](std::uint64_t state) { return fmt::format("0x{:x}", state); });
        print("primaryIDForNewSystemCreatedWithMountPoint",
              scanner.call<&Scanner::primaryIDForNewSystemCreatedWithMountPoint>(
                  Path("/Volumes/Old Disk/"), std::optional<std::string>(), std::optional<Url>(),
                  Path("/Volumes/Old Disk/")),
              [](const PVSystemID& system) { return shown(system); });
        scanner.send<&Scanner::setFinalSelectionForSystemWithPrimaryIdentifier>(m_system);
        handled("setFinalSelectionForSystemWithPrimaryIdentifier");
    }

    void progress() {
        using Progress = PVDProgressProtocol;
        const auto progress = proxy<Progress>();
        print("getCurrentSystemAttributes", progress.call<&Progress::getCurrentSystemAttributes>(),
              [](const auto& answer) { return std::get<0>(answer).value_or("none"); });
        print("sourceSystemForCurrentMigration",
              progress.call<&Progress::sourceSystemForCurrentMigration>(),
              [](const auto& answer) { return shown(std::get<0>(answer)); });
        print("currentMigrationState", progress.call<&Progress::currentMigrationState>(),
              [](const auto& answer) {
                  return fmt::format("{} {} {}", std::to_underlying(std::get<0>(answer)),
                                     std::to_underlying(std::get<1>(answer)),
                                     std::to_underlying(std::get<2>(answer)));
              });
        print("copiedUsers", progress.call<&Progress::copiedUsers>(),
              [](bool copied) { return shown(copied); });
        print("currentIncompatibleApps", progress.call<&Progress::currentIncompatibleApps>(),
              [](const Array& apps) { return fmt::format("{} apps", apps.size()); });
        progress.send<&Progress::cleanupAnyZombieBackloreDirectories>();
        handled("cleanupAnyZombieBackloreDirectories");
        print("verifyAndCreateIAUserWithPassword",
              progress.call<&Progress::verifyAndCreateIAUserWithPassword>(std::string("guess")),
              [](const std::optional<Error>& error) { return shown(error); });
        print("getAllEstablishedConnections",
              progress.call<&Progress::getAllEstablishedConnections>(),
              [](const auto& connections) { return connections ? "some" : "none"; });
        print("getAllPossibleConnections", progress.call<&Progress::getAllPossibleConnections>(),
              [](const auto& connections) { return connections ? "some" : "none"; });
        print("networkInterfacesAvailable", progress.call<&Progress::networkInterfacesAvailable>(),
              [](const auto& answer) { return std::get<0>(answer) ? "some" : "none"; });
        progress.send<&Progress::cancelCurrentRequest>();
        handled("cancelCurrentRequest");
        progress.send<&Progress::acknowledgeCompletedRequest>();
        handled("acknowledgeCompletedRequest");
        print("isEngineDoneWithRequestReplyBlock",
              progress.call<&Progress::isEngineDoneWithRequestReplyBlock>(),
              [](const auto& answer) { return shown(std::get<0>(answer)); });
        progress.send<&Progress::userDeclinedSoftAP>();
        handled("userDeclinedSoftAP");
    }

    void utilities() {
        using Utilities = PVDUtilitiesProtocol;
        const auto utilities = proxy<Utilities>();
        print("unmarkRDRecordAfterMigrationWithReply",
              utilities.call<&Utilities::unmarkRDRecordAfterMigrationWithReply>(),
              [](bool marked) { return marked ? "still marked" : "not marked"; });
        print("unlockVolumeKeybagForUID",
              utilities.call<&Utilities::unlockVolumeKeybagForUID>(0u, Data{"borrowed"}),
              [](std::int32_t status) { return fmt::format("{}", status); });
        print("lockVolumeKeybagForUID", utilities.call<&Utilities::lockVolumeKeybagForUID>(0u),
              [](std::int32_t status) { return fmt::format("{}", status); });
        print("enrollIntoBetaProgram",
              utilities.call<&Utilities::enrollIntoBetaProgram>(std::int64_t{1}),
              [](bool enrolled) { return shown(enrolled); });
        print("prepareToShove", utilities.call<&Utilities::prepareToShove>(),
              [](bool prepared) { return shown(prepared); });
        print("removePreviousSystemFolderWithAuthorization",
              utilities.call<&Utilities::removePreviousSystemFolderWithAuthorization>(
                  Data{std::string(32, 'a')}),
              [](bool removed) { return shown(removed); });
        print("obtainTotalSizeOfOtherUsersOnSystem",
              utilities.call<&Utilities::obtainTotalSizeOfOtherUsersOnSystem>(
                  false, std::vector<std::string>{"nora"}),
              [](const auto& answer) { return shown(std::get<1>(answer)); });
    }

    std::shared_ptr<ipc::Connection> m_connection;
    PVSystemID m_system;
    bool m_lost = false;
};

int askOfService(std::string_view service, const std::optional<PVSystemID>& each) {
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
    if (each) {
        if (service != "SelectSource" && service != "Progress" && service != "RDUtils") {
            fmt::print(stderr, "{}", usage);
            return 2;
        }
        return EachOperation(connection, *each).run(service);
    }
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
    const bool isEach = arguments.size() >= 4 && arguments[3] == "--each";
    if (arguments.size() < 3 || arguments[0] != "--root" || arguments.size() > (isEach ? 5U : 3U)) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    std::optional<PVSystemID> each;
    if (isEach)
        each = arguments.size() == 5 ? PVSystemID(arguments[4]) : PVSystemID();
    const auto root = SystemRoot::open(HostPath(arguments[1]));
    if (!root) {
        fmt::print(stderr, "portavo-probe: {}\n", root.error().message());
        return 1;
    }
    return askOfService(arguments[2], each);
}
