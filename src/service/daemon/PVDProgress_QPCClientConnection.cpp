#include "service/daemon/PVDProgress_QPCClientConnection.h"

#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "sources/network/PVWirelessController.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

using Events = MigrationProgressEventsListener;

const std::shared_ptr<PVMigrateEngine>& engine() {
    return PVManager::sharedManager().engine();
}

/// The current request's source, if it is another computer on the network.
std::shared_ptr<PVSystem_Daemon_Network>
networkSource(const std::shared_ptr<PVMigrationRequest>& request) {
    return request ? std::dynamic_pointer_cast<PVSystem_Daemon_Network>(request->sourceSystem.get())
                   : nullptr;
}

} // namespace

std::shared_ptr<PVDProgress_QPCClientConnection> PVDProgress_QPCClientConnection::create() {
    return std::shared_ptr<PVDProgress_QPCClientConnection>(new PVDProgress_QPCClientConnection());
}

void PVDProgress_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDProgressProtocol>(connection, this);
}

void PVDProgress_QPCClientConnection::start() {
    const auto self = std::static_pointer_cast<PVDProgress_QPCClientConnection>(shared_from_this());
    // The fan-out replays what it has cached to the new listener at once.
    engine()->addDelegate(std::static_pointer_cast<MigrationProgressEventsListener>(self));
    m_engineStateObservation =
        engine()->observeState([weak = std::weak_ptr(self)](const PVEngineState&) {
            if (const auto alive = weak.lock())
                alive->events().send<&Events::engineStateChanged>(engine()->state());
        });
}

void PVDProgress_QPCClientConnection::invalidate() {
    // Nobody would hear the forwards, and each connection would stay in the fan-out for good.
    engine()->removeDelegate(std::static_pointer_cast<MigrationProgressEventsListener>(
        std::static_pointer_cast<PVDProgress_QPCClientConnection>(shared_from_this())));
    m_engineStateObservation.end();
    PVDQPCClientConnection::invalidate();
}

// The client's calls

void PVDProgress_QPCClientConnection::getCurrentSystemAttributes(
    ipc::Reply<std::optional<std::string>, std::optional<Icon>> reply) {
    const auto current = engine()->getCurrentSystemFromScanner();
    if (!current)
        return reply(std::nullopt, std::nullopt);
    reply(current->systemName(), current->displayIcon());
}

void PVDProgress_QPCClientConnection::sourceSystemForCurrentMigration(
    ipc::Reply<PVSystemID, std::uint64_t> reply) {
    const auto request = PVManager::currentRequest();
    const auto source = request ? request->sourceSystem.get() : nullptr;
    if (!source)
        return reply(std::nullopt, 0);
    reply(source->primaryIdentifier(),
          PVSystem_Daemon::requiredScannerState(source->systemClass()));
}

void PVDProgress_QPCClientConnection::currentMigrationState(
    ipc::Reply<PVRequestType, PVEngineState, PVRequestState> reply) {
    const auto request = PVManager::currentRequest();
    reply(request ? request->type.get() : PVRequestType{0}, engine()->state(),
          request ? request->state.get() : PVRequestState{0});
}

void PVDProgress_QPCClientConnection::copiedUsers(ipc::Reply<bool> reply) {
    const auto request = PVManager::currentRequest();
    reply(request && request->copiesUsers.get());
}

void PVDProgress_QPCClientConnection::currentIncompatibleApps(ipc::Reply<Array> reply) {
    const auto request = PVManager::currentRequest();
    reply(request ? request->incompatibleApps.get().value_or(Array()) : Array());
}

void PVDProgress_QPCClientConnection::cleanupAnyZombieBackloreDirectories() {
    PVManager::cleanupAnyZombieBackloreDirectories();
}

void PVDProgress_QPCClientConnection::verifyAndCreateIAUserWithPassword(
    const std::string& password, ipc::Reply<std::optional<Error>> reply) {
    const auto created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword(password);
    reply(created ? std::nullopt : std::optional(created.error()));
}

void PVDProgress_QPCClientConnection::getAllEstablishedConnections(
    ipc::Reply<std::optional<PVEstablishedConnections>> reply) {
    if (!reply)
        return;
    const auto request = PVManager::currentRequest();
    if (!request) {
        PVLogging::info("getAllEstablishedConnections: ERROR: No migrationRequest");
        return reply(std::nullopt);
    }
    if (!networkSource(request)) {
        PVLogging::info("getAllEstablishedConnections: ERROR: Requesting established "
                        "connections list for non-network source");
        return reply(std::nullopt);
    }
    reply(networkSource(request)->establishedConnections());
}

