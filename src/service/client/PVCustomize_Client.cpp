#include "service/client/PVCustomize_Client.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVClientMirrorSeams.h"
#include "service/client/PVCustomizeTreeSizeEvents.h"
#include "utils/PVLogging.h"

namespace portavo {

std::shared_ptr<PVCustomize_Client>
PVCustomize_Client::create(std::shared_ptr<PVSystemMirror> system) {
    std::shared_ptr<PVCustomize_Client> client(new PVCustomize_Client(std::move(system)));
    if (client->m_customizeSystem->isNetworkSystem()) {
        client->m_connectedObservation = client->m_customizeSystem->connected().observe(
            weakly(client.get(), [client = client.get()](bool connected) {
                client->sourceConnectedChanged(connected);
            }));
    }
    client->startCustomizer();
    return client;
}

PVCustomize_Client::PVCustomize_Client(std::shared_ptr<PVSystemMirror> system)
    : m_customizeSystem(std::move(system)) {}

PVCustomize_Client::~PVCustomize_Client() {
    m_connectedObservation.end();
    if (m_daemonConnection)
        m_daemonConnection->invalidate();
}

void PVCustomize_Client::startCustomizer() {
    m_daemonConnection = ipc::Connection::createPrivileged(PVDPCustomizeProtocol::serviceName);
    m_daemonConnection->setWeakExportedObject<MigrationCustomizeEventsListener>(weak_from_this());
    m_daemonConnection->resume();
    m_daemonProxy = ipc::Proxy<PVDPCustomizeProtocol>(
        m_daemonConnection,
        weakly(this, [this](const Error& error) { connectionErrorOccurred(error); }));
    m_daemonProxy.send<&PVDPCustomizeProtocol::initiateCustomizationOfSystem>(
        m_customizeSystem->primaryIdentifier());
    m_daemonConnection->setInterruptionHandler(
        weakly(this, [this] { connectionErrorOccurred(std::nullopt); }));
    m_daemonConnection->setInvalidationHandler(
        weakly(this, [this] { connectionErrorOccurred(std::nullopt); }));
}

void PVCustomize_Client::connectionErrorOccurred(const std::optional<Error>& error) {
    if (error)
        PVLogging::warning("QPC Error (Client): {}", *error);
    Queue::main().async(weakly(this, [this] {
        if (const auto delegate = m_delegate.get().lock())
            delegate->daemonConnectionLost();
    }));
}

void PVCustomize_Client::sourceConnectedChanged(bool connected) {
    if (m_customizeSystem->state() != PVSystemState::Mounted)
        return;
    if (const auto delegate = m_delegate.get().lock())
        delegate->reconnecting(!connected);
}

// For the view

void PVCustomize_Client::sizeAllUsersForSystem(const PVSystemMirror& system, bool) const {
    m_daemonProxy.send<&PVDPCustomizeProtocol::sizeAllUsersForSystem>(system.primaryIdentifier(),
                                                                      true);
}

void PVCustomize_Client::informationForBundlesAtPaths(
    const std::vector<std::string>& paths, const PVSystemMirror& source,
    const PVSystemMirror& destination, const ipc::Reply<Dictionary, Dictionary>& reply) const {
    m_daemonProxy.send<&PVDPCustomizeProtocol::informationForBundlesAtPaths>(
        paths, source.primaryIdentifier(), destination.primaryIdentifier(), reply);
}

void PVCustomize_Client::cancelSizingForSystem(const PVSystemMirror& system) const {
    m_daemonProxy.send<&PVDPCustomizeProtocol::cancelSizingForSystemID>(system.primaryIdentifier());
}

void PVCustomize_Client::submitRequest(const PVMigrationRequest& request) const {
    m_daemonProxy.send<&PVDPCustomizeProtocol::submitMigrationRequest>(request.exportQPCDict());
}

// PVSizingDelegate

std::optional<std::uint64_t> PVCustomize_Client::sizeForPathGroup(PVPathGrouping grouping,
                                                                  const PVSystemID& source,
                                                                  const PVSystemID& destination) {
    return m_daemonProxy
        .call<&PVDPCustomizeProtocol::sizeForPathGroup>(grouping, source, destination)
        .value_or(std::nullopt);
}

std::optional<std::uint64_t> PVCustomize_Client::sizeForComponent(std::int64_t component,
                                                                  const PVSystemID& source,
                                                                  const PVSystemID& destination) {
    return m_daemonProxy
        .call<&PVDPCustomizeProtocol::sizeForComponent>(component, source, destination)
        .value_or(std::nullopt);
}

void PVCustomize_Client::beginSizeCalculationForComponent(std::int64_t component,
                                                          const PVSystemID& source,
                                                          const PVSystemID& destination) {
    m_daemonProxy.send<&PVDPCustomizeProtocol::sizeForComponent>(
        component, source, destination, PVDPCustomizeProtocol::SizeReply([](auto) {}));
}

void PVCustomize_Client::beginSizeCalculationForCustomPathType(
    PVWindowsCustomPathSizeType type, const std::optional<std::string>& userSID,
    const PVSystemID& source, const PVSystemID& destination) {
    m_daemonProxy.send<&PVDPCustomizeProtocol::sizeForCustomPathType>(
        type, userSID, source, destination, PVDPCustomizeProtocol::SizeReply([](auto) {}));
}

bool PVCustomize_Client::hasCustomPathsForSystem(const PVSystemID& source,
                                                 const PVSystemID& destination) {
    return m_daemonProxy
        .call<&PVDPCustomizeProtocol::hasCustomPathsForSourceSystem>(source, destination)
        .value_or(false);
}

// Events

void PVCustomize_Client::relayToTree(std::function<void(PVCustomizeTreeSizeEvents&)> event) {
    m_sizingEvents.async(weakly(this, [this, event = std::move(event)] {
        const auto delegate = m_delegate.get().lock();
        if (const auto tree = delegate ? delegate->customizeTree() : nullptr)
            event(*tree);
    }));
}

void PVCustomize_Client::sizingCompletedForUserWithUUID(
    const std::optional<std::string>& uuid, const std::optional<ExcludablePaths>& excludablePaths,
    const PVSystemID&) {
    relayToTree([uuid, excludablePaths](auto& tree) {
        tree.sizingCompletedForUserWithUUID(uuid, excludablePaths);
    });
}

void PVCustomize_Client::preliminarySizeForUserWithUUID(std::uint64_t size,
                                                        const std::optional<std::string>& uuid,
                                                        const PVSystemID&) {
    relayToTree([size, uuid](auto& tree) { tree.preliminarySizeForUserWithUUID(size, uuid); });
}

void PVCustomize_Client::preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                                     PVPathGrouping grouping, const PVSystemID&) {
    relayToTree([size, count, grouping](auto& tree) {
        tree.preliminarySizeForPathGroup(size, count, grouping);
    });
}

