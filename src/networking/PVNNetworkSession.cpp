/*
 * Keeps a link to one peer, with auxiliary and bulk links beside it, and opens streams over them.
 * startAttempt() closes what stands, stores a target and runs runAttempt() on a thread; link()
 * pairs with one address, and adopt() wraps the result in a multiplexer whose callbacks lead to
 * controlMessage() and linkLost(). Later linking, measuring and reconnecting run on two serial
 * queues. m_generation ties this work to its attempt: closeAllConnections() raises it, and work
 * carrying an older number stops. m_connectionsLock guards the active connection and both lists,
 * and delegates are called outside it.
 */
#include "networking/PVNNetworkSession.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNSecurityProvider.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/session/PVNInterfaces.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNLinkMeasurement.h"
#include "networking/session/PVNPairingClient.h"
#include "networking/session/PVNStreamMultiplexer.h"

#include <cerrno>
#include <limits>

namespace portavo {

std::shared_ptr<PVNNetworkSession> PVNNetworkSession::create() {
    // The session has to be owned by a shared_ptr from the start: threads, queued tasks and link
    // callbacks reach it through weak_from_this(), and without a shared owner they would find
    // nothing and do nothing.
    return std::shared_ptr<PVNNetworkSession>(new PVNNetworkSession);
}

PVNNetworkSession::PVNNetworkSession()
    : m_linking(Queue::serial("com.quinvo.portavo.networking.session")),
      m_bulkLinking(Queue::serial("com.quinvo.portavo.networking.session.bulk")) {}

PVNNetworkSession::~PVNNetworkSession() {
    // The last shared owner is gone here, so callbacks and queued tasks that lock their weak
    // pointer get null and skip the session. Clients still pairing are cancelled and the links are
    // stopped.
    closeAllConnections();
}

void PVNNetworkSession::setDelegate(std::weak_ptr<PVNNetworkSessionDelegate> delegate) {
    m_delegate.set(std::move(delegate));
}

void PVNNetworkSession::setSecretPassword(std::optional<std::string> secret) {
    m_secretPassword.set(std::move(secret));
}

void PVNNetworkSession::setSecurityProviderDelegate(
    std::weak_ptr<PVNSecurityProviderDelegate> delegate) {
    m_securityDelegate.set(std::move(delegate));
}

void PVNNetworkSession::connectToAddress(const std::string& address, std::uint16_t port,
                                         const std::string& serverKeyDigest,
                                         const std::string& peerName) {
    // The empty function marks the target as not named, so endpointsOf() keeps to this one address
    // and ignores whatever setResolvedPeer() stores. The empty interface makes adopt() judge the
    // link type by the local address.
    startAttempt({Endpoint{.address = address, .port = port, .interface = {}}}, serverKeyDigest,
                 peerName, {});
}

// Works from what setResolvedPeer() stored last and looks nothing up itself. A stored peer of
// another name counts as not resolved, and the attempt then ends with a failed resolution, told
// with ENOENT.
void PVNNetworkSession::connectToPeerNamed(const std::string& peerName) {
    auto peer = m_resolvedPeer.get();
    if (!peer || peer->name != peerName)
        peer.reset();
    std::vector<Endpoint> endpoints;
    if (peer)
        for (const auto& endpoint : peer->endpoints)
            if (!m_disallowsIPV6 || !endpoint.address.contains(':'))
                endpoints.push_back(endpoint);
    const std::string key = peer ? peer->keyDigest : std::string();
    // The resolution is told on the attempt's thread, as every callback of an attempt is.
    startAttempt(std::move(endpoints), key, peerName, [weak = weak_from_this(), peerName, peer]() {
        auto self = weak.lock();
        auto delegate = self ? self->delegate() : nullptr;
        // This looks at the full list, before IPv6 addresses are left out. A peer with nothing but
        // IPv6 addresses is told as resolved even when those are disallowed, and the attempt then
        // ends because it has no address to try.
        const bool found = peer && !peer->endpoints.empty();
        if (delegate && found)
            delegate->sessionResolvedPeerNamed(*self, peerName, peer->txtRecord);
        else if (delegate)
            delegate->sessionFailedToResolvePeerNamed(*self, peerName, ENOENT);
        return found;
    });
}

// Replaces the stored peer as a whole and reacts when at least one endpoint is new. With {A}
// stored, {A, B} counts as added; {A} again, or an empty list, is stored without telling anyone.
// Addresses that vanish close no link.
void PVNNetworkSession::setResolvedPeer(const std::string& peerName, const std::string& keyDigest,
                                        const PVNTxtRecord& txtRecord,
                                        std::vector<Endpoint> endpoints) {
    bool added = false;
    m_resolvedPeer.with([&](std::optional<ResolvedPeer>& peer) {
        for (const auto& endpoint : endpoints)
            added = added || !peer ||
                    std::find(peer->endpoints.begin(), peer->endpoints.end(), endpoint) ==
                        peer->endpoints.end();
        // Stored after the comparison, since this line overwrites the old list and moves the new
        // one out of the parameter.
        peer = ResolvedPeer{.name = peerName,
                            .keyDigest = keyDigest,
                            .txtRecord = txtRecord,
                            .endpoints = std::move(endpoints)};
    });
    if (added)
        if (auto delegate = this->delegate())
            delegate->sessionDiscoveredPeerNamed(*this, peerName);
    // Before the session is active nothing needs to be queued: a running attempt on a named peer
    // reads the stored endpoints itself through endpointsOf().
    if (!added || !m_active)
        return;
    // A new way to the peer: linked and measured, and the delegate hears if it is faster.
    ++m_configurationChanges;
    if (auto delegate = this->delegate())
        delegate->sessionDetectedNetworkConfigurationChanged(*this);
    // Pairing and measuring block, so they go to the linking queue and not to the caller. The
    // generation is taken now, so a task that starts after the session was closed or connected
    // anew does nothing.
    m_linking.async([weak = weak_from_this(), generation = m_generation.load()] {
        if (auto self = weak.lock(); self && self->isCurrent(generation))
            self->addAuxiliaryLinks(generation);
    });
}

std::vector<PVNNetworkSession::Endpoint> PVNNetworkSession::resolvedEndpoints() const {
    auto peer = m_resolvedPeer.get();
    return peer ? peer->endpoints : std::vector<Endpoint>();
}

PVNTxtRecord PVNNetworkSession::resolvedTxtRecord() const {
    auto peer = m_resolvedPeer.get();
    return peer ? peer->txtRecord : PVNTxtRecord();
}

void PVNNetworkSession::peerUpdatedTxtRecord(const std::string& peerName,
                                             const PVNTxtRecord& txtRecord) {
    if (auto delegate = this->delegate())
        delegate->sessionPeerNamedUpdatedTxtRecord(*this, peerName, txtRecord);
}

void PVNNetworkSession::peerDisappeared(const std::string& peerName) {
    if (auto delegate = this->delegate())
        delegate->sessionPeerDisappeared(*this, peerName);
}

void PVNNetworkSession::updateAllowedDisconnectsUpperBound() {
    // m_disconnects keeps counting over the session's life, so the bound is set relative to it.
    // With 2 losses so far and an allowance of 3 the bound would be 5: the fifth loss may still be
    // reconnected, while a sixth with no replacement makes linkLost() give up.
    m_allowedDisconnectsUpperBound = m_disconnects + allowedDisconnects;
}

void PVNNetworkSession::startAttempt(std::vector<Endpoint> endpoints,
                                     const std::string& serverKeyDigest,
                                     const std::string& peerName, std::function<bool()> resolved) {
    // Has to come first: it waits for the previous attempt's thread unless called from it, and
    // leaves m_attempt empty. Assigning a new thread over one that is still joinable would
    // terminate the program.
    closeAllConnections();
    Target target{.endpoints = std::move(endpoints),
                  .named = static_cast<bool>(resolved),
                  .peerName = peerName,
                  .keyDigest = serverKeyDigest,
                  .secret = {},
                  .identity = nullptr,
                  .acceptsServer = {}};
    // The identity comes from the security delegate when there is one, as the check of the
    // server's certificate does.
    std::optional<Error> identityError;
    if (auto security = m_securityDelegate.get().lock()) {
        // Once a security delegate is set, its first certificate is the identity, and there is no
        // falling back to PVHaulwaySSL::identity(). An empty list or a null first entry becomes an
        // error, which the attempt reports on its own thread after the resolution was told.
        if (auto given = security->localCertificates(); !given.empty() && given.front())
            target.identity = given.front();
        else
            identityError = Error(PlatformError::NotAllowed, "No identity to present");
        // The delegate is held weakly, and a server is refused once the delegate is gone. Without
        // a security delegate this function stays empty.
        target.acceptsServer = [weak = std::weak_ptr(security)](const PVNLink& link) {
            auto checker = weak.lock();
            return checker &&
                   checker->shouldAcceptPeerCertificates({PVNCertificate{
                       .der = link.peerCertificate(), .keyDigest = link.peerKeyDigest()}});
        };
    } else if (auto identity = PVHaulwaySSL::identity()) {
        target.identity = *identity;
    } else {
        identityError = identity.error();
    }
    // The session delegate's password wins; the one from setSecretPassword() is used when there is
    // no delegate or it gives none.
    if (auto owner = delegate())
        target.secret = owner->secretPassword();
    if (!target.secret)
        target.secret = m_secretPassword.get();

    // Raised again after closeAllConnections() raised it, so the new attempt has a number that no
    // earlier task captured. The target is stored before the thread starts, because runAttempt()
    // reads it without a check for null.
    const std::uint64_t generation = ++m_generation;
    m_target.set(std::move(target));
    m_ended.set(std::make_shared<Event>());
    // Held until m_attempt is assigned. An attempt that ends at once waits for this lock in
    // letGoOfFinishedAttempt(), and so finds its own id there and not an empty thread.
    std::lock_guard lock(m_attemptLock);
    // The thread holds the session weakly: a session that goes away ends its attempt first.
    m_attempt = std::thread(
        [weak = weak_from_this(), generation, resolved = std::move(resolved), identityError] {
            if (auto self = weak.lock()) {
                self->runAttempt(generation, resolved, identityError);
                self->letGoOfFinishedAttempt();
            }
        });
}

void PVNNetworkSession::letGoOfFinishedAttempt() {
    // Nothing of the attempt is told after this, so closeAllConnections() has nothing to wait
    // for; a session that stays after its attempt (the whole life of a source that stays
    // mounted) would otherwise hold the ended thread until it goes.
    std::lock_guard lock(m_attemptLock);
    // The ids differ when closeAllConnections() has already moved this thread out, or when
    // m_attempt belongs to a newer attempt. Detaching then would let go of the wrong thread.
    if (m_attempt.get_id() == std::this_thread::get_id())
        m_attempt.detach();
}

// A named target reads the resolved peer anew at each call, so addresses that turn up during an
// attempt or a reconnection are used in the next pass. If the stored peer now has another name,
// the list is empty.
std::vector<PVNNetworkSession::Endpoint>
PVNNetworkSession::endpointsOf(const Target& target) const {
    if (!target.named)
        return target.endpoints;
    auto peer = m_resolvedPeer.get();
    std::vector<Endpoint> endpoints;
    if (peer && peer->name == target.peerName)
        for (const auto& endpoint : peer->endpoints)
            if (!m_disallowsIPV6 || !endpoint.address.contains(':'))
                endpoints.push_back(endpoint);
    return endpoints;
}

// Pairs with one endpoint and blocks until that succeeds, fails or is cancelled. It is called from
// the attempt's thread and from both linking queues, so several clients can be listed in m_clients
// at once. On success the connection is started but in no list yet: the caller has to hold it, or
// stop it.
Result<std::shared_ptr<PVNConnection>>
PVNNetworkSession::link(std::uint64_t generation, const Endpoint& endpoint, bool mayPrompt) {
    auto target = m_target.get();
    if (!target || !isCurrent(generation))
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::Lost, "The attempt was ended"));
    if (!target->identity)
        return fail(Error(PlatformError::NotAllowed, "No identity to present"));
    // A refusal by the owner carries the same code as an address that can't be reached, so
    // runAttempt() goes on to the next address after it.
    if (auto delegate = this->delegate();
        delegate && !delegate->sessionShouldAcceptPeerWithAddress(*this, endpoint.address))
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::ConnectFailed,
                          fmt::format("The owner refused the address {}", endpoint.address)));
    auto client = std::make_shared<PVNPairingClient>(target->identity);
    m_clients.with([&](auto& clients) { clients.push_back(client); });
    // An attempt that ended meanwhile cancels what it finds; one that ends later finds this.
    if (!isCurrent(generation))
        client->cancel();
    PVNPairingClient::Attempt attempt{
        .address = endpoint.address,
        .port = endpoint.port,
        .serverKeyDigest = target->keyDigest,
        .acceptsServer = target->acceptsServer,
        .secretPassword = target->secret,
        .protocolVersion = PVNetworkProtocolCurrentVersion,
        .showPasscode = {},
        .mayPrompt = mayPrompt,
    };
    // The first links of an attempt may show a passcode. Auxiliary, bulk and renewed links pass
    // false, so no passcode is shown for work done in the background.
    if (mayPrompt)
        attempt.showPasscode = [weak = weak_from_this()](std::uint64_t passcode) {
            if (auto self = weak.lock())
                if (auto delegate = self->delegate())
                    delegate->sessionShowsPasscode(*self, passcode);
        };
    auto paired = client->connect(attempt);
    m_clients.with([&](auto& clients) { std::erase(clients, client); });
    if (!paired)
        return fail(paired.error());
    // The attempt can end between the pairing's success and this point, when the client is no
    // longer in m_clients to be cancelled. No multiplexer owns the link yet, so it is shut down
    // directly.
    if (!isCurrent(generation)) {
        paired->link->shutdown();
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::Lost, "The attempt was ended"));
    }
    m_protocolVersion = paired->protocolVersion;
    return adopt(std::shared_ptr<PVNLink>(std::move(paired->link)), endpoint);
}

