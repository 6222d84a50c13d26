#include "networking/PVNNetworkSession.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNSecurityProvider.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/session/PVNInterfaces.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingClient.h"
#include "networking/session/PVNStreamMultiplexer.h"

#include <cerrno>

namespace portavo {

std::shared_ptr<PVNNetworkSession> PVNNetworkSession::create() {
    return std::shared_ptr<PVNNetworkSession>(new PVNNetworkSession);
}

PVNNetworkSession::~PVNNetworkSession() {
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

void PVNNetworkSession::endAttempt() {
    std::thread attempt;
    {
        std::lock_guard lock(m_attemptLock);
        if (m_client)
            m_client->cancel();
        attempt = std::move(m_attempt);
    }
    if (attempt.joinable()) {
        if (attempt.get_id() == std::this_thread::get_id())
            attempt.detach();
        else
            attempt.join();
    }
}

void PVNNetworkSession::connectToAddress(const std::string& address, std::uint16_t port,
                                         const std::string& serverKeyDigest,
                                         const std::string& peerName) {
    startAttempt({Endpoint{.address = address, .port = port, .interface = {}}}, serverKeyDigest,
                 peerName, {});
}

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
        const bool found = peer && !peer->endpoints.empty();
        if (delegate && found)
            delegate->sessionResolvedPeerNamed(*self, peerName, peer->txtRecord);
        else if (delegate)
            delegate->sessionFailedToResolvePeerNamed(*self, peerName, ENOENT);
        return found;
    });
}

