#pragma once

#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/UserActivities.h"
#include "service/client/PVSystemClientMirror.h"
#include "service/client/PVSystemScannerClient.h"
#include "service/client/PVSystem_Client.h"
#include "service/protocol/MigratableEventsListener.h"
#include "service/protocol/PVDPScannerProtocol.h"

#include <map>
#include <vector>

namespace portavo {

class PVSystem_Client_Network;

/// The assistant's one connection to the daemon's SelectSource service: a mirror for each system
/// that the daemon reports, this computer's apart, and the discovery that its clients ask for.
/// Every mirror sends its queries through its daemon proxy. It never reconnects.
///
/// Tables, listeners and the scanner state change on the main queue. Registration, look-ups and
/// the requests may come from any thread.
class PVSystemScanner_Client final : public MigratableEventsListener,
                                     public PVMirrorScanner,
                                     public std::enable_shared_from_this<PVSystemScanner_Client> {
public:
    using Filter = std::function<bool(const PVSystem_Client&)>;

    /// Made, connected and installed as the service clients' scanner on first use.
    static std::shared_ptr<PVSystemScanner_Client> sharedScannerClient();
    /// For tests, which each start a daemon of their own in one process: ends the shared client's
    /// connection, so that the next use makes a new client that connects anew.
    static void disconnectSharedForTesting();

    /// Null when there is no connection.
    const ipc::Proxy<PVDPScannerProtocol>* daemonProxy() const;

    // Registration. Clients and listeners are held weakly.

    /// A PVSystemScannerClient also hears of highlights and of a lost connection.
    void addScannerClient(std::weak_ptr<PVMirrorScannerClient> client) override;
    void removeScannerClient(const PVMirrorScannerClient* client) override;
    /// The listener hears of every system known so far, this computer's aside.
    void addNewSystemChangesListener(
        const std::shared_ptr<PVSystemScannerClientChangesProtocol>& listener);
    void removeSystemChangesListener(
        const std::shared_ptr<PVSystemScannerClientChangesProtocol>& listener);
    /// For a service client, which hears of added and removed systems only.
    void addNewSystemChangesListener(std::weak_ptr<PVMirrorChangesListener> listener) override;
    void removeSystemChangesListener(const PVMirrorChangesListener* listener) override;

    // Look-ups

    /// Every reported system but this computer.
    std::vector<std::shared_ptr<PVSystem_Client>> allSystems() const;
    /// Told on the main queue when allSystems() changes.
    Observation observeAllSystems(std::function<void()> observer) const;
    /// Null until this computer is reported.
    std::shared_ptr<PVSystem_Client> currentSystemIfKnown() const { return m_currentSystem.get(); }
    /// This computer, as the service clients see it. Waits as findSystemByIdentifier() does.
    std::shared_ptr<PVSystemMirror> currentSystem() override;
    /// The one view of that mirror for the service clients.
    std::shared_ptr<PVSystemClientMirror> mirrorFor(const std::shared_ptr<PVSystem_Client>& system);
    /// Waits until this computer is known (running the main queue when called there), then looks
    /// the identifier up: this computer's own, or its root's file URL, gives currentSystem().
    /// Null if not found, or if the connection failed before this computer was reported.
    std::shared_ptr<PVSystem_Client> findSystemByIdentifier(const PVPrimaryIdentifier& identifier);
    /// What the source chooser lists, in its order.
    std::vector<std::shared_ptr<PVSystem_Client>> displaySystems() const;
    void setDisplaySystemsFilter(Filter filter);
    static Filter windowsSystemsOnlyPredicate();
    static Filter nonWindowsSystemsOnlyPredicate();
    std::string prettyPrintAllSystems() const;

    // Requests to the daemon. They do nothing without a connection.

    void mount(const PVSystem_Client& system);
    void mountWithPassword(const PVSystem_Client& system, const std::string& password);
    void unmount(const PVSystem_Client& system);
    void addNonChimewellRemoteShare(const Url& share);
    void setFinalSelectionForSystemWithPrimaryIdentifier(const PVSystemID& system);
    /// Blocks for the answer; none if there is none.
    PVSystemID primaryIDForNewSystemCreatedWithMountPoint(
        const Path& mountPoint, const std::optional<std::string>& zaDiskID,
        const std::optional<Url>& remoteDiskID, const Path& volumeURL);
    /// Blocks for the answer; 0 if there is none.
    std::uint64_t actualScannerState() const;

    // State

    /// The OR of the clients' requests, as last sent to the daemon.
    const Observable<std::uint64_t>& scannerState() const { return m_scannerState; }
    /// Advertise this computer while computers on the network are asked for.
    Observable<bool> automaticallyAdvertiseRelaycast{false};
    /// The advertisement's passcode; none before the first one.
    std::optional<std::string> relaycastPasscode() const { return m_relaycastPasscode.get(); }
    bool currentlyLostConnectedSourceSystem() const { return m_lostSource; }
    /// Shared by the progress client and pane.
    Observable<bool> hostingWirelessAP{false};
    Observable<bool> attemptingWirelessNetworkSwitch{false};

    // MigratableEventsListener, from the connection's queue.
    void systemAppeared(const Dictionary& system) override;
    void systemDisappeared(const Dictionary& system) override;
    void systemChanged(const Dictionary& system) override;
    void requestUIFocusOnSystem(const PVSystemID& system) override;

private:
    PVSystemScanner_Client() = default;
    void connectToDaemon();
    void connectionErrorOccurred(const Error* error);

    // On the main queue.
    void handleSystemAppeared(const Dictionary& dictionary);
    void handleSystemDisappeared(const Dictionary& dictionary);
    void handleSystemChanged(const Dictionary& dictionary);
    void addNewSystem(const std::shared_ptr<PVSystem_Client>& system);
    void updateAllChildReferences();
    /// Whether a computer on the network is listed: hidden when its hint does not answer this
    /// computer's advertisement.
    void decideAvailability(PVSystem_Client_Network& network);
    void updateScannerState();
    void storeScannerState(std::uint64_t state);
    void startAdvertisingRelaycastTargetWithIdentifier(const std::optional<std::string>& name);
    void stopAdvertisingRelaycast();
    void notifyListenersOfLostCurrentSourceDiskStatus(bool lost);
    void startObservingSystem(const std::shared_ptr<PVSystem_Client>& system);
    void stopObservingSystem(const PVSystem_Client& system);

    std::shared_ptr<PVSystem_Client> storedSystem(const PVPrimaryIdentifier& identifier) const;
    /// The listeners still alive, for a call on the main queue.
    std::vector<std::shared_ptr<PVSystemScannerClientChangesProtocol>> listeners() const;
    std::vector<std::shared_ptr<PVMirrorScannerClient>> clients() const;
    void waitForCurrentSystem();
    /// Runs `notify` on the main queue, waiting for it when called elsewhere.
    void onMainQueue(std::function<void()> notify) const;

    std::shared_ptr<ipc::Connection> m_connection;
    std::optional<ipc::Proxy<PVDPScannerProtocol>> m_daemonProxy;
    /// Set once this computer is known, or the connection has failed.
    Event m_currentSystemSettled;

    const Queue m_systemDictQueue = Queue::serial("PVSystemScanner_Client systemDict");
    PVSystem_Client::Table m_systemDict;
    Guarded<std::shared_ptr<PVSystem_Client>> m_currentSystem;
    Signal<> m_allSystemsChanged;
    Guarded<Filter> m_displaySystemsFilter;

    struct Registered {
        std::weak_ptr<PVMirrorScannerClient> client;
        Observation observation;
    };
    Guarded<std::vector<Registered>> m_scannerClients;
    Guarded<std::vector<std::weak_ptr<PVSystemScannerClientChangesProtocol>>> m_listeners;
    /// What stands for each service client's listener among the listeners.
    using MirrorListeners = std::map<const PVMirrorChangesListener*,
                                     std::shared_ptr<PVSystemScannerClientChangesProtocol>>;
    Guarded<MirrorListeners> m_mirrorListeners;
    using Mirrors = std::map<const PVSystem_Client*, std::shared_ptr<PVSystemClientMirror>>;
    Guarded<Mirrors> m_mirrors;
    /// Of the mirrors' monitored keys; on the main queue.
    std::map<const PVSystem_Client*, std::vector<Observation>> m_observedSystems;

    Observable<std::uint64_t> m_scannerState{0};
    std::uint64_t m_previousScannerState = 0;
    std::vector<Observation> m_ownObservations;
    std::unique_ptr<UserActivities::Activity> m_relaycastActivity;
    Guarded<std::optional<std::string>> m_relaycastPasscode;
    std::atomic<bool> m_lostSource = false;
};

} // namespace portavo
