#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Timer.h"
#include "platform/ipc/Listener.h"
#include "sources/scanner/PVSystemScannerDaemonClient.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace portavo {

class DralMigrationDaemonAdditionsProtocol;
class PVDQPCClientConnection;

/// The daemon's one service object. It accepts the connections of the named services that its
/// additions offer, gives each an endpoint, combines the discovery that the clients ask for, and
/// ends the process once it has been idle for 30 seconds.
///
/// The program makes it with sharedDaemon(), calls startListeningForConnections() once and runs
/// the main queue. Once a signal has begun its ending it takes no new client, while it still saves
/// what it must: a client that comes then waits for it to let go of the root. Acceptance, removal
/// and the idle check wait for the service queue, so none of them may be called from it; the rest
/// may be called from any thread.
class PortavoDaemon final : public ipc::ListenerDelegate,
                            public PVSystemScannerDaemonClient,
                            public std::enable_shared_from_this<PortavoDaemon> {
public:
    static constexpr Seconds idleExitPeriod = 30s;

    /// Made on first use, which also routes the signals and makes the manager and the engine.
    static PortavoDaemon& sharedDaemon();
    /// The signals that end the daemon wait until it has been made. First thing in main(),
    /// before any thread.
    static void holdTerminationSignals();

    void
    registerDaemonAddition(const std::shared_ptr<DralMigrationDaemonAdditionsProtocol>& addition);
    /// Resumes the listeners once the request queue has been scanned, without waiting for that.
    void startListeningForConnections();

    void performOnServiceQueue(Task task, bool blocking = false);

    bool shouldAcceptNewConnection(const ipc::Listener& listener,
                                   const std::shared_ptr<ipc::Connection>& connection) override;

    /// The OR of every live endpoint's requested scanner state.
    const Observable<PVScannerStateMask>& requestedDaemonScannerState() const override {
        return m_requestedDaemonScannerState;
    }
    /// How many connections are live. Waits for the service queue.
    std::size_t clientConnectionCount() const;

private:
    PortavoDaemon();
    void initialize();

    void removeConnection(const std::shared_ptr<PVDQPCClientConnection>& endpoint,
                          const std::shared_ptr<ipc::Connection>& connection);
    // Only on the service queue.
    void updateRequestedScannerState();
    void addConnectionObservers(const std::shared_ptr<PVDQPCClientConnection>& endpoint);
    void removeConnectionObservers(const PVDQPCClientConnection& endpoint);
    void updateServicesStateAfterRemoval(PVDQPCClientConnection& endpoint);

    bool daemonIsIdle();
    void doIdleCheck();
    void attemptIdleExit();
    static void terminationHandler(int signal);

    const Queue m_serviceQueue = Queue::serial("com.quinvo.Korlane.portavod.Service");
    std::vector<std::shared_ptr<DralMigrationDaemonAdditionsProtocol>> m_daemonAdditions;
    Observable<PVScannerStateMask> m_requestedDaemonScannerState{0};
    Observation m_engineStateObservation;

    // Only on the service queue.
    struct Client {
        std::shared_ptr<ipc::Connection> connection;
        std::shared_ptr<PVDQPCClientConnection> endpoint;
        Observation observation;
    };
    std::vector<Client> m_clientConnections;
    Timer m_shutdownTimer;
    /// Set by a signal, for good.
    std::atomic<bool> m_isEnding = false;
    /// While an idle exit makes sure that no client came meanwhile.
    std::atomic<bool> m_isExitingIdle = false;
    /// The connections being accepted, which are not yet among the clients.
    std::atomic<int> m_acceptingClients = 0;
    std::atomic<bool> m_saidEnding = false;
};

} // namespace portavo
