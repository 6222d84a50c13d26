#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Guarded.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace portavo {

class PVNIdentity;
class PVNLink;
class PVNNetworkSession;
class PVNPairingClient;

/// What a session tells its owner. Every connection attempt ends in exactly one of
/// sessionDidFailConnectionToPeer(), sessionDeterminingFastestConnection() or sessionIsActive();
/// callbacks come on a thread of the session's, never the main queue, and may block briefly.
class PVNNetworkSessionDelegate {
public:
    virtual ~PVNNetworkSessionDelegate() = default;

    virtual void sessionFailedToResolvePeerNamed(PVNNetworkSession& session,
                                                 const std::string& peerName, int errorCode) = 0;
    virtual void sessionDidFailConnectionToPeerNamed(PVNNetworkSession& session,
                                                     const std::string& peerName) = 0;
    virtual void sessionDeterminingFastestConnection(PVNNetworkSession& session) = 0;
    virtual void sessionIsActive(PVNNetworkSession& session) = 0;
    /// The source asks its person to confirm this code; the chooser shows it meanwhile.
    virtual void sessionShowsPasscode(PVNNetworkSession& /*session*/, std::uint64_t /*passcode*/) {}
};

/// The session with another computer, over as many connections as it takes. Thread-safe.
// TODO(network): resolving peers by name (DNS-SD), several links with switching, measuring them,
// reconnecting by itself after a loss, and the streams.
class PVNNetworkSession : public std::enable_shared_from_this<PVNNetworkSession> {
public:
    static std::shared_ptr<PVNNetworkSession> create();
    ~PVNNetworkSession();

    void setDelegate(std::weak_ptr<PVNNetworkSessionDelegate> delegate);
    /// Replaces the person's confirmation with a secret that both computers were handed.
    void setSecretPassword(std::optional<std::string> secret);

    /// Starts an attempt and returns at once; the delegate hears how it ends. The source must
    /// show the key with that digest. An attempt that runs is ended first.
    void connectToAddress(const std::string& address, std::uint16_t port,
                          const std::string& serverKeyDigest, const std::string& peerName);
    /// Finding the peer by its service name needs discovery, which there is none of yet: the
    /// attempt ends with sessionFailedToResolvePeerNamed() and then a failed connection.
    void connectToPeerNamed(const std::string& peerName);
    /// Ends the attempt that runs (it fails, as any attempt ends with a callback) and every link.
    /// A new attempt may follow.
    void closeAllConnections();
    bool isActive() const { return m_active; }

    /// Opens a stream to the server's handler on the active connection, without waiting for the
    /// other end. Fails with NotConnected while there is none.
    Result<std::unique_ptr<PVNStream>> openStream(std::uint32_t actionID);

    /// The version that the source announced.
    std::uint64_t protocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(std::uint64_t version) { m_protocolVersion = version; }

    /// Drops the link in use, as if it had broken. The session carries on over another.
    void closeActiveConnection();

    std::uint64_t numberOfNetworkConfigurationChanges() const { return m_configurationChanges; }
    std::uint64_t numberOfNetworkChanges() const { return m_networkChanges; }
    std::uint64_t numberOfDisconnects() const { return m_disconnects; }

private:
    PVNNetworkSession() = default;
    void endAttempt();
    std::shared_ptr<PVNNetworkSessionDelegate> delegate() const { return m_delegate.get().lock(); }

    Guarded<std::weak_ptr<PVNNetworkSessionDelegate>> m_delegate;
    Guarded<std::optional<std::string>> m_secretPassword;
    std::mutex m_attemptLock;
    std::shared_ptr<PVNPairingClient> m_client;
    std::thread m_attempt;
    Guarded<std::shared_ptr<PVNLink>> m_activeLink;
    std::atomic<bool> m_active = false;
    std::atomic<std::uint64_t> m_protocolVersion = 1;
    std::atomic<std::uint64_t> m_configurationChanges = 0;
    std::atomic<std::uint64_t> m_networkChanges = 0;
    std::atomic<std::uint64_t> m_disconnects = 0;
};

} // namespace portavo