// Runs one attempt from start to end on its own thread, and tells the delegate the outcome.
// m_active stays false until the best link is chosen; meanwhile addAuxiliaryLinks() and
// assumeFastestConnection() change the lists without telling about them, so the owner hears of the
// final choice once.
void PVNNetworkSession::runAttempt(std::uint64_t generation, const std::function<bool()>& resolved,
                                   const std::optional<Error>& identityError) {
    const auto target = m_target.get();
    // Hides the free function of the same name within this method: it logs, tells the delegate and
    // returns nothing, so each "return fail(...)" below ends the attempt.
    auto fail = [&](const Error& error) {
        PVNNetworkLog::info("Could not connect to {}: {}", target->peerName, error.description());
        if (auto delegate = this->delegate())
            delegate->sessionDidFailConnectionToPeerNamed(*this, target->peerName);
    };
    if (resolved && !resolved())
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::ConnectFailed,
                          "The peer could not be resolved"));
    if (identityError)
        return fail(*identityError);
    const auto endpoints = endpointsOf(*target);
    Result<std::shared_ptr<PVNConnection>> first = std::unexpected(
        Error(PVNLinkErrorDomain, PVNLinkError::ConnectFailed, "The peer has no address"));
    // The next address is tried only where this one could not be reached at all.
    for (const auto& endpoint : endpoints) {
        first = link(generation, endpoint, true);
        // Any other error, such as a rejected pairing, came from a peer that was reached, so
        // asking again over its other addresses is left out.
        if (first || !(first.error().is(PVNLinkErrorDomain, PVNLinkError::ConnectFailed) ||
                       first.error().is(PVNLinkErrorDomain, PVNLinkError::TimedOut)))
            break;
    }
    if (!first)
        return fail(first.error());
    if (!isCurrent(generation)) {
        (*first)->multiplexer()->stop();
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::Lost, "The attempt was ended"));
    }
    // With more than one way to the peer, each is measured before one is chosen.
    const bool several = endpoints.size() > 1;
    if (several)
        if (auto delegate = this->delegate())
            delegate->sessionDeterminingFastestConnection(*this);
    measure(*first);
    // The connection has to be held before makeActive() publishes its types, and before more links
    // are added, since those are compared with m_activeConnection.
    if (!holdAsActive(*first))
        return fail(Error(PVNStreamErrorDomain, PVNStreamError::LinkLost,
                          "The link was lost before it was in use"));
    makeActive(*first);
    if (several)
        addAuxiliaryLinks(generation);
    // Nothing has to be stopped here. closeAllConnections() waits for this thread before it takes
    // the lists, so it finds the links that were added up to now.
    if (!isCurrent(generation))
        return fail(Error(PVNLinkErrorDomain, PVNLinkError::Lost, "The attempt was ended"));
    if (several)
        assumeFastestConnection();
    // Set before the delegate hears anything, so that a callback finds the session active and
    // later changes to the links are told.
    m_active = true;
    tellConnections();
    if (auto delegate = this->delegate()) {
        if (auto active = activeConnection())
            delegate->sessionPromotedNewConnectionToActive(*this, active);
        delegate->sessionIsActive(*this);
    }
    scheduleBulkLinks();
}

