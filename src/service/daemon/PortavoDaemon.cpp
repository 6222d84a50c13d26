/*
 * Keeps the list of connected clients and decides from it, together with the engine's state, when
 * the process may end. A connection passes the entitlement check, gets its endpoint from an
 * addition, joins the list and is then resumed; its invalidation or interruption takes it out
 * again. The list, the observations in it and the shutdown timer are touched on the serial service
 * queue, while two atomic flags and a counter settle the race between accepting a client and
 * exiting. Changes of clients or of the engine's state lead to an idle check, which starts or
 * cancels the timer.
 */
#include "service/daemon/PortavoDaemon.h"

#include "engine/PVEnumNameTransformers.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/processes/FaultPoint.h"
#include "platform/system/processes/Process.h"
#include "platform/system/processes/Signals.h"
#include "service/daemon/DMNDaemonAdditions.h"
#include "service/daemon/DralMigrationDaemonCoreAdditions.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace portavo {

// The static's initialiser runs once even if several threads arrive together; the others wait for
// it. initialize() is kept out of the constructor because weak and shared references to this exist
// only once a shared_ptr owns the object.
PortavoDaemon& PortavoDaemon::sharedDaemon() {
    // Never destroyed: listeners, timers and the signal thread reach it until the process ends.
    static PortavoDaemon& daemon = [] -> PortavoDaemon& {
        auto* made = new std::shared_ptr<PortavoDaemon>(new PortavoDaemon());
        (*made)->initialize();
        return **made;
    }();
    return daemon;
}

PortavoDaemon::PortavoDaemon() {
    // Registered by class name before initialize() first reaches the manager, so that a lookup by
    // name finds them from the start.
    PVValueTransformer::setValueTransformer(std::make_shared<PVRequestTypeTransformer>(),
                                            PVRequestTypeTransformer::className);
    PVValueTransformer::setValueTransformer(std::make_shared<PVRequestStateTransformer>(),
                                            PVRequestStateTransformer::className);
    PVValueTransformer::setValueTransformer(std::make_shared<PVEngineStateTransformer>(),
                                            PVEngineStateTransformer::className);
}

void PortavoDaemon::holdTerminationSignals() {
    signals::hold({SIGINT, SIGTERM});
}

// With SIGPIPE ignored, a write to a pipe or socket whose reader has gone fails with an error
// instead of killing the daemon.
void PortavoDaemon::initialize() {
    signals::route({SIGINT, SIGTERM}, &PortavoDaemon::terminationHandler);
    signals::ignore(SIGPIPE);

    PVManager& manager = PVManager::sharedManager();
    m_engineStateObservation =
        manager.engine()->observeState(weakly(this, [this](const PVEngineState&) {
            // The handler runs on the main queue, and the idle check waits for the service queue.
            Queue::global().async(weakly(this, [this] { doIdleCheck(); }));
        }));

    registerDaemonAddition(std::make_shared<DralMigrationDaemonCoreAdditions>());
    registerDaemonAddition(std::make_shared<DMNDaemonAdditions>());
}

void PortavoDaemon::terminationHandler(int signal) {
    // Set before the wait below, so that shouldAcceptNewConnection() already refuses clients while
    // the last saves are written.
    sharedDaemon().m_isEnding = true;
    std::fprintf(stderr, "Caught signal %d, exiting\n", signal);
    faultPoint("daemon.terminating");
    // Saves of the request are asynchronous; what they have been asked to write gets written.
    PVManager::sharedManager().waitForRequestQueue();
    PerformFinalServerCleanup();
    // The signal's number becomes the argument of the exit, 15 for SIGTERM, where an idle exit
    // passes 0.
    exitProcess(signal);
}

// The order of registration is the order in which shouldAcceptNewConnection() asks the additions.
// The list has no lock and is walked outside the service queue, so additions belong here before
// the listeners are resumed.
void PortavoDaemon::registerDaemonAddition(
    const std::shared_ptr<DralMigrationDaemonAdditionsProtocol>& addition) {
    m_daemonAdditions.push_back(addition);
    addition->registerAdditions(*this);
}

