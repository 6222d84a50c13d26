// The per-user helper: what a migration must do as the user whom it concerns rather than as the
// daemon. Portavo starts one as that user, with PORTAVO_ROOT set; it offers its service to the
// superuser of that system root in the user's own folder of sockets, serves one connection and
// ends with it.
//
// This computer has no mail, contacts or calendar programs to import a PC's data into, so the
// import checks what it was given and leaves the copied data where it was put.

#include "engine/request/PVUserEntry.h"
#include "platform/base/Error.h"
#include "platform/base/Format.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "service/protocol/MigrationHelperProtocol.h"
#include "windows/PVWindowsDralPathMapper.h"

#include <cstdio>
#include <cstdlib>

using namespace portavo;

namespace {

constexpr char usage[] = "usage: migrationhelper (run by Portavo, with PORTAVO_ROOT set)\n";
constexpr std::string_view helperErrorDomain = "MigrationHelperErrorDomain";
/// How long the helper waits for the daemon to connect.
constexpr Seconds connectionLimit = 60s;

enum class HelperError {
    PathMapNotDecoded = 1,
    NotAUser = 2,
    DiskEncryptionUnavailable = 3,
    ParametersNotDecoded = 4,
};

void log(std::string_view text) {
    fmt::print(stderr, "{}\n", text);
}

class HelperService final : public MigrationHelperProtocol {
public:
    void setMigrationRequestUUID(const std::string& identifier) override {
        m_identifier = identifier;
        log(fmt::format("Helping with migration {}", identifier));
    }

    void doImportWithParameters(const Value& coded, const Value& pathMap,
                                ipc::Reply<bool, std::vector<Error>> reply) override {
        // The import is the user's own, and never root's.
        if (effectiveUserId() == 0) {
            reply(false, {Error(helperErrorDomain, HelperError::NotAUser,
                                "The import must run as the user it is for.")});
            return;
        }
        const auto parameters = PVUserEntry::ImportParameters::fromValue(coded);
        if (!parameters) {
            reply(false, {Error(helperErrorDomain, HelperError::ParametersNotDecoded,
                                "The import parameters could not be read.")});
            return;
        }
        const auto mapper = PVWindowsDralPathMapper::fromValue(pathMap);
        if (!mapper) {
            reply(false, {Error(helperErrorDomain, HelperError::PathMapNotDecoded,
                                "The path map could not be read.")});
            return;
        }
        // Only counts: the attributes hold passwords.
        std::size_t items = 0;
        for (const auto& [type, entries] : parameters->components)
            items += entries.size();
        log(fmt::format("Import for {}: {} account record(s), {} component(s) of {} type(s), "
                        "{} mapped domain(s); the data stays where it was copied",
                        m_identifier, parameters->user.size(), items, parameters->components.size(),
                        mapper->encodedDomainToPathMap().size()));
        reply(true, {});
    }

    void encryptDiskWithSkyvaleUser(const std::string&, const std::string&, const std::string&,
                                    const std::string&, const Dictionary&,
                                    ipc::Reply<bool, std::optional<Error>> reply) override {
        reply(false, Error(helperErrorDomain, HelperError::DiskEncryptionUnavailable,
                           "The disk cannot be encrypted while it is in use."));
    }

private:
    std::string m_identifier;
};

/// Lets in the superuser's one connection, and ends the helper with it.
class Doorkeeper final : public ipc::ListenerDelegate {
public:
    explicit Doorkeeper(const Event& finished) : m_finished(finished) {}

    bool shouldAcceptNewConnection(const ipc::Listener&,
                                   const std::shared_ptr<ipc::Connection>& connection) override {
        const auto peer = connection->peer();
        if (!peer || peer->effectiveUserId != 0 || m_connection)
            return false;
        m_connection = connection;
        m_connected.set();
        connection->setExportedObject<MigrationHelperProtocol>(std::make_shared<HelperService>());
        connection->setInvalidationHandler([finished = m_finished] { finished.set(); });
        connection->resume();
        return true;
    }

    const Event& connected() const { return m_connected; }

private:
    const Event& m_finished;
    const Event m_connected;
    std::shared_ptr<ipc::Connection> m_connection;
};

} // namespace

int main(int count, char** arguments) {
    if (const auto answered = installation::answerHelpOrVersion(std::span(arguments, count),
                                                                "migrationhelper", usage))
        return *answered;
    const std::optional<std::string> rootFolder = environment::get("PORTAVO_ROOT");
    if (count != 1 || !rootFolder) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    const Result<SystemRoot> root = SystemRoot::open(HostPath(*rootFolder));
    if (!root) {
        fmt::print(stderr, "migrationhelper: {}\n", root.error().message());
        return EXIT_FAILURE;
    }

    const Event finished;
    Doorkeeper doorkeeper(finished);
    const auto listener =
        ipc::Listener::createForCurrentUser(MigrationHelperProtocol::serviceName, doorkeeper);
    if (!listener) {
        fmt::print(stderr, "migrationhelper: {}\n", listener.error().message());
        return EXIT_FAILURE;
    }
    (*listener)->resume();
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    if (!doorkeeper.connected().waitFor(connectionLimit)) {
        fmt::print(stderr, "migrationhelper: nobody connected\n");
        return EXIT_FAILURE;
    }
    finished.wait();
    return EXIT_SUCCESS;
}