std::shared_ptr<PVNConnection> PVNNetworkSession::adopt(std::shared_ptr<PVNLink> link,
                                                        const Endpoint& endpoint) {
    // The callbacks need the connection, which can't exist before its multiplexer does, so they
    // share a slot that is filled afterwards. Once filled, the slot also keeps the connection
    // alive from within its own multiplexer, until the loss empties it.
    auto holder = std::make_shared<std::shared_ptr<PVNConnection>>();
    const std::weak_ptr<PVNNetworkSession> weak = weak_from_this();
    // Read before the link is moved into the multiplexer; after that the pointer is empty.
    const std::string local = link->localAddress();
    auto multiplexer =
        PVNStreamMultiplexer::create(std::move(link), PVNStreamMultiplexer::Role::Connecting,
                                     {.handler = nullptr,
                                      .control =
                                          [weak, holder](const Value& message) {
                                              if (auto self = weak.lock(); self && *holder)
                                                  self->controlMessage(*holder, message);
                                          },
                                      .lost =
                                          [weak, holder](const Error&) {
                                              auto self = weak.lock();
                                              // Emptying the slot breaks the cycle between
                                              // connection and multiplexer. It also means a link
                                              // is reported lost once, and control messages that
                                              // come after are dropped.
                                              auto lost = std::exchange(*holder, nullptr);
                                              if (self && lost)
                                                  self->linkLost(lost);
                                          },
                                      .closing =
                                          [weak](PVNStream& stream) {
                                              if (auto self = weak.lock())
                                                  if (auto delegate = self->delegate())
                                                      delegate->sessionStreamClosing(*self, stream);
                                          }});
    // A named interface decides the type. Endpoints without one, such as those of
    // connectToAddress(), are judged by the local address the link ended up with.
    auto localType = PVNInterfaces::typeOfInterface(endpoint.interface);
    if (endpoint.interface.empty())
        localType = PVNInterfaces::typeOfLocalAddress(local);
    auto connection =
        std::make_shared<PVNConnection>(multiplexer, local, endpoint.address, localType);
    *holder = connection;
    // Started after the slot is filled, or an early control message or loss would find it empty
    // and be dropped.
    multiplexer->start();
    // The two ends tell each other what they are plugged into.
    (void)multiplexer->sendControl(
        Value(Dictionary{{"Message", Value("Interface")}, {"Type", Value(localType)}}));
    return connection;
}

