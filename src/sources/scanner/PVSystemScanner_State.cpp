#include "sources/scanner/PVSystemScanner.h"

#include "engine/manager/PVManager.h"
#include "platform/disks/DLManager.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"

#include <algorithm>

namespace portavo {
namespace {

bool scansLocalVolumes(PVScannerStateMask state) {
    return (state & PVScanningLocalVolumes) != 0;
}

} // namespace

void PVSystemScanner::addScannerClient(std::weak_ptr<PVSystemScannerDaemonClient> client) {
    m_scannerQueue.async([this, client = std::move(client)] {
        const auto alive = client.lock();
        if (!alive)
            return;
        Observation observation = alive->requestedDaemonScannerState().observe(
            [this](PVScannerStateMask) { m_scannerQueue.async([this] { updateScannerState(); }); });
        m_scannerClients.push_back({client, std::move(observation)});
        updateScannerState();
    });
}

void PVSystemScanner::removeScannerClient(const PVSystemScannerDaemonClient* client) {
    onScannerQueue([&] {
        // Held until the table is whole again, since a destructor may come back here.
        std::vector<std::shared_ptr<PVSystemScannerDaemonClient>> held;
        std::erase_if(m_scannerClients, [&](const Client& each) {
            const auto& alive = held.emplace_back(each.client.lock());
            return !alive || alive.get() == client;
        });
        updateScannerState();
    });
}

void PVSystemScanner::updateScannerState() {
    onScannerQueue([this] {
        std::vector<std::shared_ptr<PVSystemScannerDaemonClient>> held;
        PVScannerStateMask state = 0;
        for (const Client& each : m_scannerClients)
            if (const auto& alive = held.emplace_back(each.client.lock()))
                state |= alive->requestedDaemonScannerState().get();
        for (const auto& [awaited, callback] : m_availabilityNotifications)
            state |= PVSystem_Daemon::requiredScannerState(
                PVSystem_Daemon::systemClassForLongTermIdentifier(awaited));
        setScannerState(state);
    });
}

Observation PVSystemScanner::observeScannerState(
    std::function<void(const PVScannerStateMask&)> observer) const {
    return m_scannerState.observe(std::move(observer));
}

void PVSystemScanner::setScannerState(PVScannerStateMask state) {
    const std::lock_guard lock(m_stateChangeMutex);
    const PVScannerStateMask previous = m_scannerState.get();
    m_scannerState.set(state);
    changeScanningState(previous, state);
}

void PVSystemScanner::changeScanningState(PVScannerStateMask from, PVScannerStateMask to) {
    if (from == to)
        return;
    m_scannerQueue.async([=, this] {
        stopScanners(from, to);
        startScanners(from, to);
        if (from == 0 && !std::exchange(m_hasRefreshedBlocklist, true))
            Queue::global().async([] { PVManager::ensureUpdatedBlocklist(); });
    });
}

void PVSystemScanner::startScanners(PVScannerStateMask from, PVScannerStateMask to) {
    if (!scansLocalVolumes(from) && scansLocalVolumes(to))
        DLManager::shared()->addListener(weak_from_this());

    for (const auto& plugin : discoveryPlugins())
        if (plugin->runsIn(to) && !plugin->runsIn(from))
            plugin->startDiscovery();

    if (!needsSystemRetention(from) && needsSystemRetention(to))
        PVManager::systemRetain();
}

void PVSystemScanner::stopScanners(PVScannerStateMask from, PVScannerStateMask to) {
    if (scansLocalVolumes(from) && !scansLocalVolumes(to)) {
        DLManager::shared()->removeListener(this);
        m_scanningDisk.async([this] { removeAllSystemsFromList(m_localSystems); });
    }

    if (needsSystemRetention(from) && !needsSystemRetention(to))
        PVManager::releaseSystemAssertions(false);
}

bool PVSystemScanner::needsSystemRetention(PVScannerStateMask state) const {
    return std::ranges::any_of(discoveryPlugins(), [&](const auto& plugin) {
        return plugin->requiresSystemRetention() && plugin->runsIn(state);
    });
}

} // namespace portavo
