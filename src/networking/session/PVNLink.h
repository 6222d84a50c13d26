#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using ssl_st = struct ssl_st;
using ssl_ctx_st = struct ssl_ctx_st;

namespace portavo {

class PVNIdentity;

inline constexpr std::string_view PVNLinkErrorDomain = "PVNLinkErrorDomain";

enum class PVNLinkError {
    /// The TCP connection could not be made, or the TLS handshake failed.
    ConnectFailed = 1,
    /// The peer's certificate holds another key than the one it was to have, or none.
    WrongKey = 2,
    /// The person on the serving side refused the code, or the secret did not match.
    Rejected = 3,
    /// The peer sent what the protocol does not allow: it is dropped.
    Garbage = 4,
    /// The link closed or broke.
    Lost = 5,
    TimedOut = 6,
};

/// One TCP connection under TLS 1.3, carrying frames (docs/network.md). It knows nothing of
/// pairing: it only tells the key that the peer really presented.
///
/// One thread may send while another receives; shutdown() may come from any thread and wakes
/// both. Nothing here needs the main queue.
class PVNLink {
public:
    enum class FrameType : std::uint8_t {
        Control = 0,
        Open = 1,
        Data = 2,
        Close = 3,
        Credit = 4,
    };
    struct Frame {
        std::uint32_t stream = 0;
        FrameType type = FrameType::Control;
        std::string payload;
    };
    /// Of a frame's payload once the peer is paired; one that claims more is garbage.
    static constexpr std::size_t maximumPayload = (64 << 20) + 64;
    /// Before then, so that garbage on the port costs no memory worth speaking of.
    static constexpr std::size_t maximumPairingPayload = 64 << 10;
    /// The bound on connecting and on the TLS handshake; a person's answer is not bounded here.
    static constexpr Seconds handshakeTimeLimit = 20s;

    /// Whether the server that the handshake shows is the one meant; false refuses it.
    using PeerCheck = std::function<bool(const PVNLink& link)>;

    /// Connects to host:port (a numeric address) and shakes hands as a client. The server must
    /// show the key whose digest is `expectedServerKey`; with none expected nobody is accepted.
    static Result<std::unique_ptr<PVNLink>> connect(const std::string& host, std::uint16_t port,
                                                    std::shared_ptr<const PVNIdentity> identity,
                                                    std::string_view expectedServerKey);
    /// The same, with the check of the server left to the caller.
    static Result<std::unique_ptr<PVNLink>> connect(const std::string& host, std::uint16_t port,
                                                    std::shared_ptr<const PVNIdentity> identity,
                                                    const PeerCheck& acceptsServer);
    /// Takes over an accepted socket and shakes hands as the server, demanding a certificate.
    static Result<std::unique_ptr<PVNLink>> accept(int socket,
                                                   std::shared_ptr<const PVNIdentity> identity);

    ~PVNLink();
    PVNLink(const PVNLink&) = delete;
    PVNLink& operator=(const PVNLink&) = delete;

    /// The digest of the key that the peer's certificate holds.
    const std::string& peerKeyDigest() const { return m_peerKeyDigest; }
    /// The DER form of the certificate that the peer presented.
    const std::string& peerCertificate() const { return m_peerCertificate; }
    /// The numeric addresses of the two ends.
    std::string localAddress() const;
    std::string remoteAddress() const { return remoteAddressOf(m_socket); }
    /// That of the peer of a connected socket; empty when it cannot be told.
    static std::string remoteAddressOf(int socket);
    const std::string& localKeyDigest() const;
    bool isServer() const { return m_server; }

    /// Keying material that only the two ends of this TLS connection know.
    std::string binding() const { return m_binding; }

    Result<void> send(const Frame& frame);
    /// Of the bytes in front of a frame's payload.
    static constexpr std::size_t headerSize = 9;
    /// Sends a frame whose payload follows the first headerSize bytes of `frame`, where the
    /// header is written, so that the payload is not copied.
    Result<void> sendInPlace(std::uint32_t stream, FrameType type, std::span<char> frame);
    /// Waits at most `limit` (for ever without one) for the whole frame.
    Result<Frame> receive(std::optional<Seconds> limit = {});

    /// Lets frames of up to maximumPayload through: call it once the peer is paired.
    void allowLargeFrames() { m_payloadLimit = maximumPayload; }
    /// Whether bytes (or the peer's hang-up) wait to be read, without taking them.
    bool hasInput();

    /// How long ago the last bytes came from the peer.
    Seconds sinceLastReceived() const {
        return Clock::now() - Clock::TimePoint(Seconds(m_lastReceived.load()));
    }

    /// Ends the connection at once and wakes whoever waits on it.
    void shutdown();
    bool isOpen() const { return !m_shutDown; }

private:
    PVNLink(int socket, ssl_ctx_st* context, ssl_st* ssl, bool server,
            std::shared_ptr<const PVNIdentity> identity);
    static Result<std::unique_ptr<PVNLink>>
    handshake(int socket, std::shared_ptr<const PVNIdentity> identity, bool server);

    enum class Direction { Read, Write };
    /// Waits until the socket is ready; false on time-out or shutdown.
    Result<void> await(Direction direction, std::optional<Clock::TimePoint> deadline);
    Result<void> readExactly(char* bytes, std::size_t count,
                             std::optional<Clock::TimePoint> deadline);
    Result<void> writeAll(std::string_view bytes);

    int m_socket;
    int m_wakeRead;
    int m_wakeWrite;
    ssl_ctx_st* m_context;
    ssl_st* m_ssl;
    bool m_server;
    std::shared_ptr<const PVNIdentity> m_identity;
    std::string m_peerKeyDigest;
    std::string m_peerCertificate;
    std::string m_binding;
    /// OpenSSL lets only one call at a time touch a connection; the socket is non-blocking, so
    /// the lock is never held while waiting.
    std::mutex m_sslLock;
    std::mutex m_sendLock;
    std::mutex m_receiveLock;
    std::atomic<bool> m_shutDown = false;
    std::atomic<double> m_lastReceived = Clock::now().time_since_epoch().count();
    std::atomic<std::size_t> m_payloadLimit = maximumPairingPayload;
};

} // namespace portavo
