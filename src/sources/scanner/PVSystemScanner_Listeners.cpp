#include "sources/scanner/PVSystemScanner.h"

#include "sources/PVSystem_Daemon.h"

namespace portavo {

using Listener = PVSystemScannerChangesProtocol;

void PVSystemScanner::addNewSystemChangesListener(std::weak_ptr<Listener> listener) {
    m_scannerQueue.async([this, listener = std::move(listener)] {
        const auto alive = listener.lock();
        if (!alive)
            return;
        removeSystemChangesListener(alive.get());
        m_systemEventListeners.push_back(listener);

        if (const System current = currentSystem())
            alive->systemScannerAddedSystem(current);
        // A list that is being emptied still holds systems whose removal has been announced.
        for (const System& system : allSystems())
            if (system->valid())
                alive->systemScannerAddedSystem(system);
    });
}

void PVSystemScanner::removeSystemChangesListener(const Listener* listener) {
    onScannerQueue([&] {
        // Held until the table is whole again, since a destructor may come back here.
        std::vector<std::shared_ptr<Listener>> held;
        std::erase_if(m_systemEventListeners, [&](const auto& each) {
            const auto& alive = held.emplace_back(each.lock());
            return !alive || alive.get() == listener;
        });
    });
}

void PVSystemScanner::forEachListener(const std::function<void(Listener&)>& tell) {
    onScannerQueue([&] {
        const auto listeners = m_systemEventListeners;
        for (const auto& listener : listeners)
            if (const auto alive = listener.lock())
                tell(*alive);
    });
}

void PVSystemScanner::notifyListenersOfNewSystem(const System& system) {
    forEachListener([&](Listener& listener) { listener.systemScannerAddedSystem(system); });
    system->scannerInit();
    startObservingSystem(system);
}

void PVSystemScanner::notifyListenersOfRemovedSystem(const System& system) {
    stopObservingSystem(system);
    forEachListener([&](Listener& listener) { listener.systemScannerRemovedSystem(system); });
    system->invalidate();
}

void PVSystemScanner::notifyListenersOfImmediateRemovals(const Systems& systems) {
    // Invalidating a parent can remove children that come later in the same snapshot.
    for (const System& system : systems)
        if (system->valid())
            notifyListenersOfRemovedSystem(system);
}

void PVSystemScanner::notifyListenersOfChange(const std::string& keyPath, const System& system) {
    forEachListener(
        [&](Listener& listener) { listener.systemScannerSystemChanged(keyPath, system); });
}

void PVSystemScanner::askListenersToSelectSystem(const System& system) {
    m_scannerQueue.async([this, system] {
        forEachListener(
            [&](Listener& listener) { listener.systemScannerRequestsHighlightOfSystem(system); });
    });
}

void PVSystemScanner::startObservingSystem(const System& system) {
    // Held weakly, since the system holds its observers.
    Observation observation = system->observeProperties(
        [this, weak = std::weak_ptr(system),
         keys = guiMonitorKeys(system->systemClass())](const std::string& key) {
            if (!keys.contains(key))
                return;
            m_scannerQueue.async([this, key, weak] {
                if (const System alive = weak.lock())
                    notifyListenersOfChange(key, alive);
            });
        });
    m_observedSystems.with([&](auto& observed) {
        // Another thread may have removed it while its arrival was being announced.
        if (system->valid())
            observed.try_emplace(system, std::move(observation));
    });
}

void PVSystemScanner::stopObservingSystem(const System& system) {
    m_observedSystems.with([&](auto& observed) { observed.erase(system); });
}

} // namespace portavo