void PVCustomize_Client::pathingProgressFormatKey(const std::optional<std::string>& key,
                                                  const std::vector<std::string>& arguments) {
    Queue::main().async(weakly(this, [this, key, arguments] {
        pathingProgressMessage.set(key ? std::optional(localizedWithArguments(*key, arguments))
                                       : std::nullopt);
    }));
}

void PVCustomize_Client::sizingCompletedForPathGroup(PVPathGrouping grouping, const PVSystemID&,
                                                     std::uint64_t size) {
    relayToTree([grouping, size](auto& tree) { tree.sizingCompletedForPathGroup(grouping, size); });
}

void PVCustomize_Client::preliminarySizeForComponent(std::uint64_t size, std::int64_t component,
                                                     const PVSystemID&) {
    relayToTree(
        [size, component](auto& tree) { tree.preliminarySizeForComponent(size, component); });
}

void PVCustomize_Client::sizingCompletedForComponent(std::int64_t component, const PVSystemID&,
                                                     std::uint64_t size) {
    relayToTree(
        [component, size](auto& tree) { tree.sizingCompletedForComponent(component, size); });
}

void PVCustomize_Client::preliminarySizeForCustomPaths(std::uint64_t size,
                                                       PVWindowsCustomPathSizeType type,
                                                       const std::optional<std::string>& userSID,
                                                       const PVSystemID&) {
    relayToTree([size, type, userSID](auto& tree) {
        tree.preliminarySizeForCustomPaths(size, type, userSID);
    });
}

void PVCustomize_Client::sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType type,
                                                          const std::optional<std::string>& userSID,
                                                          const PVSystemID&, std::uint64_t size) {
    relayToTree([type, userSID, size](auto& tree) {
        tree.sizingCompletedForCustomPathType(type, userSID, size);
    });
}

} // namespace portavo
