#include "service/client/MigrationHelper_Client.h"

#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Text.h"
#include "platform/directory/AccountAdministration.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/processes/Process.h"
#include "service/protocol/MigrationHelperProtocol.h"
#include "sources/local/PVDiskEncryptionHelper.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/steps/PVWindowsUserDataImporter.h"

namespace portavo {

namespace {

/// The helper as this computer's tool; the installation has its own copy.
constexpr char helperTool[] = "/usr/libexec/migrationhelper";
/// What the helper prints once it listens.
constexpr std::string_view readyLine = "listening";
/// An upper bound; a helper that starts answers at once.
constexpr Seconds helperStartLimit = 30s;
constexpr std::uint32_t staffGroup = 20;

using Proxy = ipc::Proxy<MigrationHelperProtocol>;

Proxy proxyOf(const std::shared_ptr<ipc::Connection>& connection) {
    return Proxy(connection, [](const Error& error) {
        PVLogging::warning("Error occurred with the migration helper proxy: {}", error);
    });
}

class HelperEncryption final : public PVDiskEncryptionHelper {
public:
    Result<void> encryptDisk(std::uint32_t uid, const std::string& tracingUUID,
                             const Request& request) override {
        std::optional<Error> error;
        if (MigrationHelper_Client(uid, tracingUUID)
                .encryptDiskWithSkyvaleUser(request.skyvaleUser, request.skyvalePassword,
                                            request.localUser, request.localPassword, request.bag,
                                            &error))
            return {};
        if (error)
            return std::unexpected(*std::move(error));
        return fail(PlatformError::Failed,
                    fmt::format("The migration helper of user {} did not answer", uid));
    }
};

class HelperImporter final : public PVWindowsUserDataImporter {
public:
    std::vector<Error> importData(std::uint32_t uid, const std::string& tracingUUID,
                                  const PVUserEntry::ImportParameters& parameters,
                                  const PVWindowsDralPathMapper& pathMap) override {
        return MigrationHelper_Client(uid, tracingUUID).doImportWithParameters(parameters, pathMap);
    }
};

files::Owner ownerOfUser(std::uint32_t uid) {
    for (const LocalUser& user : AccountAdministration::shared()->localUsers()) {
        if (user.uid == uid)
            return {uid, user.gid};
    }
    return {uid, staffGroup};
}

} // namespace

std::shared_ptr<PVDiskEncryptionHelper> PVDiskEncryptionHelper::createDefault() {
    return std::make_shared<HelperEncryption>();
}

std::shared_ptr<PVWindowsUserDataImporter> PVWindowsUserDataImporter::createDefault() {
    return std::make_shared<HelperImporter>();
}

MigrationHelper_Client::MigrationHelper_Client(std::uint32_t uid, std::string tracingUUID)
    : m_uid(uid), m_tracingUUID(std::move(tracingUUID)) {
    connectToHelper();
    proxyOf(m_helperConnection)
        .send<&MigrationHelperProtocol::setMigrationRequestUUID>(m_tracingUUID);
}

MigrationHelper_Client::~MigrationHelper_Client() {
    if (m_helperConnection)
        m_helperConnection->invalidate();
    // The helper ends with its connection; waiting for that keeps its log lines in order.
    if (m_helper && !m_helper->waitFor(5s))
        PVLogging::warning("The migration helper for {} did not end by itself", m_uid);
}

void MigrationHelper_Client::connectToHelper() {
    auto connect = [this] {
        m_helperConnection =
            ipc::Connection::createForUser(MigrationHelperProtocol::serviceName, m_uid);
        m_helperConnection->resume();
    };
    connect();
    // No instance of this user's answers: start one as that user.
    if (!m_helperConnection->isValid() && startHelper())
        connect();
    m_helperConnection->setInterruptionHandler(
        [] { PVLogging::warning("Connection to migration helper was interrupted!"); });
    m_helperConnection->setInvalidationHandler(
        [] { PVLogging::warning("Connection to migration helper was invalidated!"); });
}

bool MigrationHelper_Client::startHelper() {
    const files::Owner owner = ownerOfUser(m_uid);
    if (auto prepared = ipc::Listener::prepareForUser(owner); !prepared) {
        PVLogging::warning("The migration helper for {} cannot be started: {}", m_uid,
                           prepared.error());
        return false;
    }
    auto launch = Process::tool(Path(helperTool));
    if (!launch) {
        PVLogging::warning("The migration helper for {} cannot be started: {}", m_uid,
                           launch.error());
        return false;
    }
    const auto ready = std::make_shared<Event>();
    launch->runAs = owner;
    launch->onOutput = [ready, buffer = std::string()](std::string_view bytes) mutable {
        buffer += bytes;
        if (buffer.contains(readyLine))
            ready->set();
    };
    launch->onErrorOutput = [](std::string_view bytes) {
        PVLogging::info("migrationhelper: {}", text::trimmed(bytes));
    };
    auto started = Process::start(std::move(*launch));
    if (!started) {
        PVLogging::warning("The migration helper for {} cannot be started: {}", m_uid,
                           started.error());
        return false;
    }
    m_helper = std::make_unique<Process>(std::move(*started));
    // Woken by the helper's word; the checks in between only notice a helper that died.
    const auto deadline = Clock::now() + helperStartLimit;
    while (!ready->waitFor(50ms)) {
        if (!m_helper->isRunning() || Clock::now() > deadline) {
            PVLogging::warning("The migration helper for {} did not start", m_uid);
            return false;
        }
    }
    return true;
}

std::vector<Error>
MigrationHelper_Client::doImportWithParameters(const PVUserEntry::ImportParameters& parameters,
                                               const PVWindowsDralPathMapper& pathMap) {
    std::vector<Error> errors;
    const auto answer = proxyOf(m_helperConnection)
                            .call<&MigrationHelperProtocol::doImportWithParameters>(
                                parameters.toValue(), pathMap.toValue());
    if (!answer) {
        errors.push_back(answer.error());
        return errors;
    }
    // The success flag is not passed on: the errors say how the import went.
    return std::get<1>(*answer);
}

bool MigrationHelper_Client::encryptDiskWithSkyvaleUser(const std::string& skyvaleUser,
                                                        const std::string& skyvalePassword,
                                                        const std::string& localUser,
                                                        const std::string& localPassword,
                                                        const Dictionary& bag,
                                                        std::optional<Error>* error) {
    const auto answer = proxyOf(m_helperConnection)
                            .call<&MigrationHelperProtocol::encryptDiskWithSkyvaleUser>(
                                skyvaleUser, skyvalePassword, localUser, localPassword, bag);
    if (!answer)
        return false;
    const auto& [succeeded, reason] = *answer;
    if (error)
        *error = succeeded ? std::nullopt : reason;
    return succeeded;
}

} // namespace portavo