// A failed measurement is logged and leaves the connection's sample as it was; the link is still
// used. The delegate hears that sampling finished in both cases.
void PVNNetworkSession::measure(const std::shared_ptr<PVNConnection>& connection) {
    auto sample = PVNLinkMeasurement::measure(*connection->multiplexer());
    if (sample)
        connection->setSample(*sample);
    else
        PVNNetworkLog::info("Could not measure {}: {}", connection->description(),
                            sample.error().description());
    if (auto delegate = this->delegate())
        delegate->sessionFinishedSamplingConnection(*this, connection);
}

// Links to each endpoint that has no open link yet, one after the other, and measures what it
// gets. It promotes nothing by itself: runAttempt() follows it with assumeFastestConnection(), and
// otherwise the delegate is told that a faster link is there.
void PVNNetworkSession::addAuxiliaryLinks(std::uint64_t generation) {
    auto target = m_target.get();
    if (!target || !isCurrent(generation))
        return;
    m_isCheckingForNewConnectionMethods.set(true);
    bool faster = false;
    for (const auto& endpoint : endpointsOf(*target)) {
        bool linked = false;
        {
            std::lock_guard lock(m_connectionsLock);
            auto all = m_auxConnections;
            if (m_activeConnection)
                all.push_back(m_activeConnection);
            // Links are matched by remote address alone, so two endpoints with the same address on
            // different ports or interfaces get one link. A closed link doesn't count, which lets
            // a lost address be linked again.
            for (const auto& connection : all)
                linked = linked ||
                         (connection->remoteAddress() == endpoint.address && connection->isOpen());
        }
        if (linked || !isCurrent(generation))
            continue;
        auto connection = link(generation, endpoint, false);
        if (!connection) {
            PVNNetworkLog::info("No further link to {} over {}: {}", target->peerName,
                                endpoint.address, connection.error().description());
            continue;
        }
        measure(*connection);
        {
            std::lock_guard lock(m_connectionsLock);
            m_auxConnections.push_back(*connection);
            // The margin applies to this notice alone. If the factor were 1.5 and the active
            // sample 100, a new link at 140 would be added quietly and one at 160 told.
            // assumeFastestConnection() uses no margin and would take either.
            faster = faster || !m_activeConnection ||
                     (*connection)->sample() > m_activeConnection->sample() * fasterByAtLeast;
        }
    }
    m_isCheckingForNewConnectionMethods.set(false);
    if (!m_active || !isCurrent(generation))
        return;
    tellConnections();
    if (faster)
        if (auto delegate = this->delegate())
            delegate->sessionHasFasterConnectionAvailable(*this);
}

