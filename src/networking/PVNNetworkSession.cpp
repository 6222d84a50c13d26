#include "networking/PVNNetworkSession.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingClient.h"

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
    closeAllConnections();
    auto identity = PVHaulwaySSL::identity();
    std::lock_guard lock(m_attemptLock);
    m_client = identity ? std::make_shared<PVNPairingClient>(*identity) : nullptr;
    PVNPairingClient::Attempt attempt{
        .address = address,
        .port = port,
        .serverKeyDigest = serverKeyDigest,
        .secretPassword = m_secretPassword.get(),
        .protocolVersion = PVNetworkProtocolCurrentVersion,
        .showPasscode = {},
    };
    // The thread holds the session weakly: a session that goes away ends its attempt first.
    m_attempt = std::thread(
        [weak = weak_from_this(), client = m_client, attempt = std::move(attempt), peerName,
         identityError =
             identity ? std::optional<Error>() : std::optional<Error>(identity.error())]() mutable {
            attempt.showPasscode = [weak](std::uint64_t passcode) {
                if (auto self = weak.lock())
                    if (auto delegate = self->delegate())
                        delegate->sessionShowsPasscode(*self, passcode);
            };
            auto paired = client
                              ? client->connect(attempt)
                              : Result<PVNPairingClient::Paired>(std::unexpected(*identityError));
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
            self->m_activeLink.set(std::shared_ptr<PVNLink>(std::move(paired->link)));
            self->m_active = true;
            if (delegate)
                delegate->sessionIsActive(*self);
        });
}

void PVNNetworkSession::connectToPeerNamed(const std::string& peerName) {
    closeAllConnections();
    std::lock_guard lock(m_attemptLock);
    m_attempt = std::thread([weak = weak_from_this(), peerName] {
        auto self = weak.lock();
        if (!self)
            return;
        // TODO(network): resolve the name through the browser, then connect to its address
        // with the key of its record.
        if (auto delegate = self->delegate()) {
            delegate->sessionFailedToResolvePeerNamed(*self, peerName, ENOENT);
            delegate->sessionDidFailConnectionToPeerNamed(*self, peerName);
        }
    });
}

void PVNNetworkSession::closeAllConnections() {
    endAttempt();
    if (auto link = m_activeLink.exchange(nullptr))
        link->shutdown();
    m_active = false;
}

void PVNNetworkSession::closeActiveConnection() {
    if (auto link = m_activeLink.exchange(nullptr)) {
        link->shutdown();
        ++m_disconnects;
    }
    // TODO(network): carry on over another link, or reconnect and tell the delegate.
    m_active = false;
}

Result<std::unique_ptr<PVNStream>> PVNNetworkSession::openStream(std::uint32_t /*actionID*/) {
    // TODO(network): streams over the active link.
    return fail(Error(PVNStreamErrorDomain, PVNStreamError::NotConnected,
                      "The session has no streams yet"));
}

} // namespace portavo