void PVDProgress_QPCClientConnection::getAllPossibleConnections(
    ipc::Reply<std::optional<std::vector<PVNetworkInterfaceType>>> reply) {
    if (!reply)
        return;
    // Any other source, or none, has none.
    const auto source = networkSource(PVManager::currentRequest());
    reply(source ? std::optional(source->getAllPossibleConnections()) : std::nullopt);
}

void PVDProgress_QPCClientConnection::networkInterfacesAvailable(
    ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply) {
    if (!reply)
        return;
    const auto source = networkSource(PVManager::currentRequest());
    if (!source)
        return reply(std::nullopt, PVConnectionMethod::None);
    reply(source->connectionFamilies(), source->effectiveConnectionMethod());
}

void PVDProgress_QPCClientConnection::cancelCurrentRequest() {
    engine()->stop();
}

void PVDProgress_QPCClientConnection::acknowledgeCompletedRequest() {
    engine()->acknowledgeCompletedRequest();
}

void PVDProgress_QPCClientConnection::isEngineDoneWithRequestReplyBlock(
    ipc::Reply<bool, PVRequestState, std::optional<std::vector<Error>>> reply) {
    const auto request = PVManager::currentRequest();
    const PVRequestState state = request ? request->state.get() : PVRequestState::Unknown;
    if (state < PVRequestState::AwaitingShove)
        return reply(false, state, std::nullopt);
    reply(true, state, PVManager::sharedManager().filteredErrorsAndWarningsFromRequest());
}

void PVDProgress_QPCClientConnection::userDeclinedSoftAP() {
    PVWirelessController::sharedController().stopWirelessNetworkSwitch();
}

// The engine's events, forwarded

void PVDProgress_QPCClientConnection::engineStartedWithRequestUUID(const std::string& uuid,
                                                                   PVRequestType migrationType) {
    events().send<&Events::engineStartedWithRequestUUID>(uuid, migrationType);
}

void PVDProgress_QPCClientConnection::engineProcessingText(const PVProcessingText& text) {
    events().send<&Events::engineProcessingText>(text);
}

void PVDProgress_QPCClientConnection::enginePercentDone(std::optional<double> percent) {
    events().send<&Events::enginePercentDone>(percent);
}

void PVDProgress_QPCClientConnection::engineMinutesRemaining(double minutes,
                                                             std::optional<double> rate) {
    events().send<&Events::engineMinutesRemaining>(minutes, rate);
}

void PVDProgress_QPCClientConnection::engineProgressUpdate(const PVEngineProgressStatus& status) {
    events().send<&Events::engineProgressUpdate>(status);
}

void PVDProgress_QPCClientConnection::migrationRequestCompletedState(
    PVRequestState completed, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    events().send<&Events::migrationRequestCompletedState>(completed, advancingTo,
                                                           errorsAndWarnings);
}

void PVDProgress_QPCClientConnection::engineStatus(const std::string& key,
                                                   const std::vector<std::string>& arguments) {
    events().send<&Events::engineStatus>(key, arguments);
}

void PVDProgress_QPCClientConnection::engineWillBecomeNonCancellable() {
    events().send<&Events::engineWillBecomeNonCancellable>();
}

void PVDProgress_QPCClientConnection::engineDidBecomeCancellable() {
    events().send<&Events::engineDidBecomeCancellable>();
}

void PVDProgress_QPCClientConnection::sourceDralInterfaceTypeChanged(
    const std::string& name, PVConnectionMethod type, PVConnectionFamilyIconType icon) {
    events().send<&Events::sourceDralInterfaceTypeChanged>(name, type, icon);
}

void PVDProgress_QPCClientConnection::wirelessAccessPointCreated(const std::string& name,
                                                                 const std::string& password) {
    events().send<&Events::wirelessAccessPointCreated>(name, password);
}

void PVDProgress_QPCClientConnection::wirelessAccessPointDestroyed() {
    events().send<&Events::wirelessAccessPointDestroyed>();
}

void PVDProgress_QPCClientConnection::associatedWithWirelessNetwork(bool associated) {
    events().send<&Events::associatedWithWirelessNetwork>(associated);
}

void PVDProgress_QPCClientConnection::attemptingWirelessNetworkSwitch(bool attempting,
                                                                      bool manual) {
    events().send<&Events::attemptingWirelessNetworkSwitch>(attempting, manual);
}

} // namespace portavo
