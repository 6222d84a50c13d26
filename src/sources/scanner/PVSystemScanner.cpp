/*
 * Keeps the known systems in one local list and one list per discovery plug-in, and tells
 * listeners and waiters of changes. addNewSystem() puts a system into its list and then announces
 * it; removeSystem() takes the children out first, then the system. Each list is guarded by its
 * own queue, while the waiters belong to the scanner's queue. That queue may wait for a list, so
 * code on a list's queue must hand work to it asynchronously.
 */
#include "sources/scanner/PVSystemScanner.h"

#include "platform/base/values/Value.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"
#include "utils/PVLogging.h"

#include <algorithm>

// The scanner is never destroyed, so its closures capture `this` as it is.

namespace portavo {
namespace {

using System = PVSystemScanner::System;

System makeCurrentSystem() {
    PVLogging::error("Creating very first disk of type [DLDiskBased] with mountpoint [/]");
    System system = PVSystem_Daemon_DLDiskBased::create(Path("/"));
    if (!system)
        PVLogging::error("Couldn't find/initialize current system!!");
    return system;
}

// Null if nothing matches. With several matches, the order of the systems decides.
template <typename Predicate>
System firstOf(const PVSystemScanner::Systems& systems, Predicate matches) {
    const auto found =
        std::ranges::find_if(systems, [&](const System& system) { return matches(*system); });
    return found == systems.end() ? nullptr : *found;
}

// What insert() did. Both members at their defaults mean a new entry, wasKnown means that the list
// is unchanged, and replaced holds the system that was pushed out.
struct Insertion {
    bool wasKnown = false;
    System replaced;
};

Insertion insert(PVSystemList::Entries& entries, const PVPrimaryIdentifier& identifier,
                 const System& system, bool replaceIfKnown) {
    // For an unknown identifier this creates a null entry, which is filled at once.
    System& entry = entries[identifier];
    if (!entry) {
        entry = system;
        PVLogging::info("Scanner: Add new system: Added:\n{}", system);
        return {};
    }
    if (entry == system)
        PVLogging::info(
            "Scanner: Add new system: ERROR: System already exists, will not replace: {}", system);
    // Adding the very same object again is never a replacement, even with replaceIfKnown;
    // otherwise it would be announced as removed and lose its children.
    if (entry == system || !replaceIfKnown)
        return {.wasKnown = true};

    PVLogging::info("Scanner: Add new system: Removing existing system as it will be replaced with "
                    "a replica:\nOld system: {}\nNew system:{}\n",
                    entry, system);
    System replaced = std::exchange(entry, system);
    PVLogging::info("Scanner: Add new system: Replacing existing system with updated replica: {}",
                    system);
    // wasKnown stays false, so that addNewSystem() goes on to announce the change.
    return {.replaced = std::move(replaced)};
}

} // namespace

PVSystemScanner& PVSystemScanner::sharedScanner() {
    // The pointer itself lives on the heap and is never deleted, so no destructor runs when the
    // process exits.
    static const auto& scanner = *new std::shared_ptr<PVSystemScanner>(new PVSystemScanner);
    return *scanner;
}

PVSystemScanner::PVSystemScanner() = default;

System PVSystemScanner::currentSystem() {
    // Created under the guard, so that threads asking at once get one object. A failed creation
    // leaves null, and the next call tries again.
    return m_currentSystem.with([](System& current) {
        if (!current)
            current = makeCurrentSystem();
        return current;
    });
}

void PVSystemScanner::onScannerQueue(const std::function<void()>& function) {
    // A serial queue that waits for itself would never go on, so a caller already on it runs the
    // function directly.
    if (m_scannerQueue.isCurrent())
        function();
    else
        m_scannerQueue.sync(function);
}

void PVSystemScanner::registerDiscoveryPlugin(
    std::shared_ptr<PVSystemScanner_DiscoveryPlugin> plugin) {
    // Set before the plug-in is published, so whoever finds it in the list finds its scanner too.
    plugin->setScanner(this);
    m_discoveryPlugins.with([&](Plugins& plugins) { plugins.push_back(std::move(plugin)); });
}

void PVSystemScanner::unregisterDiscoveryPlugin(
    const std::shared_ptr<PVSystemScanner_DiscoveryPlugin>& plugin) {
    // After the changes of state that are queued, which ask the plug-ins what to stop.
    onScannerQueue([&] {
        // The systems go while the plug-in is still registered, as removing them needs its list.
        // The empty task that follows waits for its turn on the plug-in's queue before the plug-in
        // is dropped.
        removeAllSystemsFromList(plugin->systemList());
        plugin->systemQueue().sync([] {});
        m_discoveryPlugins.with([&](Plugins& plugins) { std::erase(plugins, plugin); });
        plugin->setScanner(nullptr);
    });
}

// Lists

std::vector<PVSystemList*> PVSystemScanner::systemListsAndQueues() {
    std::vector lists{&m_localSystems};
    for (const auto& plugin : discoveryPlugins())
        lists.push_back(&plugin->systemList());
    return lists;
}

PVSystemList& PVSystemScanner::listAndQueueForSystem(const PVSystem_Daemon& system) {
    const auto plugin = system.generatedByScannerPlugin();
    return plugin ? plugin->systemList() : m_localSystems;
}

PVSystemScanner::Systems PVSystemScanner::allSystems() {
    Systems all;
    // Each list is copied at its own moment, so a change made meanwhile in another list may or may
    // not show.
    for (PVSystemList* list : systemListsAndQueues())
        std::ranges::move(list->systems(), std::back_inserter(all));
    return all;
}

// Look-ups

System PVSystemScanner::findSystemByIdentifier(const PVPrimaryIdentifier& identifier) {
    if (const System current = currentSystem();
        current && current->primaryIdentifier() == identifier)
        return current;

    // A string and the URL that it spells are different keys, so both are tried in each list, the
    // identifier as given first.
    const auto spelledURL = identifier.string() ? Url::parse(*identifier.string()) : std::nullopt;
    for (PVSystemList* list : systemListsAndQueues()) {
        if (System system = list->find(identifier))
            return system;
        if (System system = spelledURL ? list->find(*spelledURL) : nullptr)
            return system;
    }
    return nullptr;
}

System PVSystemScanner::findSystemByLongTermIdentifier(const PVLongTermIdentifier& identifier) {
    if (const System current = currentSystem();
        current && current->matchesLongTermIdentifier(identifier))
        return current;
    return firstOf(allSystems(), [&](const PVSystem_Daemon& system) {
        return system.matchesLongTermIdentifier(identifier);
    });
}

System PVSystemScanner::findSystemByURL(const Url& url) {
    // For the running system the path of a file URL is enough; the others must have exactly this
    // location.
    if (const System current = currentSystem();
        current && url.isFile() && current->path() == url.path)
        return current;
    return firstOf(allSystems(),
                   [&](const PVSystem_Daemon& system) { return system.location() == url; });
}

System PVSystemScanner::matchPVSystem(const PVSystem_Daemon& system) {
    // The argument's own matches() decides, not that of the listed systems.
    return firstOf(allSystems(),
                   [&](const PVSystem_Daemon& other) { return system.matches(other); });
}

// Waiters

void PVSystemScanner::notifyWhenSystemIsAvailable(const PVLongTermIdentifier& identifier,
                                                  AvailabilityCallback callback) {
    // A system already known is reported at once on the caller's thread; otherwise the callback
    // comes later, on the scanner's queue.
    if (const System system = findSystemByLongTermIdentifier(identifier))
        return callback(system);

    m_scannerQueue.async([this, identifier, callback = std::move(callback)] {
        // One waiter per identifier: a second request for the same one replaces the first
        // callback.
        m_availabilityNotifications.insert_or_assign(identifier, callback);
        updateScannerState();
        // It may have been added while this task was waiting for its turn.
        if (const System system = findSystemByLongTermIdentifier(identifier))
            fireWaitersFor(system);
    });
}

// Runs on the scanner's queue, which alone touches the waiters. Those that are due are removed
// before any is called, so each fires once.
void PVSystemScanner::fireWaitersFor(const System& system) {
    std::vector<AvailabilityCallback> due;
    std::erase_if(m_availabilityNotifications, [&](const auto& waiter) {
        const bool isDue = system->matchesLongTermIdentifier(waiter.first);
        if (isDue)
            due.push_back(waiter.second);
        return isDue;
    });
    for (const AvailabilityCallback& callback : due)
        callback(system);
}

// Adding

void PVSystemScanner::systemAppeared(const Dictionary& dictionary) {
    addNewSystem(PVSystem_Daemon::proxyFromDict(dictionary));
}

// True only if the system was already known and stays as it was. False covers a new system, a
// replacement, and one that is null or has no identifier.
bool PVSystemScanner::addNewSystem(const System& system, bool replaceIfKnown) {
    if (!system)
        return false;
    const auto identifier = system->primaryIdentifier();
    if (!identifier) {
        PVLogging::error(
            "Scanner: Add new system: ERROR: System which has no primary identifier: {}", system);
        return false;
    }

    const Insertion insertion = listAndQueueForSystem(*system).with(
        [&](auto& entries) { return insert(entries, *identifier, system, replaceIfKnown); });
    if (insertion.wasKnown)
        return true;

    if (insertion.replaced) {
        // Listeners hear of the old system's children, then of the old system, and only then of
        // its replacement.
        removeChildren(*insertion.replaced);
        notifyListenersOfRemovedSystem(insertion.replaced);
    } else {
        checkForRecoveryOfVolume(system);
    }
    notifyListenersOfNewSystem(system);
    // Queued rather than awaited, since the caller may be on a list's queue, for which the
    // scanner's queue may be waiting.
    m_scannerQueue.async([this, system] { fireWaitersFor(system); });
    return false;
}

// Removing

void PVSystemScanner::removeSystem(const System& system) {
    const auto identifier = system ? system->primaryIdentifier() : std::nullopt;
    if (!identifier)
        return;
    PVSystemList& list = listAndQueueForSystem(*system);
    // The rest works on the listed object, since the one passed in may be another replica with the
    // same identifier.
    const System listed = list.find(*identifier);
    if (!listed) {
        PVLogging::info("Scanner: System requested to remove doesn't exist : {}",
                        system->longTermIdentifier());
        return;
    }

    PVLogging::info("XXXXXXX Scanner: Must remove {} (starting with children)", listed);
    removeChildren(*listed);
    checkForLossOfVolume(listed);
    // Of two threads that remove one system, only one announces it.
    if (!list.erase(listed))
        return;

    // The scanner's queue waits for lists, so a list's queue must not wait for it, nor run the
    // invalidate() of a share, which removes the share's children. Announced late, children still
    // go before their parent.
    if (isOnAListQueue())
        m_lateRemovals.async([this, listed] { notifyListenersOfRemovedSystem(listed); });
    else
        notifyListenersOfRemovedSystem(listed);
}

bool PVSystemScanner::isOnAListQueue() {
    return std::ranges::any_of(systemListsAndQueues(),
                               [](const PVSystemList* list) { return list->queue().isCurrent(); });
}

// removeSystem() calls back here for each child, so removal goes depth first: with a share that
// holds a disk image that holds a backup, the backup goes first and the image second.
void PVSystemScanner::removeChildren(const PVSystem_Daemon& parent) {
    int number = 0;
    for (const System& child : parent.childSystems()) {
        PVLogging::info("Scanner: Will remove child #{} - {} of {}", ++number,
                        child->longTermIdentifier(), parent.longTermIdentifier());
        // Checked while the child is still in its list.
        checkForLossOfBackup(child);
        removeSystem(child);
        removeLostStepChild();
    }
}

// Listeners are told first, and the entries go later on the list's queue. The task refers to the
// list itself, which must therefore outlive it.
void PVSystemScanner::removeAllSystemsFromList(PVSystemList& list) {
    const Systems snapshot = list.systems();
    notifyListenersOfImmediateRemovals(snapshot);
    // What a restarted discovery has added meanwhile stays.
    list.queue().async([&list, snapshot] {
        // erase() runs in place here, as with() sees that it is already on the list's queue.
        for (const System& system : snapshot)
            list.erase(system);
    });
}

void PVSystemScanner::removeSystemWithPrimaryIdentifier(const PVPrimaryIdentifier& identifier,
                                                        PVSystemList& list) {
    // Takes out the entry alone: unlike removeSystem(), it tells no listener and leaves the
    // children.
    list.with([&](PVSystemList::Entries& entries) { entries.erase(identifier); });
    PVLogging::info("Scanner: Removed system at {}", identifier);
}

bool PVSystemScanner::registerAlreadyMountedBackups(PVSystem_Daemon_RemoteBLDiskShare& share) {
    const std::optional<Url> shareURL = share.location();
    bool matched = false;
    for (const System& system : allSystems()) {
        // Only a mounted sparse bundle without a remote disk yet is considered, so one that was
        // matched before is not registered twice.
        const std::optional<Path> path = system->path();
        if (system->systemType() != PVSystemType::BackloreSparseBundle || system->remoteDiskID() ||
            !path)
            continue;
        // The mount point is traced back to the server's URL. Host and path alone are compared, so
        // a difference in scheme does not matter; a share without a location matches nothing.
        const std::optional<Url> server = serverURLForNetworkMountPoint(*path);
        if (!server || !shareURL || server->host != shareURL->host ||
            !server->path.isSameAs(shareURL->path))
            continue;

        PVLogging::info("Matching BL {} to {}", system, share);
        share.registerBackloreSystem(system);
        // Waits for the main queue, so this must not be called from there.
        Queue::main().sync([&] { system->setRemoteDiskID(server); });
        matched = true;
    }
    return matched;
}

} // namespace portavo
