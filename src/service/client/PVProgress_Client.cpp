#include "service/client/PVProgress_Client.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Weakly.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVEstablishedConnections.h"
#include "utils/PVLogging.h"

namespace portavo {

std::shared_ptr<PVProgress_Client>
PVProgress_Client::create(std::weak_ptr<MigrationProgressEventsListener> delegate,
                          std::shared_ptr<PVMirrorScanner> scanner) {
    std::shared_ptr<PVProgress_Client> client(
        new PVProgress_Client(std::move(delegate), std::move(scanner)));
    if (client->m_scanner)
        client->m_scanner->addScannerClient(client->weak_from_this());
    client->connectToDaemon();
    return client;
}

PVProgress_Client::PVProgress_Client(std::weak_ptr<MigrationProgressEventsListener> delegate,
                                     std::shared_ptr<PVMirrorScanner> scanner)
    : m_scanner(std::move(scanner)), m_delegate(std::move(delegate)) {}

PVProgress_Client::~PVProgress_Client() {
    stopObserving();
    if (const auto connection = m_daemonConnection.get())
        connection->invalidate();
}

void PVProgress_Client::connectToDaemon() {
    const auto connection = ipc::Connection::createPrivileged(PVDProgressProtocol::serviceName);
    connection->setWeakExportedObject<MigrationProgressEventsListener>(weak_from_this());
    connection->resume();
    m_daemonConnection.set(connection);
    m_daemonProxy = ipc::Proxy<PVDProgressProtocol>(connection, [](const Error& error) {
        Log::write(LogLevel::Error, fmt::format("error: {}", error));
    });
    getCurrentSystemAttributes();
    tryToObtainSourceSystem();
}

// Queries and commands

void PVProgress_Client::currentEngineState(PVEngineState* engineState, PVRequestType* requestType,
                                           PVRequestState* requestState) const {
    const auto answer = m_daemonProxy.call<&PVDProgressProtocol::currentMigrationState>();
    if (!answer)
        return;
    const auto& [type, engine, request] = *answer;
    if (engineState)
        *engineState = engine;
    if (requestType)
        *requestType = type;
    if (requestState)
        *requestState = request;
}

bool PVProgress_Client::copiedUsers() const {
    return m_daemonProxy.call<&PVDProgressProtocol::copiedUsers>().value_or(false);
}

std::optional<PVSystemID> PVProgress_Client::sourceSystemForCurrentMigration() const {
    const auto answer = m_daemonProxy.call<&PVDProgressProtocol::sourceSystemForCurrentMigration>();
    if (!answer)
        return std::nullopt;
    return std::get<0>(*answer);
}

bool PVProgress_Client::hasIncompatibleApps() {
    const std::optional<Array> apps = currentIncompatibleApps();
    return apps && !apps->empty();
}

std::optional<Array> PVProgress_Client::currentIncompatibleApps() const {
    auto answer = m_daemonProxy.call<&PVDProgressProtocol::currentIncompatibleApps>();
    return answer ? std::optional<Array>(std::move(*answer)) : std::nullopt;
}

void PVProgress_Client::cleanupAnyZombieBackloreDirectories() const {
    m_daemonProxy.send<&PVDProgressProtocol::cleanupAnyZombieBackloreDirectories>();
}

std::optional<Error>
PVProgress_Client::verifyAndCreateIAUserWithPassword(const std::string& password) const {
    auto answer =
        m_daemonProxy.call<&PVDProgressProtocol::verifyAndCreateIAUserWithPassword>(password);
    // No answer is no account: the caller must not take the silence of a dead daemon for success.
    return answer ? *answer : std::optional<Error>(answer.error());
}

std::optional<PVEstablishedConnections> PVProgress_Client::getAllEstablishedConnections() const {
    return m_daemonProxy.call<&PVDProgressProtocol::getAllEstablishedConnections>().value_or(
        std::nullopt);
}

std::optional<std::vector<PVNetworkInterfaceType>>
PVProgress_Client::getAllPossibleConnections() const {
    return m_daemonProxy.call<&PVDProgressProtocol::getAllPossibleConnections>().value_or(
        std::nullopt);
}

void PVProgress_Client::networkInterfacesAvailable(
    std::optional<std::vector<PVConnectionMethod>>* available, PVConnectionMethod* current) const {
    auto answer = m_daemonProxy.call<&PVDProgressProtocol::networkInterfacesAvailable>();
    if (available)
        *available = answer ? std::get<0>(*answer) : std::nullopt;
    if (answer && current)
        *current = std::get<1>(*answer);
}

void PVProgress_Client::acknowledgeCompletedRequest() const {
    m_daemonProxy.send<&PVDProgressProtocol::acknowledgeCompletedRequest>();
}

bool PVProgress_Client::isEngineDoneWithRequestState(
    PVRequestState* requestState, std::optional<std::vector<Error>>* errorsAndWarnings) const {
    auto answer = m_daemonProxy.call<&PVDProgressProtocol::isEngineDoneWithRequestReplyBlock>();
    if (!answer) {
        if (requestState)
            *requestState = PVRequestState{0};
        if (errorsAndWarnings)
            *errorsAndWarnings = std::nullopt;
        return false;
    }
    auto& [done, state, list] = *answer;
    if (requestState)
        *requestState = state;
    if (errorsAndWarnings)
        *errorsAndWarnings = std::move(list);
    return done;
}

void PVProgress_Client::cancelCurrentRequest() const {
    m_daemonProxy.send<&PVDProgressProtocol::cancelCurrentRequest>();
}

void PVProgress_Client::userDeclinedSoftAP() const {
    m_daemonProxy.send<&PVDProgressProtocol::userDeclinedSoftAP>();
}

// Life

void PVProgress_Client::getCurrentSystemAttributes() {
    Queue::global().async(weakly(this, [this] {
        const auto answer = m_daemonProxy.call<&PVDProgressProtocol::getCurrentSystemAttributes>();
        if (!answer)
            return;
        const auto& [name, icon] = *answer;
        if (name)
            currentSystemName.set(name);
        if (icon)
            currentSystemDisplayIcon.set(icon);
    }));
}

void PVProgress_Client::tryToObtainSourceSystem() {
    Queue::global().async(weakly(this, [this] {
        PVLogging::info("Will try to obtain Source system");
        const auto answer =
            m_daemonProxy.call<&PVDProgressProtocol::sourceSystemForCurrentMigration>();
        if (!answer)
            return;
        const auto& [identifier, mask] = *answer;
        m_sourceSystemID.set(identifier);
        if (!identifier) {
            PVLogging::info("No Source system yet.");
            return;
        }
        m_requestedClientScannerState.set(mask | PVScanningMayMountDisks);
        if (m_scanner)
            m_scanner->addNewSystemChangesListener(weak_from_this());
        PVLogging::info("Retrieved Source system: {}", *identifier);
    }));
}

void PVProgress_Client::systemScannerAddedSystem(const std::shared_ptr<PVSystemMirror>& system) {
    const PVSystemID wanted = m_sourceSystemID.get();
    if (!system || !wanted || system->primaryIdentifier() != wanted)
        return;
    const std::shared_ptr<PVSystemMirror> previous = m_sourceSystem.get();
    if (previous && previous != system && previous->isNetworkSystem()) {
        m_sourceObservations.set({});
        m_stoppedObserving.set(true);
    }
    m_sourceSystem.set(system);
    // The two derived properties follow the source, so their observers hear of it too.
    changed.announce(Property::sourceSystem);
    changed.announce(Property::fasterInterfaceRecommendation);
    changed.announce(Property::effectiveConnectionMethod);
    if (system->isNetworkSystem()) {
        observeSource(*system);
        m_stoppedObserving.set(false);
    }
    if (m_scanner)
        m_scanner->removeSystemChangesListener(this);
}

void PVProgress_Client::observeSource(const PVSystemMirror& source) {
    std::vector<Observation> observations;
    // Each observer checks that the mirror is still the source: a replaced one may yet call.
    const auto isSource = [this, mirror = &source] { return m_sourceSystem.get().get() == mirror; };
    observations.push_back(source.connected().observe(weakly(this, [this, isSource](bool) {
        if (!isSource())
            return;
        Queue::main().async(weakly(this, [this] {
            const auto source = m_sourceSystem.get();
            if (!source || source->isAttemptingWirelessSwitch())
                return;
            const bool reconnecting = !source->connected().get();
            tellDelegate([&](auto& delegate) { delegate.reconnecting(reconnecting); });
        }));
    })));
    observations.push_back(
        source.fasterInterfaceRecommendation().observe(weakly(this, [this, isSource](auto&) {
            if (!isSource())
                return;
            changed.announce(Property::fasterInterfaceRecommendation);
            const std::string recommendation = fasterInterfaceRecommendation();
            tellDelegate([&](auto& delegate) {
                delegate.fasterInterfaceRecommendationChanged(recommendation);
            });
        })));
    observations.push_back(
        source.effectiveConnectionMethod().observe(weakly(this, [this, isSource](auto&) {
            if (!isSource())
                return;
            changed.announce(Property::effectiveConnectionMethod);
            const PVConnectionMethod method = effectiveConnectionMethod();
            tellDelegate([&](auto& delegate) { delegate.currentNetworkInterfaceChanged(method); });
        })));
    observations.push_back(
        source.allEstablishedConnections().observe(weakly(this, [this, isSource](auto&) {
            if (!isSource())
                return;
            changed.announce(Property::allEstablishedConnections);
            const auto source = m_sourceSystem.get();
            const PVEstablishedConnections connections = source->allEstablishedConnections().get();
            tellDelegate(
                [&](auto& delegate) { delegate.allEstablishedConnectionsChanged(connections); });
        })));
    m_sourceObservations.set(std::move(observations));
}

void PVProgress_Client::stopObserving() {
    const auto source = m_sourceSystem.get();
    if (m_stoppedObserving.get() || !source || !source->isNetworkSystem())
        return;
    PVLogging::info("PVProgressClient: stopping observation");
    m_sourceObservations.set({});
    m_stoppedObserving.set(true);
}

void PVProgress_Client::tearDown() {
    stopObserving();
    m_delegate.set({});
    if (const auto connection = m_daemonConnection.get())
        connection->invalidate();
    if (m_scanner)
        m_scanner->removeScannerClient(this);
}

std::string PVProgress_Client::fasterInterfaceRecommendation() const {
    const auto source = m_sourceSystem.get();
    return source && source->isNetworkSystem() ? source->fasterInterfaceRecommendation().get()
                                               : std::string();
}

PVConnectionMethod PVProgress_Client::effectiveConnectionMethod() const {
    const auto source = m_sourceSystem.get();
    return source && source->isNetworkSystem() ? source->effectiveConnectionMethod().get()
                                               : PVConnectionMethod{0};
}

// Events

void PVProgress_Client::engineProgressUpdate(const PVEngineProgressStatus& status) {
    tellDelegate([&](auto& delegate) { delegate.engineProgressUpdate(status); });
}

void PVProgress_Client::engineStateChanged(PVEngineState state) {
    if (state != PVEngineState{0} && !m_sourceSystemID.get())
        tryToObtainSourceSystem();
    tellDelegate([&](auto& delegate) { delegate.engineStateChanged(state); });
}

void PVProgress_Client::engineStartedWithRequestUUID(const std::string& uuid,
                                                     PVRequestType migrationType) {
    currentCompletion.set(std::nullopt);
    tellDelegate(
        [&](auto& delegate) { delegate.engineStartedWithRequestUUID(uuid, migrationType); });
}

void PVProgress_Client::engineProcessingText(const PVProcessingText& text) {
    tellDelegate([&](auto& delegate) { delegate.engineProcessingText(text); });
}

void PVProgress_Client::enginePercentDone(std::optional<double> percent) {
    tellDelegate([&](auto& delegate) { delegate.enginePercentDone(percent); });
}

void PVProgress_Client::engineMinutesRemaining(double minutes,
                                               std::optional<double> megabytesPerSecond) {
    tellDelegate(
        [&](auto& delegate) { delegate.engineMinutesRemaining(minutes, megabytesPerSecond); });
}

void PVProgress_Client::migrationRequestCompletedState(
    PVRequestState completed, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    currentCompletion.set(Completion{completed, advancingTo, errorsAndWarnings});
    tellDelegate([&](auto& delegate) {
        delegate.migrationRequestCompletedState(completed, advancingTo, errorsAndWarnings);
    });
}

void PVProgress_Client::engineStatus(const std::string& key,
                                     const std::vector<std::string>& arguments) {
    tellDelegate([&](auto& delegate) { delegate.engineStatus(key, arguments); });
}

void PVProgress_Client::engineWillBecomeNonCancellable() {
    tellDelegate([](auto& delegate) { delegate.engineWillBecomeNonCancellable(); });
}

void PVProgress_Client::engineDidBecomeCancellable() {
    tellDelegate([](auto& delegate) { delegate.engineDidBecomeCancellable(); });
}

void PVProgress_Client::sourceDralInterfaceTypeChanged(const std::string& name,
                                                       PVConnectionMethod type,
                                                       PVConnectionFamilyIconType icon) {
    tellDelegate(
        [&](auto& delegate) { delegate.sourceDralInterfaceTypeChanged(name, type, icon); });
}

void PVProgress_Client::engineSetToAnotherDral(bool value) {
    Queue::main().async(weakly(this, [this, value] { toAnotherDral.set(value); }));
}

void PVProgress_Client::wirelessAccessPointCreated(const std::string& name,
                                                   const std::string& password) {
    hostingWirelessAP.set(true);
    tellDelegate([&](auto& delegate) { delegate.wirelessAccessPointCreated(name, password); });
}

void PVProgress_Client::wirelessAccessPointDestroyed() {
    hostingWirelessAP.set(false);
    tellDelegate([](auto& delegate) { delegate.wirelessAccessPointDestroyed(); });
}

void PVProgress_Client::associatedWithWirelessNetwork(bool associated) {
    connectedToWirelessAP.set(associated);
}

void PVProgress_Client::attemptingWirelessNetworkSwitch(bool attempting, bool manual) {
    tellDelegate(
        [&](auto& delegate) { delegate.attemptingWirelessNetworkSwitch(attempting, manual); });
}

} // namespace portavo