void PortavoDaemon::startListeningForConnections() {
    PVManager& manager = PVManager::sharedManager();
    manager.blockUpgradeRequests();
    manager.scanRequestQueue();
    PVSystemScanner::sharedScanner().addScannerClient(
        std::static_pointer_cast<PVSystemScannerDaemonClient>(shared_from_this()));
    for (const auto& addition : m_daemonAdditions)
        addition->createListeners(*this);
    // The scan hands a request left in flight to the engine, and needs the main queue for that.
    // Until it has, a client would find the engine idle.
    Queue::global().async([this] {
        PVManager::sharedManager().waitForRequestQueue();
        for (const auto& addition : m_daemonAdditions)
            addition->resumeListeners(*this);
    });
}

// A blocking call from the service queue itself would wait for itself, as the queue is serial.
void PortavoDaemon::performOnServiceQueue(Task task, bool blocking) {
    if (blocking)
        m_serviceQueue.sync(task);
    else
        m_serviceQueue.async(std::move(task));
}

std::size_t PortavoDaemon::clientConnectionCount() const {
    return m_serviceQueue.sync([this] { return m_clientConnections.size(); });
}

bool PortavoDaemon::shouldAcceptNewConnection(const ipc::Listener& listener,
                                              const std::shared_ptr<ipc::Connection>& connection) {
    // A client that joined now would lose its daemon in a moment. It asks again until the root
    // is free, so this is said once. Counted before the daemon's ending is looked at, and until
    // the client is among the connections, so that an idle exit never misses it.
    ++m_acceptingClients;
    const ScopeGuard accepted([this] { --m_acceptingClients; });
    if (m_isEnding || m_isExitingIdle) {
        if (!m_saidEnding.exchange(true))
            PVLogging::info("portavod: Refusing new clients while the daemon ends.");
        return false;
    }
    // Checked before the additions are asked, so none of them sees a connection without the
    // entitlement.
    const Value entitlement = connection->valueForEntitlement(kPVDaemonConnectionEntitlementName);
    if (!entitlement.isTrue()) {
        PVLogging::error("portavod: <Security> Rejecting connection due to lack of entitlement.");
        return false;
    }

    PVDVending vended;
    // The first addition that sets an endpoint gets the client. An endpoint without a remote
    // interface is accepted only if its addition has cleared requiresRemoteInterface, which is set
    // again for each addition.
    for (const auto& addition : m_daemonAdditions) {
        vended.endpoint = nullptr;
        vended.requiresRemoteInterface = true;
        addition->client(vended, listener, *connection);
        if (vended.endpoint)
            break;
    }
    const auto endpoint = vended.endpoint;
    if (!endpoint || (vended.remoteInterface.empty() && vended.requiresRemoteInterface))
        return false;

    endpoint->exportOn(*connection);
    endpoint->setQpcConnection(connection);

    // The client is listed before its handlers are set and the connection resumed. Otherwise a
    // removal could run first and find nothing, and the entry added after it would keep the daemon
    // from ever being idle.
    m_serviceQueue.sync([&] {
        PVLogging::info("portavod: Adding client {}", endpoint->description());
        m_clientConnections.push_back({connection, endpoint, {}});
        // Needs the entry just pushed, since it looks the client up by its endpoint.
        addConnectionObservers(endpoint);
        updateRequestedScannerState();
    });
    doIdleCheck();

    // Whichever comes first. The connection lets go of both handlers once it has ended.
    const auto removal = [this, endpoint, weak = std::weak_ptr(connection),
                          once = std::make_shared<std::atomic_flag>()] {
        // Both handlers are copies of one lambda and share this flag, so the second to run returns
        // here.
        if (once->test_and_set())
            return;
        // Held weakly so that the handlers don't keep their own connection alive. If it is already
        // gone, the entry is found by its endpoint alone.
        removeConnection(endpoint, weak.lock());
    };
    connection->setInvalidationHandler(removal);
    connection->setInterruptionHandler(removal);
    connection->resume();

    m_serviceQueue.sync([&] { endpoint->start(); });
    return true;
}

