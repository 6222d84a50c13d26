/*
 * Turns the daemon's reports of systems into changes of the mirror table and calls to listeners.
 * The callbacks arrive on the connection's queue and pass the work to the main queue, where a
 * handler makes a mirror from the dictionary, reads its primary identifier and adds, removes or
 * updates the stored mirror. This computer is kept apart in m_currentSystem and never enters the
 * table. Children are resolved again before listeners hear that a system came or went.
 * m_lostSource links the loss of the chosen source with its later return.
 */
#include "networking/PVHaulwayServer.h"
#include "platform/base/Exception.h"
#include "platform/base/queues/MainQueue.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

bool isRootFolder(const std::optional<Url>& location) {
    // A missing location, or a URL that is not a file's, gives false before the path is looked at.
    return location && location->isFile() && location->path.asFolder() == Path("/");
}

std::string primaryIdentifierText(const PVSystem_Client& system) {
    const auto identifier = system.primaryIdentifier();
    return identifier ? identifier->description() : std::string("(null)");
}

/// Null, logged, for a dictionary of a class that has no mirror: a bad message must not end the
/// assistant.
std::shared_ptr<PVSystem_Client> mirrorOf(const Dictionary& dictionary) {
    try {
        return PVSystem_Client::proxyFromDict(dictionary);
    } catch (const Exception& exception) {
        PVLogging::error("ScannerClient: {}", exception.what());
        return nullptr;
    }
}

} // namespace

// From the connection's queue

void PVSystemScanner_Client::systemAppeared(const Dictionary& system) {
    // The block takes a copy of the dictionary, as the reference need not outlive this call. It
    // holds the client weakly, so a report still waiting does not keep the client alive and is
    // dropped once the client is gone.
    Queue::main().async([weak = weak_from_this(), system] {
        if (auto self = weak.lock())
            self->handleSystemAppeared(system);
    });
}

void PVSystemScanner_Client::systemDisappeared(const Dictionary& system) {
    Queue::main().async([weak = weak_from_this(), system] {
        if (auto self = weak.lock())
            self->handleSystemDisappeared(system);
    });
}

void PVSystemScanner_Client::systemChanged(const Dictionary& system) {
    Queue::main().async([weak = weak_from_this(), system] {
        if (auto self = weak.lock())
            self->handleSystemChanged(system);
    });
}

void PVSystemScanner_Client::requestUIFocusOnSystem(const PVSystemID& system) {
    // Without an identifier the result is null, and null is still passed on, so a client must be
    // ready for a highlight request that names no system.
    auto stored = system ? storedSystem(*system) : nullptr;
    Queue::main().async([weak = weak_from_this(), stored] {
        auto self = weak.lock();
        if (!self)
            return;
        for (const auto& client : self->clients()) {
            // Clients are registered by their base type; the cast picks out those that can take a
            // highlight request.
            if (auto* full = dynamic_cast<PVSystemScannerClient*>(client.get()))
                full->systemScannerRequestsHighlightOfSystem(stored);
        }
    });
}

// On the main queue

void PVSystemScanner_Client::handleSystemAppeared(const Dictionary& dictionary) {
    if (lookUp(dictionary, "primaryIdentifier").isNone()) {
        PVLogging::error("ScannerClient: Received systemAppeared with no primaryIdentifier!: {}",
                         Value(dictionary));
        return;
    }
    const auto system = mirrorOf(dictionary);
    // The key can be present and still give no identifier, so the mirror is asked as well.
    // addNewSystem() and the unlock loop below dereference the identifier without a test of their
    // own.
    if (!system || !system->primaryIdentifier())
        return;
    PVLogging::info("ScannerClient: New system created: {}", *system);

    // A system at the file path "/" is this computer; one at "/Volumes/Backup" goes into the
    // table. The system is stored before the event is set, so that a thread released by the event
    // finds it. The wake is for a wait that runs the main queue instead of blocking on the event.
    if (isRootFolder(system->location())) {
        m_currentSystem.set(system);
        PVLogging::info("ScannerClient: Current system set: {}", primaryIdentifierText(*system));
        m_currentSystemSettled.set();
        MainQueue::wake();
    } else {
        addNewSystem(system);
    }

    // Tested once for both cases. A system that is the final selection and also asks to be
    // unlocked first brings the message that the source is back, which clears m_lostSource, and
    // then still the unlock call.
    if (m_lostSource) {
        if (system->isFinalSelectedSystem()) {
            PVLogging::info("ScannerClient: **** Regained the last selected source *** {}",
                            *system);
            notifyListenersOfLostCurrentSourceDiskStatus(false);
        }
        if (system->forceUnlock()) {
            PVLogging::info("ScannerClient: **** Force unlocking system *** {}", *system);
            for (const auto& listener : listeners())
                listener->unlockSystemWithPrimaryID(*system->primaryIdentifier());
        }
    }
    PVLogging::info("ScannerClient: Post systemAppeared: Current list of systems:\n{}",
                    prettyPrintAllSystems());
}