void PVNNetworkSession::setResolvedPeer(const std::string& peerName, const std::string& keyDigest,
                                        const PVNTxtRecord& txtRecord,
                                        std::vector<Endpoint> endpoints) {
    m_resolvedPeer.set(ResolvedPeer{.name = peerName,
                                    .keyDigest = keyDigest,
                                    .txtRecord = txtRecord,
                                    .endpoints = std::move(endpoints)});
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

void PVNNetworkSession::updateAllowedDisconnectsUpperBound() {
    m_allowedDisconnectsUpperBound = m_disconnects + allowedDisconnects;
}

void PVNNetworkSession::startAttempt(std::vector<Endpoint> endpoints,
                                     const std::string& serverKeyDigest,
                                     const std::string& peerName, std::function<bool()> resolved) {
    closeAllConnections();
    auto security = m_securityDelegate.get().lock();
    // The identity comes from the security delegate when there is one, as the check of the
    // server's certificate does.
    Result<std::shared_ptr<const PVNIdentity>> identity =
        fail(PlatformError::NotAllowed, "No identity to present");
    if (security) {
        if (auto given = security->localCertificates(); !given.empty() && given.front())
            identity = given.front();
    } else {
        identity = PVHaulwaySSL::identity();
    }
    std::optional<std::string> secret;
    if (auto owner = delegate())
        secret = owner->secretPassword();
    if (!secret)
        secret = m_secretPassword.get();

    std::lock_guard lock(m_attemptLock);
    m_client = identity ? std::make_shared<PVNPairingClient>(*identity) : nullptr;
    PVNPairingClient::Attempt attempt{
        .address = {},
        .port = 0,
        .serverKeyDigest = serverKeyDigest,
        .acceptsServer = {},
        .secretPassword = std::move(secret),
        .protocolVersion = PVNetworkProtocolCurrentVersion,
        .showPasscode = {},
    };
    if (security)
        attempt.acceptsServer = [weakSecurity = std::weak_ptr(security)](const PVNLink& link) {
            auto checker = weakSecurity.lock();
            return checker &&
                   checker->shouldAcceptPeerCertificates({PVNCertificate{
                       .der = link.peerCertificate(), .keyDigest = link.peerKeyDigest()}});
        };
    // The thread holds the session weakly: a session that goes away ends its attempt first.
    m_attempt =
        std::thread([weak = weak_from_this(), client = m_client, attempt = std::move(attempt),
                     endpoints = std::move(endpoints), peerName, resolved = std::move(resolved),
                     identityError = identity ? std::optional<Error>()
                                              : std::optional<Error>(identity.error())]() mutable {
            attempt.showPasscode = [weak](std::uint64_t passcode) {
                if (auto self = weak.lock())
                    if (auto delegate = self->delegate())
                        delegate->sessionShowsPasscode(*self, passcode);
            };
            Result<PVNPairingClient::Paired> paired = fail(
                Error(PVNLinkErrorDomain, PVNLinkError::ConnectFailed, "The peer has no address"));
            if (resolved && !resolved()) {
                paired = fail(Error(PVNLinkErrorDomain, PVNLinkError::ConnectFailed,
                                    "The peer could not be resolved"));
            } else if (!client) {
                paired = fail(*identityError);
            } else {
                // The next address is tried only where this one could not be reached at all.
                for (const auto& endpoint : endpoints) {
                    attempt.address = endpoint.address;
                    attempt.port = endpoint.port;
                    paired = client->connect(attempt);
                    if (paired ||
                        !(paired.error().is(PVNLinkErrorDomain, PVNLinkError::ConnectFailed) ||
                          paired.error().is(PVNLinkErrorDomain, PVNLinkError::TimedOut)))
                        break;
                }
            }
            auto self = weak.lock();
            if (!self)
                return;
            auto delegate = self->delegate();
            if (!paired) {
                PVNNetworkLog::info("Could not connect to {}: {}", peerName,
                                    paired.error().description());
                if (delegate)
                    delegate->sessionDidFailConnectionToPeerNamed(*self, peerName);
                return;
            }
            self->m_protocolVersion = paired->protocolVersion;
            self->adopt(std::shared_ptr<PVNLink>(std::move(paired->link)));
            self->m_active = true;
            if (delegate) {
                if (auto connection = self->activeConnection())
                    delegate->sessionPromotedNewConnectionToActive(*self, connection);
                delegate->sessionIsActive(*self);
            }
        });
}

void PVNNetworkSession::adopt(std::shared_ptr<PVNLink> link) {
    auto connection = std::make_shared<std::shared_ptr<PVNConnection>>();
    std::weak_ptr<PVNConnection> weakConnection;
    const std::weak_ptr<PVNNetworkSession> weak = weak_from_this();
    auto multiplexer =
        PVNStreamMultiplexer::create(link, PVNStreamMultiplexer::Role::Connecting,
                                     {.handler = nullptr,
                                      .control =
                                          [weak, connection](const Value& message) {
                                              if (auto self = weak.lock(); self && *connection)
                                                  self->controlMessage(*connection, message);
                                          },
                                      .lost =
                                          [weak, connection](const Error&) {
                                              auto self = weak.lock();
                                              auto lost = std::exchange(*connection, nullptr);
                                              if (self && lost)
                                                  self->linkLost(lost);
                                          },
                                      .closing =
                                          [weak](PVNStream& stream) {
                                              if (auto self = weak.lock())
                                                  if (auto delegate = self->delegate())
                                                      delegate->sessionStreamClosing(*self, stream);
                                          }});
    const auto localType = PVNInterfaces::typeOfLocalAddress(link->localAddress());
    *connection = std::make_shared<PVNConnection>(multiplexer, link->localAddress(),
                                                  link->remoteAddress(), localType);
    m_activeConnection.set(*connection);
    m_localInterfaceType.set(localType);
    m_remoteInterfaceType.set(PVNetworkInterfaceType::None);
    multiplexer->start();
    // The two ends tell each other what they are plugged into.
    (void)multiplexer->sendControl(
        Value(Dictionary{{"Message", Value("Interface")}, {"Type", Value(localType)}}));
}

void PVNNetworkSession::controlMessage(const std::shared_ptr<PVNConnection>& connection,
                                       const Value& message) {
    if (message["Message"].asString() == "Interface") {
        const auto type = message["Type"].asInteger().value_or(0);
        const auto remote = type >= 0 && type <= static_cast<int>(PVNetworkInterfaceType::SWAP)
                                ? static_cast<PVNetworkInterfaceType>(type)
                                : PVNetworkInterfaceType::Other;
        connection->setRemoteInterfaceType(remote);
        if (activeConnection() == connection)
            m_remoteInterfaceType.set(remote);
    }
}

void PVNNetworkSession::linkLost(const std::shared_ptr<PVNConnection>& connection) {
    bool wasActive = false;
    m_activeConnection.with([&](std::shared_ptr<PVNConnection>& active) {
        if (active == connection) {
            active.reset();
            wasActive = true;
        }
    });
    m_auxConnections.with([&](auto& aux) { std::erase(aux, connection); });
    if (!wasActive)
        return;
    ++m_disconnects;
    m_active = false;
    // TODO(network): reconnect by itself, then sessionIsActive() again.
    if (auto delegate = this->delegate())
        delegate->sessionInterrupted(*this, connection, true, false);
}

void PVNNetworkSession::closeAllConnections() {
    endAttempt();
    m_active = false;
    std::vector<std::shared_ptr<PVNConnection>> connections = m_auxConnections.exchange({});
    if (auto active = m_activeConnection.exchange(nullptr))
        connections.push_back(std::move(active));
    // Closed on purpose: no interruption is told.
    for (const auto& connection : connections)
        connection->multiplexer()->stop();
}

void PVNNetworkSession::closeActiveConnection() {
    if (auto active = activeConnection())
        active->multiplexer()->stop();
}

std::vector<std::shared_ptr<PVNConnection>> PVNNetworkSession::auxConnections() const {
    return m_auxConnections.get();
}

std::vector<PVNetworkInterfaceType> PVNNetworkSession::availableConnectionTypes() const {
    std::vector<PVNetworkInterfaceType> types;
    if (auto active = activeConnection())
        types.push_back(active->localInterfaceType());
    for (const auto& connection : auxConnections())
        types.push_back(connection->localInterfaceType());
    return types;
}

void PVNNetworkSession::assumeFastestConnection() {
    // TODO(network): several links, measured.
}

Result<std::unique_ptr<PVNStream>> PVNNetworkSession::openStream(std::uint32_t actionID) {
    auto active = activeConnection();
    if (!active)
        return fail(Error(PVNStreamErrorDomain, PVNStreamError::NotConnected,
                          "The session has no link to its peer"));
    return active->multiplexer()->open(actionID);
}

} // namespace portavo
