#include "service/client/PVSystemScanner_Client.h"

#include "platform/base/Uuid.h"
#include "platform/base/queues/MainQueue.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "sources/PVSystemTransformers.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr std::string_view relaycastActivityType = "com.quinvo.movanti.target";

Guarded<std::shared_ptr<PVSystemScanner_Client>>& sharedClient() {
    static auto& client = *new Guarded<std::shared_ptr<PVSystemScanner_Client>>;
    return client;
}

} // namespace

std::shared_ptr<PVSystemScanner_Client> PVSystemScanner_Client::sharedScannerClient() {
    return sharedClient().with([](std::shared_ptr<PVSystemScanner_Client>& client) {
        if (!client) {
            client.reset(new PVSystemScanner_Client);
            client->connectToDaemon();
            PVMirrorScanner::setShared(client);
        }
        return client;
    });
}

void PVSystemScanner_Client::disconnectSharedForTesting() {
    const auto client = sharedClient().exchange(nullptr);
    if (!client)
        return;
    PVMirrorScanner::setShared(nullptr);
    client->m_connection->invalidate();
}

void PVSystemScanner_Client::connectToDaemon() {
    std::weak_ptr<PVSystemScanner_Client> weak = weak_from_this();
    m_ownObservations.push_back(automaticallyAdvertiseRelaycast.observe([weak](bool automatic) {
        Queue::main().async([weak, automatic] {
            auto self = weak.lock();
            if (!self)
                return;
            if (automatic && (self->m_scannerState.get() & PVScanningHaulway)) {
                const auto current = self->currentSystemIfKnown();
                self->startAdvertisingRelaycastTargetWithIdentifier(current ? current->systemName()
                                                                            : std::nullopt);
            } else {
                self->stopAdvertisingRelaycast();
            }
        });
    }));

    m_connection = ipc::Connection::createPrivileged(PVDPScannerProtocol::serviceName);
    m_connection->setWeakExportedObject<MigratableEventsListener>(weak);
    auto lost = [weak] {
        if (auto self = weak.lock())
            self->connectionErrorOccurred(nullptr);
    };
    m_connection->setInterruptionHandler(lost);
    m_connection->setInvalidationHandler(lost);
    m_daemonProxy.emplace(m_connection, [weak](const Error& error) {
        if (auto self = weak.lock())
            self->connectionErrorOccurred(&error);
    });
    m_connection->resume();
}

void PVSystemScanner_Client::connectionErrorOccurred(const Error* error) {
    if (error)
        PVLogging::warning("QPC Error (Client): {}", *error);
    // Whoever waits for this computer's mirror would wait for ever.
    m_currentSystemSettled.set();
    MainQueue::wake();
    Queue::main().async([self = shared_from_this()] {
        for (const auto& client : self->clients()) {
            if (auto* full = dynamic_cast<PVSystemScannerClient*>(client.get()))
                full->daemonConnectionLost();
        }
    });
}

const ipc::Proxy<PVDPScannerProtocol>* PVSystemScanner_Client::daemonProxy() const {
    return m_daemonProxy ? &*m_daemonProxy : nullptr;
}

// Registration

void PVSystemScanner_Client::addScannerClient(std::weak_ptr<PVMirrorScannerClient> weakClient) {
    const auto client = weakClient.lock();
    if (!client)
        return;
    std::weak_ptr<PVSystemScanner_Client> weak = weak_from_this();
    Observation observation = client->requestedClientScannerState().observe([weak](std::uint64_t) {
        Queue::main().async([weak] {
            if (auto self = weak.lock())
                self->updateScannerState();
        });
    });
    m_scannerClients.with([&](std::vector<Registered>& clients) {
        clients.push_back({client, std::move(observation)});
    });
    Queue::main().async([weak] {
        if (auto self = weak.lock())
            self->updateScannerState();
    });
}

void PVSystemScanner_Client::removeScannerClient(const PVMirrorScannerClient* client) {
    m_scannerClients.with([&](std::vector<Registered>& clients) {
        std::erase_if(clients, [&](const Registered& registered) {
            return registered.client.expired() || registered.client.lock().get() == client;
        });
    });
    Queue::main().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->updateScannerState();
    });
}