// A queue of its own keeps bulk links from waiting behind a long reconnection. Being serial, it
// runs one addBulkLinks() at a time, so two can't both count the same gap and overfill it.
// linkLost() calls this with m_connectionsLock held, so it must just queue work and not take that
// lock.
void PVNNetworkSession::scheduleBulkLinks() {
    m_bulkLinking.async([weak = weak_from_this(), generation = m_generation.load()] {
        if (auto self = weak.lock(); self && self->isCurrent(generation))
            self->addBulkLinks(generation);
    });
}

// Brings the number of open bulk links to the active link's address up to bulkLinkCount. If that
// were 3 with one standing, two would be opened. The first failure ends the pass, and the next
// scheduleBulkLinks() makes up for it.
void PVNNetworkSession::addBulkLinks(std::uint64_t generation) {
    const auto target = m_target.get();
    const auto active = activeConnection();
    // The agent of a PC copies in its own way (docs/pc-agent.md), over the one link.
    if (!target || !active || !m_active || !isCurrent(generation) ||
        m_remoteSystemType == PVNRemoteSystemType::PC)
        return;
    // The active link knows its address but not its port, so the endpoint is looked up again. If
    // the address has left the resolved list, no bulk link is made.
    std::optional<Endpoint> endpoint;
    for (const auto& candidate : endpointsOf(*target))
        if (candidate.address == active->remoteAddress())
            endpoint = candidate;
    if (!endpoint)
        return;
    std::vector<std::shared_ptr<PVNConnection>> elsewhere;
    std::size_t standing = 0;
    {
        std::lock_guard lock(m_connectionsLock);
        for (const auto& connection : m_bulkConnections) {
            if (connection->remoteAddress() != endpoint->address)
                elsewhere.push_back(connection);
            else if (connection->isOpen())
                ++standing;
        }
    }
    // Bulk data goes where the active link goes; these leave the list as they are lost.
    for (const auto& connection : elsewhere)
        connection->multiplexer()->stop();
    for (; standing < bulkLinkCount; ++standing) {
        auto connection = link(generation, *endpoint, false);
        if (!connection) {
            PVNNetworkLog::info("No bulk link to {} over {}: {}", target->peerName,
                                endpoint->address, connection.error().description());
            return;
        }
        bool isCurrentAttempt = false;
        {
            // closeAllConnections() moves on to the next attempt before it takes the links.
            std::lock_guard lock(m_connectionsLock);
            // Checked under the lock together with the insertion. Either closeAllConnections() has
            // raised the generation and the link is stopped here, or the link is in the list
            // before that method empties it.
            isCurrentAttempt = isCurrent(generation);
            if (isCurrentAttempt)
                m_bulkConnections.push_back(*connection);
        }
        // Its loss is told under that lock.
        if (!isCurrentAttempt) {
            (*connection)->multiplexer()->stop();
            return;
        }
    }
}

