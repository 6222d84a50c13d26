#pragma once

#include "platform/base/Error.h"
#include "platform/disks/DLManagerListener.h"
#include "sources/scanner/PVLostSourceRecord.h"
#include "sources/scanner/PVSystemList.h"
#include "sources/scanner/PVSystemScannerChangesProtocol.h"
#include "sources/scanner/PVSystemScannerDaemonClient.h"

#include <atomic>
#include <mutex>

namespace portavo {

class PVSystem_Daemon_RemoteBLDiskShare;
class PVSystemScanner_DiscoveryPlugin;

// Reserved names. Systems are announced to listeners, and none of these is posted.
inline constexpr std::string_view PVManagerNewSystemAppeared = "PVManagerNewSystemAppeared";
inline constexpr std::string_view PVManagerNewNonSystemAppeared = "PVManagerNewNonSystemAppeared";
inline constexpr std::string_view PVManagerSystemDisAppeared = "PVManagerSystemDisAppeared";

/// The daemon's one registry of systems. It runs the discovery that its clients ask for, tells its
/// listeners what comes and goes, and remembers the chosen source so as to know it again.
///
/// Thread-safe. A look-up waits only for the lists, and answers null if it finds nothing. Adding
/// and removing wait for the scanner's queue and may wait for the main queue, so they are not for
/// listeners and waiters.
class PVSystemScanner final : public DLManagerListener,
                              public std::enable_shared_from_this<PVSystemScanner> {
public:
    using System = std::shared_ptr<PVSystem_Daemon>;
    using Systems = std::vector<System>;
    using Plugins = std::vector<std::shared_ptr<PVSystemScanner_DiscoveryPlugin>>;
    using AvailabilityCallback = std::function<void(const System& system)>;

    /// The first look-up makes the current system, so "/" must be open by then.
    static PVSystemScanner& sharedScanner();

    // Plug-ins

    void registerDiscoveryPlugin(std::shared_ptr<PVSystemScanner_DiscoveryPlugin> plugin);
    /// Empties the plug-in's list, announcing each system as removed, and lets it go.
    void unregisterDiscoveryPlugin(const std::shared_ptr<PVSystemScanner_DiscoveryPlugin>& plugin);
    Plugins discoveryPlugins() const { return m_discoveryPlugins.get(); }
    template <typename Plugin>
    std::shared_ptr<Plugin> registeredPluginOfType() const {
        for (const auto& plugin : discoveryPlugins())
            if (auto match = std::dynamic_pointer_cast<Plugin>(plugin))
                return match;
        return nullptr;
    }

    // Which discovery runs

    /// Holds the client weakly.
    void addScannerClient(std::weak_ptr<PVSystemScannerDaemonClient> client);
    /// May be called from the client's destructor.
    void removeScannerClient(const PVSystemScannerDaemonClient* client);
    /// Makes the state what the clients and the waiters need.
    void updateScannerState();

    PVScannerStateMask scannerState() const { return m_scannerState.get(); }
    /// The observer must not set the state.
    Observation observeScannerState(std::function<void(const PVScannerStateMask&)> observer) const;
    /// Holds until the state is next recomputed.
    void setScannerState(PVScannerStateMask state);
    void startScanning() { setScannerState(~PVScannerStateMask{0}); }
    void stopScanning() { setScannerState(0); }

    // Look-ups

    /// This computer's system, which is in no list. Null if it could not be made; the next call
    /// tries again.
    System currentSystem();
    /// The local list first, then those of the plug-ins.
    Systems allSystems();
    /// A string also finds the system that is listed under the URL that it spells.
    System findSystemByIdentifier(const PVPrimaryIdentifier& identifier);
    System findSystemByLongTermIdentifier(const PVLongTermIdentifier& identifier);
    System findSystemByURL(const Url& url);
    System matchPVSystem(const PVSystem_Daemon& system);

    /// Calls back at once if the system is known. Otherwise it runs the discovery for the system's
    /// class and calls back on the scanner's queue. A second waiter replaces the first.
    void notifyWhenSystemIsAvailable(const PVLongTermIdentifier& identifier,
                                     AvailabilityCallback callback);

    // Adding and removing

    /// Adds the system that a mirror's property dictionary describes.
    void systemAppeared(const Dictionary& dictionary);
    /// True if the system was known already and nothing changed; false both when it was added and
    /// when it was refused.
    bool addNewSystem(const System& system, bool replaceIfKnown = true);
    /// Its children go first. From the queue of any list the entries go at once, and the listeners
    /// hear of them later.
    void removeSystem(const System& system);
    /// Announces each system as removed and empties the list. No source counts as lost by this.
    void removeAllSystemsFromList(PVSystemList& list);
    /// Tells nobody.
    void removeSystemWithPrimaryIdentifier(const PVPrimaryIdentifier& identifier,
                                           PVSystemList& list);

    /// Every system that no plug-in generated.
    PVSystemList& localSystems() { return m_localSystems; }
    /// In the order of searching.
    std::vector<PVSystemList*> systemListsAndQueues();
    PVSystemList& listAndQueueForSystem(const PVSystem_Daemon& system);

    /// Hands the share the disk images that were mounted from it before it was found. True if
    /// there was one.
    bool registerAlreadyMountedBackups(PVSystem_Daemon_RemoteBLDiskShare& share);

    // Listeners

    /// Holds the listener weakly, and replays the current system and then every listed one to it.
    void addNewSystemChangesListener(std::weak_ptr<PVSystemScannerChangesProtocol> listener);
    /// May be called from the listener's destructor.
    void removeSystemChangesListener(const PVSystemScannerChangesProtocol* listener);
    void notifyListenersOfChange(const std::string& keyPath, const System& system);
    void askListenersToSelectSystem(const System& system);

    // Local disks

    void disksAppeared(const DLDisks& disks) override;
    void disksChanged(const DLDisks& disks) override;
    void disksDisappeared(const DLDisks& disks) override;
    /// True if a mount was started.
    bool mountDiskIfNeeded(const std::shared_ptr<DLDisk>& disk);
    /// Queues the scan.
    void scanDisk(const std::shared_ptr<DLDisk>& disk);
    void addArchiveAndInstallSystems(const Path& mountPoint);

    // The chosen source

    void setFinalSelectionForSystemWithPrimaryIdentifier(const PVPrimaryIdentifier& identifier);
    /// Marks the record lost, for which no system is needed, or records the system as the source.
    void markLostForLastKnownFinalSelectedSourceDiskDetails(bool lost, const System& system,
                                                            bool wasRegained);
    void updateLostSourceParentDetails(const PVSystem_Daemon& parent);
    void performFinalCleanup();

    PVLostSourceRecord lastKnownFinalSelectedSourceDiskDetails() const { return m_record.get(); }
    bool isSourceLost() const;
    std::optional<PVLongTermIdentifier> getLostSourceLTID() const;
    std::optional<std::string> getLostSourceClassName() const;
    /// The source's own mount point.
    std::optional<Path> getLostSourceParentMountPoint() const;
    std::optional<PVLongTermIdentifier> getLostSourceParentLTID() const;
    std::optional<std::string> getLostSourceParentClassName() const;
    std::optional<PVLongTermIdentifier> getLostSourceParentExLTID() const;
    std::optional<PVLongTermIdentifier> getLostGrandParentLTID() const;
    std::optional<std::string> getLostGrandParentClassName() const;
    std::optional<PVLongTermIdentifier> getLostGreatGrandParentLTID() const;

    // False if either side is missing.
    bool isLostSourceLTIDSameAs(const std::optional<PVLongTermIdentifier>& identifier) const;
    bool isLostSystemParentSameAs(const std::optional<PVLongTermIdentifier>& identifier) const;
    bool isLostSystemGrandParentSameAs(const std::optional<PVLongTermIdentifier>& identifier) const;
    bool
    isLostSystemGreatGrandParentSameAs(const std::optional<PVLongTermIdentifier>& identifier) const;
    bool isLostSourceSameAs(const System& system) const;
    bool isLostSourceParentSameAs(const System& system) const;
    bool isLostSourceParentExSameAs(const System& system) const;
    /// Whether `url` is the lost source's disk image on a share that was mounted anew: it differs
    /// from the recorded one in one component of the same length. An equal URL does not match.
    bool isLostSourceParentABLSparseBundleThatMatches(const Url& url) const;

    /// For tests that share a process, each with a root of its own: stops the discovery that only
    /// clients that have gone asked for, empties every list, announcing each system as removed, and
    /// forgets the chosen source and the waiters. This computer's
    /// system is made anew for the next root that is open when it is asked for. Call it once the
    /// test's clients have gone.
    void forgetSystemsForTesting();

private:
    struct Client {
        std::weak_ptr<PVSystemScannerDaemonClient> client;
        Observation observation;
    };
    struct VolumePairing;

    PVSystemScanner();

    /// Runs the function on the scanner's queue and waits, unless the caller is on it.
    void onScannerQueue(const std::function<void()>& function);

    void changeScanningState(PVScannerStateMask from, PVScannerStateMask to);
    void startScanners(PVScannerStateMask from, PVScannerStateMask to);
    void stopScanners(PVScannerStateMask from, PVScannerStateMask to);
    bool needsSystemRetention(PVScannerStateMask state) const;

    void removeChildren(const PVSystem_Daemon& parent);
    bool isOnAListQueue();
    /// Only on the scanner's queue.
    void fireWaitersFor(const System& system);

    void forEachListener(const std::function<void(PVSystemScannerChangesProtocol&)>& tell);
    void notifyListenersOfNewSystem(const System& system);
    void notifyListenersOfRemovedSystem(const System& system);
    void notifyListenersOfImmediateRemovals(const Systems& systems);
    void startObservingSystem(const System& system);
    void stopObservingSystem(const System& system);

    // Only on the disk-scan queue.
    void scanDiskNow(const std::shared_ptr<DLDisk>& disk);
    std::optional<VolumePairing> pairVolume(const DLDisk& disk);
    void scanLockedVolume(const std::shared_ptr<DLDisk>& disk);
    void scanMountedVolume(const std::shared_ptr<DLDisk>& disk, const Path& mountPoint,
                           const VolumePairing& pairing);
    void removeSystemsOnDisk(const std::shared_ptr<DLDisk>& disk);
    bool isKnown(PVSystemClass systemClass, const PVPrimaryIdentifier& identifier);
    bool hasUUIDOfCurrentSystem(const DLDisk& disk);

    void recordSource(const System& system, bool wasRegained);
    void markSourceLost();
    bool isRecordedVolume(const PVSystem_Daemon& system) const;
    void checkForLossOfVolume(const System& system);
    void checkForRecoveryOfVolume(const System& system);
    void checkForLossOfBackup(const System& child);
    void removeLostStepChild();

    const Queue m_scannerQueue = Queue::serial("com.quinvo.Korlane.portavo.SystemScanner");
    /// Takes every disk event and the emptying of the local list too, which keeps them in order.
    const Queue m_scanningDisk = Queue::serial("com.quinvo.Korlane.portavo.ScanningDisk");
    /// Announces the removals that were made on a list's queue, in their order.
    const Queue m_lateRemovals = Queue::serial("com.quinvo.Korlane.portavo.LateRemovals");
    PVSystemList m_localSystems{"com.quinvo.Korlane.portavo.LocalSystemList"};
    /// Made again by the next look-up while null.
    Guarded<System> m_currentSystem;
    Guarded<Plugins> m_discoveryPlugins;

    /// Keeps changes of the state in the order in which they are queued.
    std::mutex m_stateChangeMutex;
    Observable<PVScannerStateMask> m_scannerState;
    Guarded<std::map<System, Observation>> m_observedSystems;

    // Only on the scanner's queue.
    std::vector<Client> m_scannerClients;
    std::vector<std::weak_ptr<PVSystemScannerChangesProtocol>> m_systemEventListeners;
    std::map<PVLongTermIdentifier, AvailabilityCallback> m_availabilityNotifications;
    bool m_hasRefreshedBlocklist = false;

    Guarded<PVLostSourceRecord> m_record;
    Guarded<std::weak_ptr<PVSystem_Daemon>> m_recordedSystem;
    /// A backup that is being removed has the recorded source among its other dates.
    std::atomic<bool> m_mustRemovelastKnownFinalBLSelectedSourceDisk = false;
};

} // namespace portavo
