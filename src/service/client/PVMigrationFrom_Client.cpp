#include "service/client/PVMigrationFrom_Client.h"

#include "platform/base/queues/Semaphore.h"
#include "service/protocol/PVDMigrateFromProtocol.h"

namespace portavo {
namespace {

const Path& thisComputer() {
    static const Path root = Path("/").asFolder();
    return root;
}

} // namespace

std::shared_ptr<PVMigrationFrom_Client> PVMigrationFrom_Client::create() {
    std::shared_ptr<PVMigrationFrom_Client> client(new PVMigrationFrom_Client());
    client->connectToDaemon();
    return client;
}

PVMigrationFrom_Client::~PVMigrationFrom_Client() {
    if (m_daemonConnection)
        m_daemonConnection->invalidate();
}

void PVMigrationFrom_Client::connectToDaemon() {
    m_daemonConnection = ipc::Connection::createPrivileged(PVDMigrateFromProtocol::serviceName);
    m_daemonConnection->setWeakExportedObject<MigrationPairingEventsListener>(weak_from_this());
    m_daemonConnection->resume();
    // The proxy outlives nothing that it reports to: the flag is a member of the client.
    m_daemonProxy = ipc::Proxy<PVDMigrateFromProtocol>(m_daemonConnection,
                                                       [weak = weak_from_this()](const Error&) {
                                                           if (auto client = weak.lock())
                                                               client->daemonCrashed.set(true);
                                                       });
    m_daemonConnection->setInvalidationHandler([weak = weak_from_this()] {
        if (auto client = weak.lock(); client && !client->daemonCrashed.get())
            client->daemonCrashed.set(true);
    });
}

bool PVMigrationFrom_Client::canGenerateValidTXTRecord() const {
    // A failed connection answers false: nothing can be advertised without the daemon.
    return m_daemonProxy
        .call<&PVDMigrateFromProtocol::canGenerateValidTXTRecordForSourcePath>(thisComputer())
        .value_or(false);
}

void PVMigrationFrom_Client::startServingRemoteDralsWithSecretPassword(
    const std::optional<std::string>& password) {
    startServingRemoteDralsUsingSourcePath(thisComputer(), password);
}

void PVMigrationFrom_Client::startServingRemoteDralsUsingSourcePath(
    const Path& sourcePath, const std::optional<std::string>& password) {
    if (password)
        usingSharedSecretPassword.set(true);
    // The answer is applied on the connection's queue, so that observers hear of the serving
    // before any passcode that the daemon sends after it.
    const Semaphore answered;
    const auto apply = [this, answered](const std::optional<PVServerStart>& start) {
        // No answer, for whatever reason, is not serving, with no reason to give.
        serving.set(start && start->result());
        unableToStartServerReason.set(start ? static_cast<std::uint64_t>(start->reason) : 0);
        answered.signal();
    };
    const ipc::Proxy<PVDMigrateFromProtocol> proxy(m_daemonConnection, [this, apply](const Error&) {
        daemonCrashed.set(true);
        apply(std::nullopt);
    });
    proxy.send<&PVDMigrateFromProtocol::startServingRemoteDralsUsingSourcePath>(
        sourcePath, password, ipc::Reply<std::optional<PVServerStart>>(apply));
    answered.wait();
}

void PVMigrationFrom_Client::stopServingRemoteDrals() const {
    m_daemonProxy.send<&PVDMigrateFromProtocol::stopServingRemoteDrals>();
}

void PVMigrationFrom_Client::acceptTrustedPassCode() const {
    m_daemonProxy.send<&PVDMigrateFromProtocol::acceptTrustedPassCode>();
}

void PVMigrationFrom_Client::rejectTrustedPassCode() const {
    m_daemonProxy.send<&PVDMigrateFromProtocol::rejectTrustedPassCode>();
}

void PVMigrationFrom_Client::receiveUpdatedPasscode(std::optional<std::uint64_t> code) {
    passcode.set(code);
}

void PVMigrationFrom_Client::pairingCompleted() {
    paired.set(true);
}

} // namespace portavo