std::vector<std::shared_ptr<PVNConnection>> PVNNetworkSession::bulkConnections() const {
    std::lock_guard lock(m_connectionsLock);
    return m_bulkConnections;
}

// Check and store share the lock that linkLost() takes: a link lost earlier shows as closed here,
// and one lost later is found as m_activeConnection and replaced or reconnected. On false the
// caller has to choose another link.
bool PVNNetworkSession::holdAsActive(const std::shared_ptr<PVNConnection>& connection) {
    // A link lost before it was held here was in no list, so its loss was dropped. Made active, it
    // would fail every stream at once, and nothing would reconnect.
    std::lock_guard lock(m_connectionsLock);
    if (!connection->isOpen())
        return false;
    m_activeConnection = connection;
    return true;
}

// Publishes the interface types of a connection that the caller has already stored in
// m_activeConnection; it doesn't store it.
void PVNNetworkSession::makeActive(const std::shared_ptr<PVNConnection>& connection) {
    m_localInterfaceType.set(connection->localInterfaceType());
    m_remoteInterfaceType.set(connection->remoteInterfaceType());
}

// Copies the connections under the lock and calls the delegate after releasing it, so the delegate
// may ask for activeConnection() or auxConnections() from within the callback.
void PVNNetworkSession::tellConnections() {
    auto delegate = this->delegate();
    if (!delegate)
        return;
    std::shared_ptr<PVNConnection> active;
    std::vector<std::shared_ptr<PVNConnection>> aux;
    {
        std::lock_guard lock(m_connectionsLock);
        active = m_activeConnection;
        aux = m_auxConnections;
    }
    delegate->sessionActiveConnectionAuxConnections(*this, active, aux);
}

// Promotes the auxiliary link with the highest sample. With the active link at 100 and others at
// 80 and 120, the one at 120 takes over and the old one joins the auxiliary links; a tie changes
// nothing. A closed active link is replaced even by a slower one, and dropped.
void PVNNetworkSession::assumeFastestConnection() {
    std::shared_ptr<PVNConnection> promoted;
    {
        std::lock_guard lock(m_connectionsLock);
        if (m_auxConnections.empty())
            return;
        auto fastest = std::max_element(
            m_auxConnections.begin(), m_auxConnections.end(),
            [](const auto& one, const auto& other) { return one->sample() < other->sample(); });
        if (m_activeConnection && m_activeConnection->isOpen() &&
            (*fastest)->sample() <= m_activeConnection->sample())
            return;
        // Copied before the erase, which invalidates the iterator.
        promoted = *fastest;
        m_auxConnections.erase(fastest);
        // The old link stands by; the streams on it finish there.
        if (m_activeConnection && m_activeConnection->isOpen())
            m_auxConnections.insert(m_auxConnections.begin(), m_activeConnection);
        m_activeConnection = promoted;
    }
    ++m_networkChanges;
    makeActive(promoted);
    PVNNetworkLog::info("Moved to the faster link {}", promoted->description());
    // During the first attempt runAttempt() tells the connections and schedules the bulk links
    // itself, once m_active is set.
    if (!m_active)
        return;
    scheduleBulkLinks();
    tellConnections();
    if (auto delegate = this->delegate())
        delegate->sessionPromotedNewConnectionToActive(*this, promoted);
}

void PVNNetworkSession::controlMessage(const std::shared_ptr<PVNConnection>& connection,
                                       const Value& message) {
    if (message["Message"].asString() != "Interface")
        return;
    const auto type = message["Type"].asInteger().value_or(0);
    // The number comes from the peer, so it is checked before the cast. Zero up to and including
    // SWAP is taken as it is; -1 or a number above SWAP becomes Other. A missing type counts as 0.
    const auto remote = type >= 0 && type <= static_cast<int>(PVNetworkInterfaceType::SWAP)
                            ? static_cast<PVNetworkInterfaceType>(type)
                            : PVNetworkInterfaceType::Other;
    connection->setRemoteInterfaceType(remote);
    // An auxiliary link keeps its type to itself until makeActive() publishes it on promotion.
    if (activeConnection() == connection)
        m_remoteInterfaceType.set(remote);
}