void PVSystemScanner_Client::addNewSystemChangesListener(
    const std::shared_ptr<PVSystemScannerClientChangesProtocol>& listener) {
    Queue::main().async([self = shared_from_this(), weakListener = std::weak_ptr(listener)] {
        auto listener = weakListener.lock();
        if (!listener)
            return;
        self->m_listeners.with([&](auto& listeners) { listeners.push_back(listener); });
        for (const auto& system : self->allSystems())
            listener->systemScannerAddedSystem(system);
    });
}

void PVSystemScanner_Client::removeSystemChangesListener(
    const std::shared_ptr<PVSystemScannerClientChangesProtocol>& listener) {
    Queue::main().async([self = shared_from_this(), weakListener = std::weak_ptr(listener)] {
        auto listener = weakListener.lock();
        self->m_listeners.with([&](auto& listeners) {
            std::erase_if(listeners, [&](const auto& weak) {
                return weak.expired() || weak.lock() == listener;
            });
        });
    });
}

namespace {

/// Passes on what a service client's listener hears, with the service clients' view of each
/// mirror.
class MirrorListener final : public PVSystemScannerClientChangesProtocol {
public:
    MirrorListener(std::weak_ptr<PVMirrorChangesListener> listener,
                   std::weak_ptr<PVSystemScanner_Client> scanner)
        : m_listener(std::move(listener)), m_scanner(std::move(scanner)) {}

    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>& system) override {
        auto listener = m_listener.lock();
        auto scanner = m_scanner.lock();
        if (listener && scanner)
            listener->systemScannerAddedSystem(scanner->mirrorFor(system));
    }
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>& system) override {
        auto listener = m_listener.lock();
        auto scanner = m_scanner.lock();
        if (listener && scanner)
            listener->systemScannerRemovedSystem(scanner->mirrorFor(system));
    }
    void systemScannerSystemChanged(const std::string&,
                                    const std::shared_ptr<PVSystem_Client>&) override {}

private:
    std::weak_ptr<PVMirrorChangesListener> m_listener;
    std::weak_ptr<PVSystemScanner_Client> m_scanner;
};

} // namespace

void PVSystemScanner_Client::addNewSystemChangesListener(
    std::weak_ptr<PVMirrorChangesListener> listener) {
    const auto alive = listener.lock();
    if (!alive)
        return;
    auto standIn = std::make_shared<MirrorListener>(listener, weak_from_this());
    m_mirrorListeners.with([&](MirrorListeners& all) { all[alive.get()] = standIn; });
    addNewSystemChangesListener(std::shared_ptr<PVSystemScannerClientChangesProtocol>(standIn));
}

void PVSystemScanner_Client::removeSystemChangesListener(const PVMirrorChangesListener* listener) {
    std::shared_ptr<PVSystemScannerClientChangesProtocol> standIn;
    m_mirrorListeners.with([&](MirrorListeners& all) {
        if (auto found = all.find(listener); found != all.end()) {
            standIn = found->second;
            all.erase(found);
        }
    });
    if (standIn)
        removeSystemChangesListener(standIn);
}

std::vector<std::shared_ptr<PVSystemScannerClientChangesProtocol>>
PVSystemScanner_Client::listeners() const {
    std::vector<std::shared_ptr<PVSystemScannerClientChangesProtocol>> alive;
    m_listeners.with([&](const auto& listeners) {
        for (const auto& weak : listeners) {
            if (auto listener = weak.lock())
                alive.push_back(std::move(listener));
        }
    });
    return alive;
}

std::vector<std::shared_ptr<PVMirrorScannerClient>> PVSystemScanner_Client::clients() const {
    std::vector<std::shared_ptr<PVMirrorScannerClient>> alive;
    m_scannerClients.with([&](const std::vector<Registered>& clients) {
        for (const Registered& registered : clients) {
            if (auto client = registered.client.lock())
                alive.push_back(std::move(client));
        }
    });
    return alive;
}

void PVSystemScanner_Client::onMainQueue(std::function<void()> notify) const {
    if (Queue::main().isCurrent())
        notify();
    else
        Queue::main().sync(notify);
}

// Scanner state

void PVSystemScanner_Client::updateScannerState() {
    std::uint64_t state = 0;
    for (const auto& client : clients())
        state |= client->requestedClientScannerState().get();
    storeScannerState(state);
}