void PVSystemScanner_Client::addNewSystem(const std::shared_ptr<PVSystem_Client>& system) {
    std::shared_ptr<PVSystem_Client> replaced;
    m_systemDictQueue.sync([&] {
        // For a new identifier operator[] makes an empty entry, so `replaced` stays null. For a
        // known one it receives the old mirror and keeps it alive until this method returns, so
        // its address cannot be taken by another mirror while the entries under it are dropped.
        replaced = std::exchange(m_systemDict[*system->primaryIdentifier()], system);
        PVLogging::info("ScannerClient: Added new system: {}", *system);
    });
    // The tables know mirrors by address, which a later mirror may take.
    if (replaced && replaced != system) {
        stopObservingSystem(*replaced);
        m_mirrors.with([&](auto& mirrors) { mirrors.erase(replaced.get()); });
    }
    updateAllChildReferences();

    for (const auto& listener : listeners())
        listener->systemScannerAddedSystem(system);
    // Observation begins after the listeners know the system, so they hear of no change to a
    // system they have not met, and before scannerInit(), so that changes of monitored keys made
    // there are reported.
    startObservingSystem(system);
    system->scannerInit();

    // Decided before the announcement, so that an observer of the list reads the settled
    // availability.
    if (auto* network = dynamic_cast<PVSystem_Client_Network*>(system.get()))
        decideAvailability(*network);
    m_allSystemsChanged.announce();
}

void PVSystemScanner_Client::decideAvailability(PVSystem_Client_Network& network) {
    const auto passcode = relaycastPasscode();
    const auto hint = network.relaycastHint();
    // Without an advertisement or without a hint there is nothing to compare, and the computer is
    // listed.
    if (!passcode || !hint) {
        network.setAvailableInSystemLists(true);
        return;
    }
    // Also guards the slices below: with three characters, size() - 4 would wrap around and
    // substr() would throw. Five characters pass, and the slices then overlap: "12345" gives
    // "2345" and "1234".
    if (passcode->size() < 5) {
        network.setAvailableInSystemLists(false);
        return;
    }
    // The last four characters are the first argument and the first four the second: "12345678" is
    // passed as "5678" and "1234". The order has to match the one used for the hint, or no
    // computer would be recognized.
    const std::string expected =
        PVHaulwayServer::sha256hashString(std::string_view(*passcode).substr(passcode->size() - 4),
                                          std::string_view(*passcode).substr(0, 4));
    if (expected != *hint) {
        network.setAvailableInSystemLists(false);
        return;
    }
    auto mirror = std::static_pointer_cast<PVSystem_Client>(network.shared_from_this());
    for (const auto& listener : listeners())
        listener->systemScannerFoundRelaycastResponse(mirror);
    network.setAvailableInSystemLists(true);
}