// Sorts a loss by the list the link was in. A bulk link is made up for quietly. An auxiliary one
// is counted and told, but not linked again from here. The active one is replaced by the best open
// auxiliary link, or else reconnected. A connection that closeAllConnections() already took out is
// in no list and ends without a word.
void PVNNetworkSession::linkLost(const std::shared_ptr<PVNConnection>& connection) {
    bool wasActive = false;
    std::shared_ptr<PVNConnection> replacement;
    {
        std::lock_guard lock(m_connectionsLock);
        if (std::erase(m_bulkConnections, connection) > 0) {
            // Its streams fail, and what they carried is asked for again on another link.
            PVNNetworkLog::info("Lost the bulk link {}", connection->description());
            if (m_active)
                scheduleBulkLinks();
            return;
        }
        std::erase(m_auxConnections, connection);
        if (m_activeConnection == connection) {
            wasActive = true;
            m_activeConnection.reset();
            // Several links can go down together, and one whose own loss is still waiting for this
            // lock may be listed yet. It must not be picked as the replacement.
            std::erase_if(m_auxConnections, [](const auto& aux) { return !aux->isOpen(); });
            if (!m_auxConnections.empty()) {
                auto best = std::max_element(m_auxConnections.begin(), m_auxConnections.end(),
                                             [](const auto& one, const auto& other) {
                                                 return one->sample() < other->sample();
                                             });
                replacement = *best;
                m_auxConnections.erase(best);
                m_activeConnection = replacement;
            }
        }
    }
    // A link that the session closed itself, with everything else, is no interruption.
    if (!m_active && !wasActive)
        return;
    // Taken before the delegate is called: if the delegate closes or connects anew in a callback,
    // the task queued below holds an outdated number and does nothing.
    const std::uint64_t generation = m_generation;
    ++m_disconnects;
    PVNNetworkLog::info("Lost the link {}{}", connection->description(),
                        wasActive ? (replacement ? ", replaced" : ", the active one") : "");
    auto delegate = this->delegate();
    if (replacement) {
        makeActive(replacement);
        ++m_networkChanges;
    } else if (wasActive) {
        // Cleared before the delegate hears of the interruption. reconnect() sets it again once a
        // new link is held.
        m_active = false;
    }
    if (delegate)
        delegate->sessionInterrupted(*this, connection, wasActive, replacement != nullptr);
    if (replacement)
        scheduleBulkLinks();
    if (replacement && delegate) {
        tellConnections();
        delegate->sessionPromotedNewConnectionToActive(*this, replacement);
    } else if (!wasActive) {
        tellConnections();
    }
    if (!wasActive)
        return;
    // The count includes lost auxiliary links, but a loss with a replacement doesn't end the
    // session, however high the count is.
    if (!replacement && m_disconnects > m_allowedDisconnectsUpperBound) {
        PVNNetworkLog::warning("The link to the peer was lost {} times: the session gives up",
                               m_disconnects.load());
        if (auto target = m_target.get(); target && delegate)
            delegate->sessionDidFailConnectionToPeerNamed(*this, target->peerName);
        return;
    }
    // The way back, or the lost link again for the one it was replaced with.
    m_linking.async([weak = weak_from_this(), generation, replaced = replacement != nullptr] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation))
            return;
        if (replaced)
            self->addAuxiliaryLinks(generation);
        else
            self->reconnect(generation, Clock::now() + reconnectionTimeLimit);
    });
}

// Makes one pass over the addresses and queues itself again until a link is held, the peer refuses
// or the deadline has passed. The deadline is handed on unchanged, so retries don't extend it. It
// is checked after a pass, so at least one pass is made.
void PVNNetworkSession::reconnect(std::uint64_t generation, Clock::TimePoint deadline) {
    const auto target = m_target.get();
    if (!target || !isCurrent(generation))
        return;
    for (const auto& endpoint : endpointsOf(*target)) {
        auto connection = link(generation, endpoint, false);
        if (!connection) {
            if (connection.error().is(PVNLinkErrorDomain, PVNLinkError::Rejected) ||
                connection.error().is(PVNLinkErrorDomain, PVNLinkError::WrongKey) ||
                connection.error().is(PVNLinkErrorDomain, PVNLinkError::Garbage)) {
                // The peer no longer knows this computer: only a person can go on.
                PVNNetworkLog::warning("The peer refused to reconnect: {}",
                                       connection.error().description());
                if (auto delegate = this->delegate(); delegate && isCurrent(generation))
                    delegate->sessionDidFailConnectionToPeerNamed(*this, target->peerName);
                return;
            }
            continue;
        }
        measure(*connection);
        // A link that went down while it was measured isn't the end: the next address is tried,
        // and after the last one the usual retry follows.
        if (!holdAsActive(*connection)) {
            PVNNetworkLog::info("The link {} was lost before it was in use",
                                (*connection)->description());
            continue;
        }
        makeActive(*connection);
        // Has to be true before addAuxiliaryLinks() below, which otherwise returns without telling
        // its new links.
        m_active = true;
        ++m_networkChanges;
        PVNNetworkLog::info("Reconnected to {} over {}", target->peerName,
                            (*connection)->description());
        tellConnections();
        if (auto delegate = this->delegate()) {
            delegate->sessionPromotedNewConnectionToActive(*this, *connection);
            delegate->sessionIsActive(*this);
        }
        addAuxiliaryLinks(generation);
        scheduleBulkLinks();
        return;
    }
    if (Clock::now() >= deadline) {
        PVNNetworkLog::warning("Could not reconnect to {}", target->peerName);
        if (auto delegate = this->delegate(); delegate && isCurrent(generation))
            delegate->sessionDidFailConnectionToPeerNamed(*this, target->peerName);
        return;
    }
    // Tried again a second later. Nothing holds the session meanwhile: one that its owner lets
    // go stops trying.
    m_linking.after(1s, [weak = weak_from_this(), generation, deadline] {
        if (auto self = weak.lock())
            self->reconnect(generation, deadline);
    });
}