void PVSystemScanner_Client::storeScannerState(std::uint64_t state) {
    const std::uint64_t previous = std::exchange(m_previousScannerState, state);
    m_scannerState.set(state);
    if ((state & PVScanningHaulway) && !(previous & PVScanningHaulway) &&
        automaticallyAdvertiseRelaycast.get()) {
        const auto current = currentSystemIfKnown();
        startAdvertisingRelaycastTargetWithIdentifier(current ? current->systemName()
                                                              : std::nullopt);
    } else if (!(state & PVScanningHaulway)) {
        stopAdvertisingRelaycast();
    }
    if (const auto* proxy = daemonProxy())
        proxy->send<&PortavoDaemonProtocol::requestScannerState>(state);
}

void PVSystemScanner_Client::startAdvertisingRelaycastTargetWithIdentifier(
    const std::optional<std::string>& name) {
    if (!name) {
        PVLogging::error("Unable to start advertising relaycast target; identifier is nil!");
        return;
    }
    const std::string passcode = m_relaycastPasscode.with([](std::optional<std::string>& code) {
        if (!code)
            code = uuid::generate();
        return *code;
    });
    stopAdvertisingRelaycast();
    const UserActivities::Options options{.alwaysPick = true,
                                          .alwaysAdvertise = true,
                                          .eligibleInBackground = true,
                                          .alwaysEligible = true,
                                          .eligibleForHandoff = true,
                                          .eligibleForSearch = false,
                                          .eligibleForPublicIndexing = false};
    m_relaycastActivity = UserActivities::shared()->createActivity(
        std::string(relaycastActivityType), options,
        Dictionary{{"identifier", Value(*name)}, {"password", Value(passcode)}});
    if (m_relaycastActivity)
        m_relaycastActivity->becomeCurrent();
}

void PVSystemScanner_Client::stopAdvertisingRelaycast() {
    if (!m_relaycastActivity)
        return;
    m_relaycastActivity->resignCurrent();
    m_relaycastActivity->invalidate();
    m_relaycastActivity.reset();
}

// Look-ups

std::vector<std::shared_ptr<PVSystem_Client>> PVSystemScanner_Client::allSystems() const {
    return m_systemDictQueue.sync([this] {
        std::vector<std::shared_ptr<PVSystem_Client>> systems;
        for (const auto& [identifier, system] : m_systemDict)
            systems.push_back(system);
        return systems;
    });
}

Observation PVSystemScanner_Client::observeAllSystems(std::function<void()> observer) const {
    return m_allSystemsChanged.observe(std::move(observer));
}

std::shared_ptr<PVSystem_Client>
PVSystemScanner_Client::storedSystem(const PVPrimaryIdentifier& identifier) const {
    return m_systemDictQueue.sync([&]() -> std::shared_ptr<PVSystem_Client> {
        auto found = m_systemDict.find(identifier);
        return found != m_systemDict.end() ? found->second : nullptr;
    });
}

void PVSystemScanner_Client::waitForCurrentSystem() {
    if (m_currentSystemSettled.isSet())
        return;
    // On the main thread the event that brings it must be handled during the wait.
    if (MainQueue::isMainThread())
        MainQueue::runUntil([this] { return m_currentSystemSettled.isSet(); });
    else
        m_currentSystemSettled.wait();
}

std::shared_ptr<PVSystemMirror> PVSystemScanner_Client::currentSystem() {
    waitForCurrentSystem();
    const auto current = currentSystemIfKnown();
    return current ? mirrorFor(current) : nullptr;
}

std::shared_ptr<PVSystemClientMirror>
PVSystemScanner_Client::mirrorFor(const std::shared_ptr<PVSystem_Client>& system) {
    return m_mirrors.with([&](Mirrors& mirrors) {
        auto& mirror = mirrors[system.get()];
        if (!mirror)
            mirror = PVSystemClientMirror::create(system);
        return mirror;
    });
}

std::shared_ptr<PVSystem_Client>
PVSystemScanner_Client::findSystemByIdentifier(const PVPrimaryIdentifier& identifier) {
    waitForCurrentSystem();
    if (const auto current = currentSystemIfKnown()) {
        const Url* url = identifier.url();
        if ((url && url->isFile() && current->location() &&
             url->path.asFolder() == current->location()->path.asFolder()) ||
            current->primaryIdentifier() == identifier)
            return current;
    }
    return storedSystem(identifier);
}

void PVSystemScanner_Client::setDisplaySystemsFilter(Filter filter) {
    m_displaySystemsFilter.set(std::move(filter));
    m_allSystemsChanged.announce();
}

PVSystemScanner_Client::Filter PVSystemScanner_Client::windowsSystemsOnlyPredicate() {
    return [](const PVSystem_Client& system) {
        return system.systemType() == PVSystemType::Windows ||
               system.systemType() == PVSystemType::WindowsIneligible;
    };
}

