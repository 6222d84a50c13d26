#pragma once

#include "networking/PVNConnection.h"
#include "networking/PVNStream.h"
#include "networking/PVNetworkInterfaceType.h"
#include "networking/PVNetworkProtocol.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace portavo {

class PVNIdentity;
class PVNLink;
class PVNNetworkSession;
class PVNPairingClient;
class PVNSecurityProviderDelegate;

/// What a session tells its owner. Every connection attempt ends in exactly one of
/// sessionDidFailConnectionToPeerNamed(), sessionDeterminingFastestConnection() (followed later
/// by sessionIsActive() or a failure) or sessionIsActive(); a name that cannot be resolved
/// sends sessionFailedToResolvePeerNamed() first. Callbacks come on a thread of the session's,
/// never the main queue, and may block briefly.
class PVNNetworkSessionDelegate {
public:
    virtual ~PVNNetworkSessionDelegate() = default;

    /// The peer's record changed while it was known.
    virtual void sessionPeerNamedUpdatedTxtRecord(PVNNetworkSession& session,
                                                  const std::string& peerName,
                                                  const PVNTxtRecord& txtRecord) = 0;
    /// Whether the peer may be spoken to at this address; asked before each link is made.
    virtual bool sessionShouldAcceptPeerWithAddress(PVNNetworkSession& session,
                                                    const std::string& address) = 0;
    virtual void sessionDiscoveredPeerNamed(PVNNetworkSession& session,
                                            const std::string& peerName) = 0;
    virtual void sessionPeerDisappeared(PVNNetworkSession& session,
                                        const std::string& peerName) = 0;
    virtual void sessionFailedToResolvePeerNamed(PVNNetworkSession& session,
                                                 const std::string& peerName, int errorCode) = 0;
    virtual void sessionResolvedPeerNamed(PVNNetworkSession& session, const std::string& peerName,
                                          const PVNTxtRecord& txtRecord) = 0;
    virtual void sessionDidFailConnectionToPeerNamed(PVNNetworkSession& session,
                                                     const std::string& peerName) = 0;
    virtual void sessionDetectedNetworkConfigurationChanged(PVNNetworkSession& session) = 0;
    /// The session measures its links first; sessionIsActive() follows.
    virtual void sessionDeterminingFastestConnection(PVNNetworkSession& session) = 0;
    /// A link that measured faster than the active one stands; assumeFastestConnection() moves
    /// to it.
    virtual void sessionHasFasterConnectionAvailable(PVNNetworkSession& session) = 0;
    /// A link became the active one, the first included; its sample is in MiB per second.
    virtual void
    sessionPromotedNewConnectionToActive(PVNNetworkSession& session,
                                         const std::shared_ptr<PVNConnection>& connection) = 0;
    virtual void
    sessionFinishedSamplingConnection(PVNNetworkSession& session,
                                      const std::shared_ptr<PVNConnection>& connection) = 0;
    /// Streams can be opened. Also after the session has reconnected by itself.
    virtual void sessionIsActive(PVNNetworkSession& session) = 0;
    /// The peer opened a stream toward this end. In this protocol only the connecting end
    /// opens streams, so a session that connected never hears it.
    virtual void sessionNewIncomingStream(PVNNetworkSession& session, PVNStream& stream) = 0;
    /// A stream of the session's is closing.
    virtual void sessionStreamClosing(PVNNetworkSession& session, PVNStream& stream) = 0;
    /// A link broke. `active` tells whether it was the active one, and `didReplaceActive`
    /// whether another link took its place; when none did, the session reconnects by itself and
    /// sends sessionIsActive() again once it has.
    virtual void sessionInterrupted(PVNNetworkSession& session,
                                    const std::shared_ptr<PVNConnection>& connection, bool active,
                                    bool didReplaceActive) = 0;
    /// Both samples in MiB per second.
    virtual void sessionBenchmarkedSoftAP(PVNNetworkSession& session, double softAPSample,
                                          double infrastructureSample) = 0;
    /// A secret that both computers were handed, which replaces the person's confirmation.
    virtual std::optional<std::string> secretPassword() const = 0;