// Ends the attempt, then the links. The order matters: the new generation stops work that is about
// to begin, the cancelled clients free threads blocked in pairing, and only then can the attempt's
// thread be waited for without sitting out its connection.
void PVNNetworkSession::closeAllConnections() {
    // Raised before the clients are cancelled. link() lists its client first and checks the
    // generation after, so a client that misses the loop below sees the new number and cancels
    // itself.
    ++m_generation;
    if (auto ended = m_ended.exchange(nullptr))
        ended->set();
    for (const auto& client : m_clients.get())
        client->cancel();
    // Moved out under the lock but joined outside it: the ending attempt takes m_attemptLock in
    // letGoOfFinishedAttempt(), and a join with the lock held would wait forever.
    std::thread attempt;
    {
        std::lock_guard lock(m_attemptLock);
        attempt = std::move(m_attempt);
    }
    if (attempt.joinable()) {
        // A delegate may close the session from a callback of the attempt, on the attempt's own
        // thread. A thread can't join itself, so it is detached and ends at its next generation
        // check.
        if (attempt.get_id() == std::this_thread::get_id())
            attempt.detach();
        else
            attempt.join();
    }
    // Cleared after the join, because the attempt could still set it until its thread has ended.
    m_active = false;
    std::vector<std::shared_ptr<PVNConnection>> connections;
    {
        std::lock_guard lock(m_connectionsLock);
        // The lists are emptied before the links are stopped, so linkLost() finds neither a bulk
        // link nor the active one and returns early.
        connections = std::exchange(m_auxConnections, {});
        for (auto& connection : std::exchange(m_bulkConnections, {}))
            connections.push_back(std::move(connection));
        if (m_activeConnection)
            connections.push_back(std::exchange(m_activeConnection, nullptr));
    }
    // Closed on purpose: no interruption is told.
    for (const auto& connection : connections)
        connection->multiplexer()->stop();
}

// Leaves m_activeConnection in place, unlike closeAllConnections(). A loss told for this link then
// counts as one of the active link, with a replacement or a reconnection after it.
void PVNNetworkSession::closeActiveConnection() {
    if (auto active = activeConnection())
        active->multiplexer()->stop();
}

std::shared_ptr<PVNConnection> PVNNetworkSession::activeConnection() const {
    std::lock_guard lock(m_connectionsLock);
    return m_activeConnection;
}

std::vector<std::shared_ptr<PVNConnection>> PVNNetworkSession::auxConnections() const {
    std::lock_guard lock(m_connectionsLock);
    return m_auxConnections;
}

// Gives one entry for each connection, the active one first, so a type appears twice if two links
// share it. Bulk links are left out.
std::vector<PVNetworkInterfaceType> PVNNetworkSession::availableConnectionTypes() const {
    std::vector<PVNetworkInterfaceType> types;
    if (auto active = activeConnection())
        types.push_back(active->localInterfaceType());
    for (const auto& connection : auxConnections())
        types.push_back(connection->localInterfaceType());
    return types;
}

// Picks the link with the fewest streams. An active link with none counts as 1, so an idle bulk
// link wins and a bulk link with one stream loses the tie. With no active link, the least busy
// open bulk link is taken. The counts are read outside the lock and serve as a guide to spread the
// load, not as a limit.
Result<std::unique_ptr<PVNStream>> PVNNetworkSession::openBulkStream(std::uint32_t actionID) {
    std::shared_ptr<PVNConnection> active;
    std::vector<std::shared_ptr<PVNConnection>> bulk;
    {
        std::lock_guard lock(m_connectionsLock);
        active = m_activeConnection;
        bulk = m_bulkConnections;
    }
    std::shared_ptr<PVNConnection> chosen = active;
    // The active link carries every other stream too, so it counts one more.
    std::size_t least =
        active ? active->multiplexer()->streamCount() + 1 : std::numeric_limits<std::size_t>::max();
    for (const auto& connection : bulk) {
        if (!connection->isOpen())
            continue;
        const std::size_t streams = connection->multiplexer()->streamCount();
        if (streams < least) {
            least = streams;
            chosen = connection;
        }
    }
    if (!chosen)
        return fail(Error(PVNStreamErrorDomain, PVNStreamError::NotConnected,
                          "The session has no link to its peer"));
    return chosen->multiplexer()->open(actionID);
}

// Uses the active link alone. A later promotion doesn't move the stream; it stays on the link it
// was opened on.
Result<std::unique_ptr<PVNStream>> PVNNetworkSession::openStream(std::uint32_t actionID) {
    auto active = activeConnection();
    if (!active)
        return fail(Error(PVNStreamErrorDomain, PVNStreamError::NotConnected,
                          "The session has no link to its peer"));
    return active->multiplexer()->open(actionID);
}

} // namespace portavo