PVSystemScanner_Client::Filter PVSystemScanner_Client::nonWindowsSystemsOnlyPredicate() {
    return [](const PVSystem_Client& system) {
        return system.systemType() != PVSystemType::Windows &&
               system.systemType() != PVSystemType::WindowsIneligible;
    };
}

std::vector<std::shared_ptr<PVSystem_Client>> PVSystemScanner_Client::displaySystems() const {
    using enum PVSystemType;
    const Filter filter = m_displaySystemsFilter.get();
    std::vector<std::shared_ptr<PVSystem_Client>> shown;
    for (auto& system : allSystems()) {
        const PVSystemType type = system->systemType();
        if ((type == BackloreBackup || type == BackloreSparseBundle) && system->remoteDiskID())
            continue;
        if (type == RemoteDiskShare || type == BackloreBackup)
            continue;
        if (!system->availableInSystemLists() || (filter && !filter(*system)))
            continue;
        shown.push_back(std::move(system));
    }
    struct Key {
        std::uint64_t rank;
        bool notOnTop;
        bool disabled;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };
    auto keyOf = [](const PVSystem_Client& system) {
        return Key{system.uiRank(), !system.sortsToTop(), !system.enabled(), system.displayName()};
    };
    std::ranges::stable_sort(
        shown, [&](const auto& left, const auto& right) { return keyOf(*left) < keyOf(*right); });
    return shown;
}

std::string PVSystemScanner_Client::prettyPrintAllSystems() const {
    std::string text;
    int number = 0;
    for (const auto& system : allSystems()) {
        const auto identifier = system->longTermIdentifier();
        text += fmt::format("{}\t:\t{} (Type: {})| {} | Children: {}{}", ++number,
                            guiClassName(system->systemClass()),
                            PVSystemTypeTransformer::name(system->systemType()),
                            identifier && identifier->primaryIdentifier
                                ? identifier->primaryIdentifier->description()
                                : std::string("(null)"),
                            system->childSystems().size(),
                            system->isFinalSelectedSystem() ? " | *** Final Selected System ***\n"
                                                            : "\n");
    }
    return text;
}

// Requests

void PVSystemScanner_Client::mount(const PVSystem_Client& system) {
    if (const auto* proxy = daemonProxy())
        proxy->send<&PVDPScannerProtocol::mount>(system.primaryIdentifier());
}

void PVSystemScanner_Client::mountWithPassword(const PVSystem_Client& system,
                                               const std::string& password) {
    if (const auto* proxy = daemonProxy())
        proxy->send<&PVDPScannerProtocol::mountWithPassword>(system.primaryIdentifier(), password);
}

void PVSystemScanner_Client::unmount(const PVSystem_Client& system) {
    if (const auto* proxy = daemonProxy())
        proxy->send<&PVDPScannerProtocol::unmount>(system.primaryIdentifier());
}

void PVSystemScanner_Client::addNonChimewellRemoteShare(const Url& share) {
    if (const auto* proxy = daemonProxy())
        proxy->send<&PVDPScannerProtocol::addNonChimewellRemoteShare>(share);
}

void PVSystemScanner_Client::setFinalSelectionForSystemWithPrimaryIdentifier(
    const PVSystemID& system) {
    if (const auto* proxy = daemonProxy())
        proxy->send<&PVDPScannerProtocol::setFinalSelectionForSystemWithPrimaryIdentifier>(system);
}

PVSystemID PVSystemScanner_Client::primaryIDForNewSystemCreatedWithMountPoint(
    const Path& mountPoint, const std::optional<std::string>& zaDiskID,
    const std::optional<Url>& remoteDiskID, const Path& volumeURL) {
    const auto* proxy = daemonProxy();
    if (!proxy)
        return std::nullopt;
    auto answer = proxy->call<&PVDPScannerProtocol::primaryIDForNewSystemCreatedWithMountPoint>(
        mountPoint, zaDiskID, remoteDiskID, volumeURL);
    return answer ? *answer : std::nullopt;
}

std::uint64_t PVSystemScanner_Client::actualScannerState() const {
    const auto* proxy = daemonProxy();
    if (!proxy)
        return 0;
    auto answer = proxy->call<&PVDPScannerProtocol::actualScannerState>();
    return answer ? *answer : 0;
}

} // namespace portavo