void PortavoDaemon::removeConnection(const std::shared_ptr<PVDQPCClientConnection>& endpoint,
                                     const std::shared_ptr<ipc::Connection>& connection) {
    // The observation ends first, while the entry that holds it is still listed, so the endpoint's
    // shutdown is no longer followed. Only then is the endpoint invalidated and the entry erased.
    m_serviceQueue.sync([&] {
        PVLogging::info("portavod: Removing client {}", endpoint->description());
        removeConnectionObservers(*endpoint);
    });
    m_serviceQueue.sync([&] { endpoint->invalidate(); });
    m_serviceQueue.sync([&] {
        std::erase_if(m_clientConnections, [&](const Client& client) {
            return client.endpoint == endpoint || (connection && client.connection == connection);
        });
        updateServicesStateAfterRemoval(*endpoint);
        updateRequestedScannerState();
    });
    doIdleCheck();
}

void PortavoDaemon::addConnectionObservers(
    const std::shared_ptr<PVDQPCClientConnection>& endpoint) {
    const auto found = std::ranges::find(m_clientConnections, endpoint, &Client::endpoint);
    if (found == m_clientConnections.end())
        return;
    found->observation =
        endpoint->requestedScannerState().observe(weakly(this, [this](const std::uint64_t&) {
            // Asynchronous, so that a state changed from the service queue itself doesn't
            // deadlock.
            m_serviceQueue.async(weakly(this, [this] { updateRequestedScannerState(); }));
        }));
}

void PortavoDaemon::removeConnectionObservers(const PVDQPCClientConnection& endpoint) {
    for (Client& client : m_clientConnections) {
        if (client.endpoint.get() == &endpoint)
            client.observation.end();
    }
}

void PortavoDaemon::updateServicesStateAfterRemoval(PVDQPCClientConnection& endpoint) {
    for (const auto& addition : m_daemonAdditions)
        addition->updateServiceStateAfterRemoval(endpoint);
}

// Queued rather than run at once, so a caller already on the service queue finishes its change to
// the list first. Clients asking for 1 and 4 give 5; when the second leaves, the mask falls to 1,
// and with no client to 0.
void PortavoDaemon::updateRequestedScannerState() {
    m_serviceQueue.async(weakly(this, [this] {
        PVScannerStateMask combined = 0;
        for (const Client& client : m_clientConnections)
            combined |= client.endpoint->requestedScannerState().get();
        // Set only on a real change, so observers aren't woken for the same mask.
        if (combined != m_requestedDaemonScannerState.get())
            m_requestedDaemonScannerState.set(combined);
    }));
}

bool PortavoDaemon::daemonIsIdle() {
    if (clientConnectionCount() != 0)
        return false;
    PVManager& manager = PVManager::sharedManager();
    return manager.engine()->state() == PVEngineState::Idle && !manager.disableIdleExit.get();
}

void PortavoDaemon::doIdleCheck() {
    // Worked out before the block is queued, because counting the clients waits for the service
    // queue and would deadlock inside it.
    const bool isIdle = daemonIsIdle();
    m_serviceQueue.async(weakly(this, [this, isIdle] {
        if (isIdle) {
            m_shutdownTimer =
                Timer::repeating(Queue::global(), idleExitPeriod,
                                 weakly(this, [this] { attemptIdleExit(); }), idleExitPeriod);
        } else {
            m_shutdownTimer.cancel();
        }
    }));
}

void PortavoDaemon::attemptIdleExit() {
    if (daemonIsIdle()) {
        // From here on it takes no client. One that was being accepted as it decided is counted
        // by one of the two: it is refused, or the daemon stays for it.
        m_isExitingIdle = true;
        // The counter must be read before the list. A client leaves the counter only after it has
        // been listed, so one that finishes between the two reads is still seen by daemonIsIdle().
        // In the reverse order it could be missed by both.
        if (m_acceptingClients == 0 && daemonIsIdle()) {
            PVLogging::info("portavod: Idle exiting.");
            faultPoint("daemon.idleExiting");
            PVManager::sharedManager().waitForRequestQueue();
            exitProcess(0);
        }
        m_isExitingIdle = false;
    }
    // Reached when the exit was called off. The new check cancels the timer if the daemon is busy
    // and starts another period if it is idle.
    Queue::global().async(weakly(this, [this] { doIdleCheck(); }));
}

} // namespace portavo