void PVSystemScanner_Client::handleSystemDisappeared(const Dictionary& dictionary) {
    PVLogging::info("ScannerClient: systemDisappeared: {}",
                    lookUp(dictionary, "longTermIdentifier"));
    // This mirror only serves to read the identifier. Listeners and tables know the stored object,
    // so that is the one taken out and passed on.
    const auto gone = mirrorOf(dictionary);
    const auto identifier = gone ? gone->primaryIdentifier() : std::nullopt;
    std::shared_ptr<PVSystem_Client> stored;
    bool wasChosen = false;
    if (identifier) {
        m_systemDictQueue.sync([&] {
            auto found = m_systemDict.find(*identifier);
            if (found == m_systemDict.end())
                return;
            stored = found->second;
            m_systemDict.erase(found);
        });
    }
    if (stored) {
        // Read before setValid() and invalidate() touch the mirror; the answer is needed at the
        // end of this method.
        wasChosen = stored->isFinalSelectedSystem();
        if (wasChosen)
            PVLogging::info("ScannerClient: **** Lost the currently selected source *** {}",
                            *stored);
        stored->setValid(false);
    }
    updateAllChildReferences();
    m_allSystemsChanged.announce();

    if (!stored)
        return;
    // Observation ends first, so that whatever invalidate() changes is not reported as a change of
    // a system already removed. `stored` keeps the object alive throughout, which keeps its
    // address valid as a key for both maps.
    stopObservingSystem(*stored);
    for (const auto& listener : listeners())
        listener->systemScannerRemovedSystem(stored);
    stored->invalidate();
    m_mirrors.with([&](auto& mirrors) { mirrors.erase(stored.get()); });
    // Comes last, so a listener that reacts by looking through the systems no longer finds the
    // lost one.
    if (wasChosen)
        notifyListenersOfLostCurrentSourceDiskStatus(true);
    PVLogging::info("ScannerClient: Post systemDisappeared: Current list of systems:\n{}",
                    prettyPrintAllSystems());
}

void PVSystemScanner_Client::handleSystemChanged(const Dictionary& dictionary) {
    const auto changed = mirrorOf(dictionary);
    const auto identifier = changed ? changed->primaryIdentifier() : std::nullopt;
    // This computer is not in the table, so a change of it is not applied.
    const auto stored = identifier ? storedSystem(*identifier) : nullptr;
    if (stored) {
        PVLogging::info(
            "ScannerClient: systemChanged: {} is previously known one - updating it now",
            lookUp(dictionary, "longTermIdentifier"));
        Dictionary update = dictionary;
        put(update, "audit", Value(false));
        // The stored mirror is updated in place rather than replaced, so pointers held by
        // listeners and the observations of it stay good. The update may name other children,
        // hence the new resolution after it.
        stored->updateFromDictRepresentation(update);
        updateAllChildReferences();
    } else {
        PVLogging::error(
            "ScannerClient: systemChanged: Error: changed system [{}] is NOT a previously known "
            "one.",
            identifier ? identifier->description() : std::string("(null)"));
    }
    PVLogging::info("ScannerClient: Post systemChanged: Current list of systems:\n{}",
                    prettyPrintAllSystems());
}

void PVSystemScanner_Client::updateAllChildReferences() {
    // Works on a copy, so the table's queue is free again when the children are resolved and their
    // observers run.
    const PVSystem_Client::Table table = m_systemDictQueue.sync([this] { return m_systemDict; });
    for (const auto& [identifier, system] : table)
        system->updateConcreteChildren(table);
}

void PVSystemScanner_Client::notifyListenersOfLostCurrentSourceDiskStatus(bool lost) {
    // Set before the calls, so a listener that asks currentlyLostConnectedSourceSystem() gets the
    // new answer.
    m_lostSource = lost;
    for (const auto& listener : listeners())
        listener->systemScannerLostCurrentSourceDisk(lost);
}

void PVSystemScanner_Client::startObservingSystem(const std::shared_ptr<PVSystem_Client>& system) {
    // emplace() does not replace an entry, so a second round of observations would be made only to
    // be thrown away.
    if (m_observedSystems.contains(system.get()))
        return;
    std::vector<Observation> observations;
    std::weak_ptr<PVSystem_Client> weakSystem = system;
    for (const std::string& key : system->monitorKeys()) {
        // The client stores these blocks in m_observedSystems. Strong captures would let a block
        // keep alive the client that holds it, or a system that has left the table.
        observations.push_back(
            system->observeProperty(key, [weak = weak_from_this(), weakSystem, key] {
                auto self = weak.lock();
                auto system = weakSystem.lock();
                if (!self || !system)
                    return;
                // Capturing by reference works because onMainQueue() returns only after the block
                // has run.
                self->onMainQueue([&] {
                    for (const auto& listener : self->listeners())
                        listener->systemScannerSystemChanged(key, system);
                });
            }));
    }
    m_observedSystems.emplace(system.get(), std::move(observations));
}

void PVSystemScanner_Client::stopObservingSystem(const PVSystem_Client& system) {
    // An address without an entry is ignored, so this may be called for a system that was never
    // observed.
    m_observedSystems.erase(&system);
}

} // namespace portavo