    /// Whether the session holds back further actions (true) or lets them go again (false).
    virtual void sessionShouldSuspendFurtherActions(PVNNetworkSession& /*session*/,
                                                    bool /*suspend*/) {}
    /// The links stand as given: the active one (or none) and the others, in the session's order.
    virtual void sessionActiveConnectionAuxConnections(
        PVNNetworkSession& /*session*/, const std::shared_ptr<PVNConnection>& /*active*/,
        const std::vector<std::shared_ptr<PVNConnection>>& /*aux*/) {}
    /// The source asks its person to confirm this code; the chooser shows it meanwhile.
    virtual void sessionShowsPasscode(PVNNetworkSession& /*session*/, std::uint64_t /*passcode*/) {}
};

/// What the other end of a session is.
enum class PVNRemoteSystemType { Computer = 0, PC = 1 };

/// The session with another computer, over as many connections as it takes: one link for each
/// address of the peer, each measured, the fastest active and the others standing by. A lost
/// active link is replaced by another, or else the session reconnects by itself (no person is
/// asked again) and tells sessionIsActive() anew. Thread-safe.
class PVNNetworkSession : public std::enable_shared_from_this<PVNNetworkSession> {
public:
    static std::shared_ptr<PVNNetworkSession> create();
    ~PVNNetworkSession();

    /// The service type of the peers that it connects to.
    static std::string type() { return PVNMigrationServiceType; }

    void setDelegate(std::weak_ptr<PVNNetworkSessionDelegate> delegate);
    /// Replaces the person's confirmation with a secret that both computers were handed. The
    /// delegate's secretPassword(), when it has one, comes first.
    void setSecretPassword(std::optional<std::string> secret);
    /// Who this end is in TLS, and whether the peer's certificate is the one meant. Without a
    /// delegate, this computer's identity and the key that the peer is to have.
    void setSecurityProviderDelegate(std::weak_ptr<PVNSecurityProviderDelegate> delegate);
    /// Keeps to IPv4 addresses of the peer.
    void setDisallowsIPV6(bool disallows) { m_disallowsIPV6 = disallows; }
    bool disallowsIPV6() const { return m_disallowsIPV6; }
    /// Sources of that age are served by a server of this system too, which speaks TLS 1.3 like
    /// any other: the flag is kept, and changes nothing on the wire.
    void setPactwire106Compatibility(bool compatible) { m_pactwire106Compatibility = compatible; }
    bool pactwire106Compatibility() const { return m_pactwire106Compatibility; }

    /// One way to reach the peer: an address of it on one interface of this computer.
    struct Endpoint {
        std::string address;
        std::uint16_t port = 0;
        /// The interface of this computer that it was found on.
        std::string interface;
        bool operator==(const Endpoint&) const = default;
    };
    /// What discovery found of the peer, the browser's to give; replaced as the peer comes and
    /// goes on interfaces.
    void setResolvedPeer(const std::string& peerName, const std::string& keyDigest,
                         const PVNTxtRecord& txtRecord, std::vector<Endpoint> endpoints);
    std::vector<Endpoint> resolvedEndpoints() const;
    /// The record that the peer was resolved with.
    PVNTxtRecord resolvedTxtRecord() const;
    /// The browser's: the peer advertises another record now. The delegate hears of it.
    void peerUpdatedTxtRecord(const std::string& peerName, const PVNTxtRecord& txtRecord);
    /// The browser's: the peer has left every interface. The delegate hears of it; the links
    /// that stand go on as long as they can.
    void peerDisappeared(const std::string& peerName);

    /// Starts an attempt and returns at once; the delegate hears how it ends. The source must
    /// show the key with that digest. An attempt that runs is ended first.
    void connectToAddress(const std::string& address, std::uint16_t port,
                          const std::string& serverKeyDigest, const std::string& peerName);
    /// The same, for the peer that discovery resolved under this name; one that it has not
    /// resolved ends the attempt with sessionFailedToResolvePeerNamed() and then a failed
    /// connection.
    void connectToPeerNamed(const std::string& peerName);

