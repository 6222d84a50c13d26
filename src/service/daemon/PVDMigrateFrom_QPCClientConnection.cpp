#include "service/daemon/PVDMigrateFrom_QPCClientConnection.h"

#include "engine/manager/PVManager.h"
#include "platform/base/queues/Notifications.h"
#include "service/protocol/MigrationPairingEventsListener.h"

namespace portavo {
namespace {

using Events = MigrationPairingEventsListener;

} // namespace

std::shared_ptr<PVDMigrateFrom_QPCClientConnection> PVDMigrateFrom_QPCClientConnection::create() {
    return std::shared_ptr<PVDMigrateFrom_QPCClientConnection>(
        new PVDMigrateFrom_QPCClientConnection());
}

void PVDMigrateFrom_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDMigrateFromProtocol>(connection, this);
}

void PVDMigrateFrom_QPCClientConnection::start() {
    const auto self =
        std::static_pointer_cast<PVDMigrateFrom_QPCClientConnection>(shared_from_this());
    m_trustObservation = notifications::observe(
        trustNotification, [weak = std::weak_ptr(self)](const Dictionary& userInfo) {
            const auto alive = weak.lock();
            if (!alive)
                return;
            const auto found = userInfo.find("Passcode");
            const std::optional<std::uint64_t> passcode =
                found != userInfo.end() ? found->second.asUnsigned() : std::nullopt;
            alive->m_trustedPasscode.set(passcode);
            alive->remote<Events>().send<&Events::receiveUpdatedPasscode>(passcode);
        });
    m_pairedObservation =
        notifications::observe(pairedNotification, [weak = std::weak_ptr(self)](const Dictionary&) {
            if (const auto alive = weak.lock())
                alive->remote<Events>().send<&Events::pairingCompleted>();
        });
}

void PVDMigrateFrom_QPCClientConnection::invalidate() {
    m_trustObservation.end();
    m_pairedObservation.end();
    PVDQPCClientConnection::invalidate();
}

void PVDMigrateFrom_QPCClientConnection::canGenerateValidTXTRecordForSourcePath(
    const Path& sourcePath, ipc::Reply<bool> reply) {
    const bool can = PVManager::canGenerateValidTXTRecordForSourcePath(sourcePath);
    if (reply)
        reply(can);
}

void PVDMigrateFrom_QPCClientConnection::startServingRemoteDralsUsingSourcePath(
    const Path& sourcePath, const std::optional<std::string>& secretPassword,
    ipc::Reply<std::optional<PVServerStart>> reply) {
    // The secret goes on to the server, and nowhere else.
    const PVServerStart started =
        PVManager::sharedManager().startNetworkMigrationServerUsingSourcePath(sourcePath,
                                                                              secretPassword);
    if (reply)
        reply(started);
}

void PVDMigrateFrom_QPCClientConnection::stopServingRemoteDrals() {
    PVManager::sharedManager().stopNetworkMigrationServer();
    PVManager::setTrustedPassCode(std::nullopt);
}

void PVDMigrateFrom_QPCClientConnection::acceptTrustedPassCode() {
    PVManager::setTrustedPassCode(m_trustedPasscode.get());
}

void PVDMigrateFrom_QPCClientConnection::rejectTrustedPassCode() {
    PVManager::setTrustedPassCode(std::nullopt);
    m_trustedPasscode.set(std::nullopt);
}

} // namespace portavo