    void setRemoteSystemType(PVNRemoteSystemType type) { m_remoteSystemType = type; }
    PVNRemoteSystemType remoteSystemType() const { return m_remoteSystemType; }
    /// Lets the session survive allowedDisconnects more losses of every link to its peer from
    /// now on, reconnecting by itself; after that a loss fails the connection.
    void updateAllowedDisconnectsUpperBound();
    std::uint64_t allowedDisconnectsUpperBound() const { return m_allowedDisconnectsUpperBound; }
    static constexpr std::uint64_t allowedDisconnects = 64;
    /// Ends the attempt that runs (it fails, as any attempt ends with a callback) and every link.
    /// A new attempt may follow.
    void closeAllConnections();
    bool isActive() const { return m_active; }

    /// Opens a stream to the server's handler on the active connection, without waiting for the
    /// other end. Fails with NotConnected while there is none.
    Result<std::unique_ptr<PVNStream>> openStream(std::uint32_t actionID);

    /// Opens a stream for bulk data, such as a range of a large file, on whichever of the active
    /// link and the bulk links carries the fewest streams. Fails as openStream() does.
    Result<std::unique_ptr<PVNStream>> openBulkStream(std::uint32_t actionID);
    /// Further links of the paired key to the active link's address, made once the session is
    /// active: one TLS link keeps one thread busy at each end, so bulk data travels over several
    /// at once. They are neither measured nor promoted, and losing one interrupts nothing.
    std::vector<std::shared_ptr<PVNConnection>> bulkConnections() const;
    static constexpr std::size_t bulkLinkCount = 3;

    /// The version that the source announced once paired; before that, the one it is expected
    /// to speak.
    std::uint64_t protocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(std::uint64_t version) { m_protocolVersion = version; }

    /// Drops the link in use, as if it had broken. The session carries on over another.
    void closeActiveConnection();

    /// The link that new streams go over, if any.
    std::shared_ptr<PVNConnection> activeConnection() const;
    /// The other links that stand, in the order they came.
    std::vector<std::shared_ptr<PVNConnection>> auxConnections() const;
    bool otherConnectionsAvailable() const { return !auxConnections().empty(); }
    /// A link that measures this much faster than the active one is worth moving to.
    static constexpr double fasterByAtLeast = 1.25;
    /// How long the session tries to reconnect by itself before it fails the connection.
    static constexpr Seconds reconnectionTimeLimit = 600s;
    /// The interface types of every link that stands.
    std::vector<PVNetworkInterfaceType> availableConnectionTypes() const;
    /// Of the active link's two ends.
    const Observable<PVNetworkInterfaceType>& localInterfaceType() const {
        return m_localInterfaceType;
    }
    const Observable<PVNetworkInterfaceType>& remoteInterfaceType() const {
        return m_remoteInterfaceType;
    }
    /// Whether the session looks for further links to its peer.
    const Observable<bool>& isCheckingForNewConnectionMethods() const {
        return m_isCheckingForNewConnectionMethods;
    }
    /// Makes the fastest link that stands the active one.
    void assumeFastestConnection();

    std::uint64_t numberOfNetworkConfigurationChanges() const { return m_configurationChanges; }
    std::uint64_t numberOfNetworkChanges() const { return m_networkChanges; }
    std::uint64_t numberOfDisconnects() const { return m_disconnects; }

private:
    /// What every link of an attempt is made with, reconnections included.
    struct Target {
        std::vector<Endpoint> endpoints;
        /// Then the endpoints are the resolved peer's, as they are at each moment.
        bool named = false;
        std::string peerName;
        std::string keyDigest;
        std::optional<std::string> secret;
        std::shared_ptr<const PVNIdentity> identity;
        std::function<bool(const PVNLink& link)> acceptsServer;
    };

    PVNNetworkSession();
    void startAttempt(std::vector<Endpoint> endpoints, const std::string& serverKeyDigest,
                      const std::string& peerName, std::function<bool()> resolved);
    void runAttempt(std::uint64_t generation, const std::function<bool()>& resolved,
                    const std::optional<Error>& identityError);
    /// Called last on the attempt's thread: the session no longer holds it.
    void letGoOfFinishedAttempt();
    bool isCurrent(std::uint64_t generation) const { return m_generation == generation; }
    std::vector<Endpoint> endpointsOf(const Target& target) const;
    /// Makes one link and pairs it; without mayPrompt a peer that asks its person is refused.
    Result<std::shared_ptr<PVNConnection>> link(std::uint64_t generation, const Endpoint& endpoint,
                                                bool mayPrompt);
    std::shared_ptr<PVNConnection> adopt(std::shared_ptr<PVNLink> link, const Endpoint& endpoint);
    void measure(const std::shared_ptr<PVNConnection>& connection);
    /// Links the endpoints that have none yet, as auxiliary connections.
    void addAuxiliaryLinks(std::uint64_t generation);
    /// Links the active link's address until it has bulkLinkCount bulk links, and lets go of
    /// those that lead elsewhere. On the bulk linking queue.
    void addBulkLinks(std::uint64_t generation);
    void scheduleBulkLinks();
    /// Makes a newly measured link the active one; false, and nothing held, when it has been lost
    /// meanwhile.
    bool holdAsActive(const std::shared_ptr<PVNConnection>& connection);
    void makeActive(const std::shared_ptr<PVNConnection>& connection);
    void tellConnections();
    void linkLost(const std::shared_ptr<PVNConnection>& connection);
    void reconnect(std::uint64_t generation, Clock::TimePoint deadline);
    void controlMessage(const std::shared_ptr<PVNConnection>& connection, const Value& message);
    std::shared_ptr<PVNNetworkSessionDelegate> delegate() const { return m_delegate.get().lock(); }

    Guarded<std::weak_ptr<PVNNetworkSessionDelegate>> m_delegate;
    Guarded<std::weak_ptr<PVNSecurityProviderDelegate>> m_securityDelegate;
    Guarded<std::optional<std::string>> m_secretPassword;
    struct ResolvedPeer {
        std::string name;
        std::string keyDigest;
        PVNTxtRecord txtRecord;
        std::vector<Endpoint> endpoints;
    };
    Guarded<std::optional<ResolvedPeer>> m_resolvedPeer;
    std::atomic<PVNRemoteSystemType> m_remoteSystemType = PVNRemoteSystemType::Computer;
    std::atomic<std::uint64_t> m_allowedDisconnectsUpperBound = allowedDisconnects;

    /// Each attempt has a number of its own; closeAllConnections() moves on to the next, which
    /// every thread and task of an older one sees and ends at.
    std::atomic<std::uint64_t> m_generation = 0;
    Guarded<std::optional<Target>> m_target;
    /// Set when the attempt ends, to wake its waits.
    Guarded<std::shared_ptr<Event>> m_ended;
    Guarded<std::vector<std::shared_ptr<PVNPairingClient>>> m_clients;
    std::mutex m_attemptLock;
    std::thread m_attempt;
    /// Reconnections and further links, one at a time.
    Queue m_linking;
    /// Bulk links, on their own: a link that cannot be made holds up no reconnection.
    Queue m_bulkLinking;

    /// Promotions and losses change these together, under this lock.
    mutable std::mutex m_connectionsLock;
    std::shared_ptr<PVNConnection> m_activeConnection;
    std::vector<std::shared_ptr<PVNConnection>> m_auxConnections;
    std::vector<std::shared_ptr<PVNConnection>> m_bulkConnections;
    Observable<PVNetworkInterfaceType> m_localInterfaceType{PVNetworkInterfaceType::None};
    Observable<PVNetworkInterfaceType> m_remoteInterfaceType{PVNetworkInterfaceType::None};
    Observable<bool> m_isCheckingForNewConnectionMethods{false};
    std::atomic<bool> m_active = false;
    std::atomic<bool> m_disallowsIPV6 = false;
    std::atomic<bool> m_pactwire106Compatibility = false;
    std::atomic<std::uint64_t> m_protocolVersion = 1;
    std::atomic<std::uint64_t> m_configurationChanges = 0;
    std::atomic<std::uint64_t> m_networkChanges = 0;
    std::atomic<std::uint64_t> m_disconnects = 0;
};

} // namespace portavo
