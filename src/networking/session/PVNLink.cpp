/*
 * Opens or takes over a TCP socket, runs a TLS 1.3 handshake in which both ends show a
 * certificate, and then moves length-prefixed frames over it. connect() and accept() both end in
 * handshake(), which fills in the peer's digest, certificate and binding before any caller sees
 * the link. Frames pass through writeAll() and readExactly(), which call OpenSSL on the
 * non-blocking socket and turn to await() when it cannot go on. m_sendLock and m_receiveLock keep
 * frames whole, while m_sslLock covers single OpenSSL calls. shutdown() ends waits in both
 * directions through a flag and a wake pipe.
 */
#include "networking/session/PVNLink.h"

#include "networking/session/PVNIdentity.h"
#include "platform/base/Format.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace portavo {

namespace {

// Goes into the derivation of the binding, so both ends must use the same label: with different
// ones their secret proofs would not match.
constexpr std::string_view bindingLabel = "EXPORTER-portavo-pairing";

Error linkError(PVNLinkError code, std::string message) {
    return Error(PVNLinkErrorDomain, code, std::move(message));
}

// Drains the calling thread's OpenSSL error queue, oldest first, so a second call in a row returns
// an empty string.
std::string sslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        if (!text.empty())
            text += "; ";
        text += buffer.data();
    }
    return text;
}

// Any certificate is let through the handshake: who the peer is follows from its key, which
// the caller checks against what it knows before it trusts a byte.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Appends the most significant byte first, whatever the machine's own order: 258 becomes the bytes
// 0, 0, 1, 2.
void putUint32(std::string& bytes, std::uint32_t number) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(number >> shift & 0xff));
}

// Reverses putUint32(): 0, 0, 1, 2 gives 1 << 8 | 2 = 258. Without the cast to unsigned char, a
// byte of 0x80 or more could be sign-extended and overwrite the higher bytes.
std::uint32_t getUint32(const char* bytes) {
    std::uint32_t number = 0;
    for (int index = 0; index < 4; ++index)
        number = number << 8 | static_cast<unsigned char>(bytes[index]);
    return number;
}

} // namespace

// Takes ownership of the socket, the context and the SSL object. A constructor cannot return an
// error, so a failed pipe2() leaves both ends at -1 for handshake() to notice. The pipe is
// non-blocking so that shutdown() cannot hang on writing to it.
PVNLink::PVNLink(int socket, SSL_CTX* context, SSL* ssl, bool server,
                 std::shared_ptr<const PVNIdentity> identity)
    : m_socket(socket),
      m_context(context),
      m_ssl(ssl),
      m_server(server),
      m_identity(std::move(identity)) {
    std::array<int, 2> wake{-1, -1};
    if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        wake = {-1, -1};
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
}

// Frees the SSL object without taking a lock, so no other thread may still be inside a method of
// this link. SSL_set_fd() leaves the socket with its caller, which is why it is closed separately
// here.
PVNLink::~PVNLink() {
    shutdown();
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
    ::close(m_socket);
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

const std::string& PVNLink::localKeyDigest() const {
    return m_identity->keyDigest();
}

Result<std::unique_ptr<PVNLink>> PVNLink::connect(const std::string& host, std::uint16_t port,
                                                  std::shared_ptr<const PVNIdentity> identity,
                                                  std::string_view expectedServerKey) {
    if (expectedServerKey.empty())
        return fail(linkError(PVNLinkError::WrongKey, "The source has no key to check"));
    return connect(host, port, std::move(identity),
                   [expected = std::string(expectedServerKey)](const PVNLink& link) {
                       return link.peerKeyDigest() == expected;
                   });
}

// Tries the host as IPv4, then as IPv6, and does no name lookup. The TCP connection and the TLS
// handshake each get their own handshakeTimeLimit, so the whole call can take about 40 seconds.
Result<std::unique_ptr<PVNLink>> PVNLink::connect(const std::string& host, std::uint16_t port,
                                                  std::shared_ptr<const PVNIdentity> identity,
                                                  const PeerCheck& acceptsServer) {
    sockaddr_in6 address6{};
    sockaddr_in address4{};
    sockaddr* address = nullptr;
    socklen_t length = 0;
    if (inet_pton(AF_INET, host.c_str(), &address4.sin_addr) == 1) {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(port);
        address = reinterpret_cast<sockaddr*>(&address4);
        length = sizeof address4;
    } else if (inet_pton(AF_INET6, host.c_str(), &address6.sin6_addr) == 1) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        address = reinterpret_cast<sockaddr*>(&address6);
        length = sizeof address6;
    } else {
        return fail(linkError(PVNLinkError::ConnectFailed, fmt::format("Bad address {}", host)));
    }
    const int socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return fail(Error::posix(errno, "socket"));
    if (::connect(socket, address, length) != 0 && errno != EINPROGRESS) {
        // Saved first, because close() may change errno.
        const int number = errno;
        ::close(socket);
        return fail(
            linkError(PVNLinkError::ConnectFailed, fmt::format("connect to {}:{}", host, port))
                .causedBy(Error::posix(number)));
    }
    // A non-blocking connect reports its end by making the socket writable, whether it succeeded
    // or not; SO_ERROR then tells which. A poll that returns nothing counts as a time-out.
    pollfd entry{.fd = socket, .events = POLLOUT, .revents = 0};
    const int ready = poll(&entry, 1, static_cast<int>(handshakeTimeLimit.count() * 1000));
    int problem = 0;
    socklen_t problemLength = sizeof problem;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &problem, &problemLength);
    if (ready <= 0 || problem != 0) {
        ::close(socket);
        return fail(linkError(ready <= 0 ? PVNLinkError::TimedOut : PVNLinkError::ConnectFailed,
                              fmt::format("connect to {}:{}", host, port))
                        .causedBy(Error::posix(problem ? problem : ETIMEDOUT)));
    }
    // From here handshake() owns the socket and closes it on failure. The check runs on the
    // finished link, since only then is the server's key known; a refusal destroys the link and so
    // closes the connection.
    auto link = TRY(handshake(socket, std::move(identity), false));
    if (!acceptsServer(*link))
        return fail(linkError(PVNLinkError::WrongKey,
                              "The source showed another key than the one it advertised"));
    return link;
}

Result<std::unique_ptr<PVNLink>> PVNLink::accept(int socket,
                                                 std::shared_ptr<const PVNIdentity> identity) {
    // The socket must not block, or an OpenSSL call would wait inside m_sslLock, where neither the
    // deadline nor the wake pipe reaches it.
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    return handshake(socket, std::move(identity), true);
}

// Consumes the socket: it ends up in the returned link or is closed. The SIGPIPE setting is made
// once and holds for the whole process.
Result<std::unique_ptr<PVNLink>>
PVNLink::handshake(int socket, std::shared_ptr<const PVNIdentity> identity, bool server) {
    // A peer that hangs up while we write must be an error, not the end of this process.
    static const bool ignoresBrokenPipes = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignoresBrokenPipes;
    // Sends small frames at once instead of holding them back until earlier data is acknowledged.
    const int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context) {
        ::close(socket);
        return fail(linkError(PVNLinkError::ConnectFailed, sslErrors()));
    }
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       acceptAnyCertificate);
    // With neither cached sessions nor tickets no connection resumes an earlier one, so each
    // handshake presents certificates anew.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(context, 0);
    SSL* ssl = nullptr;
    if (SSL_CTX_use_certificate(context, identity->certificate()) == 1 &&
        SSL_CTX_use_PrivateKey(context, identity->key()) == 1)
        ssl = SSL_new(context);
    // SSL_free() ignores null, so this branch serves a failed certificate, key, SSL object or
    // descriptor alike.
    if (!ssl || SSL_set_fd(ssl, socket) != 1) {
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(socket);
        return fail(linkError(PVNLinkError::ConnectFailed, sslErrors()));
    }
    // The link owns everything now, so the returns below need no cleanup of their own. The raw ssl
    // pointer stays valid as long as the link does.
    std::unique_ptr<PVNLink> link(new PVNLink(socket, context, ssl, server, std::move(identity)));
    if (link->m_wakeRead < 0)
        return fail(Error::posix(EMFILE, "pipe"));

    // One deadline for all rounds, so a peer that trickles bytes cannot stretch the handshake.
    // m_sslLock is not needed yet, as no other thread knows the link.
    const auto deadline = Clock::now() + handshakeTimeLimit;
    for (;;) {
        // SSL_get_error() also looks at this thread's error queue, where a leftover from another
        // connection would be taken for a failure of this call.
        ERR_clear_error();
        const int done = server ? SSL_accept(ssl) : SSL_connect(ssl);
        if (done == 1)
            break;
        const int reason = SSL_get_error(ssl, done);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            auto waited = link->await(
                reason == SSL_ERROR_WANT_READ ? Direction::Read : Direction::Write, deadline);
            if (!waited)
                return fail(waited.error());
            continue;
        }
        return fail(linkError(PVNLinkError::ConnectFailed,
                              fmt::format("TLS handshake failed: {}", sslErrors())));
    }
    X509* peer = SSL_get1_peer_certificate(ssl);
    link->m_peerKeyDigest = PVNIdentity::keyDigestOf(peer);
    if (peer) {
        // With a null pointer i2d_X509() allocates the buffer itself, which then has to be
        // released with OPENSSL_free().
        unsigned char* der = nullptr;
        const int length = i2d_X509(peer, &der);
        if (length > 0)
            link->m_peerCertificate.assign(reinterpret_cast<const char*>(der),
                                           static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    X509_free(peer);
    if (link->m_peerKeyDigest.empty())
        return fail(linkError(PVNLinkError::WrongKey, "The peer showed no key"));
    // Both ends derive the same 32 bytes from this connection's secrets, and another connection
    // yields others. That ties a pairing proof to this link.
    std::array<unsigned char, 32> binding{};
    if (SSL_export_keying_material(ssl, binding.data(), binding.size(), bindingLabel.data(),
                                   bindingLabel.size(), nullptr, 0, 0) != 1)
        return fail(linkError(PVNLinkError::ConnectFailed, sslErrors()));
    link->m_binding.assign(reinterpret_cast<const char*>(binding.data()), binding.size());
    return link;
}

// Success only means that the caller should try its OpenSSL call again, not that data has come.
// Without a deadline the wait lasts until the socket is ready, poll fails or the link is shut
// down.
Result<void> PVNLink::await(Direction direction, std::optional<Clock::TimePoint> deadline) {
    for (;;) {
        if (m_shutDown)
            return fail(linkError(PVNLinkError::Lost, "The link was closed"));
        // In slices of a second, so that a test that moves the Clock ends the wait too.
        int slice = 1000;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Seconds(0))
                return fail(linkError(PVNLinkError::TimedOut, "The peer did not answer in time"));
            // Rounded up by a millisecond, so that a short remainder does not become a zero
            // timeout and a busy loop: 0.0004 s left gives 1 ms, 0.25 s gives 251 ms, 2.5 s is cut
            // to 1000 ms.
            slice = std::clamp(static_cast<int>(left.count() * 1000) + 1, 1, 1000);
        }
        std::array<pollfd, 2> entries{
            pollfd{.fd = m_socket,
                   .events = static_cast<short>(direction == Direction::Read ? POLLIN : POLLOUT),
                   .revents = 0},
            pollfd{.fd = m_wakeRead, .events = POLLIN, .revents = 0}};
        const int ready = poll(entries.data(), entries.size(), slice);
        if (ready < 0 && errno != EINTR)
            return fail(Error::posix(errno, "poll"));
        // The wake byte is never read out, so the pipe stays readable and wakes a sender and a
        // receiver alike, as well as later waits.
        if (entries[1].revents)
            return fail(linkError(PVNLinkError::Lost, "The link was closed"));
        // Errors and hang-ups set revents too; the next OpenSSL call then reports them.
        if (entries[0].revents)
            return {};
    }
}

// Gathers exactly `count` bytes over as many reads as it takes, all under one deadline. A count of
// 0 succeeds without touching the connection, which is how a frame with an empty payload passes.
Result<void> PVNLink::readExactly(char* bytes, std::size_t count,
                                  std::optional<Clock::TimePoint> deadline) {
    std::size_t done = 0;
    while (done < count) {
        int reason = 0;
        int got = 0;
        {
            std::lock_guard lock(m_sslLock);
            ERR_clear_error();
            got = SSL_read(m_ssl, bytes + done,
                           static_cast<int>(std::min<std::size_t>(count - done, 1 << 30)));
            if (got <= 0)
                reason = SSL_get_error(m_ssl, got);
        }
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            m_lastReceived = Clock::now().time_since_epoch().count();
            continue;
        }
        // OpenSSL may need to write in order to read, or the reverse, so the direction to wait for
        // comes from its answer and not from the method.
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            TRY(await(reason == SSL_ERROR_WANT_READ ? Direction::Read : Direction::Write,
                      deadline));
            continue;
        }
        shutdown();
        return fail(linkError(PVNLinkError::Lost, reason == SSL_ERROR_ZERO_RETURN
                                                      ? "The peer closed the link"
                                                      : "The link broke"));
    }
    return {};
}

// The caller holds m_sendLock. OpenSSL wants an interrupted write repeated with the same data, so
// `done` moves only on success and no other write may slip in between.
Result<void> PVNLink::writeAll(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        int reason = 0;
        int wrote = 0;
        {
            std::lock_guard lock(m_sslLock);
            ERR_clear_error();
            wrote =
                SSL_write(m_ssl, bytes.data() + done,
                          static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 30)));
            if (wrote <= 0)
                reason = SSL_get_error(m_ssl, wrote);
        }
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            // No deadline: a peer that stops reading holds the sender here until shutdown().
            TRY(await(reason == SSL_ERROR_WANT_READ ? Direction::Read : Direction::Write, {}));
            continue;
        }
        shutdown();
        return fail(linkError(PVNLinkError::Lost, "The link broke"));
    }
    return {};
}

// The header is the payload length, the stream and the type, in 4 + 4 + 1 bytes. Three bytes of
// Data on stream 7 start with 0 0 0 3, 0 0 0 7, 2. The frame is built before the lock is taken,
// which then spans the whole write so that frames of two threads do not mix.
Result<void> PVNLink::send(const Frame& frame) {
    if (frame.payload.size() > maximumPayload)
        return fail(linkError(PVNLinkError::Garbage, "A frame too large to send"));
    std::string bytes;
    bytes.reserve(headerSize + frame.payload.size());
    putUint32(bytes, static_cast<std::uint32_t>(frame.payload.size()));
    putUint32(bytes, frame.stream);
    bytes.push_back(static_cast<char>(frame.type));
    bytes += frame.payload;
    std::lock_guard lock(m_sendLock);
    return writeAll(bytes);
}

Result<void> PVNLink::sendInPlace(std::uint32_t stream, FrameType type, std::span<char> frame) {
    // The first test must come first: the sizes are unsigned, and subtracting headerSize from a
    // shorter frame would wrap around.
    if (frame.size() < headerSize || frame.size() - headerSize > maximumPayload)
        return fail(linkError(PVNLinkError::Garbage, "A frame too large to send"));
    std::string header;
    putUint32(header, static_cast<std::uint32_t>(frame.size() - headerSize));
    putUint32(header, stream);
    header.push_back(static_cast<char>(type));
    std::copy(header.begin(), header.end(), frame.begin());
    std::lock_guard lock(m_sendLock);
    return writeAll(std::string_view(frame.data(), frame.size()));
}

Result<PVNLink::Frame> PVNLink::receive(std::optional<Seconds> limit) {
    // Set before the lock is taken, so time spent behind another receiver counts against the
    // limit, as do both reads below.
    std::optional<Clock::TimePoint> deadline;
    if (limit)
        deadline = Clock::now() + *limit;
    std::lock_guard lock(m_receiveLock);
    std::array<char, headerSize> header{};
    TRY(readExactly(header.data(), header.size(), deadline));
    const std::uint32_t length = getUint32(header.data());
    const auto type = static_cast<std::uint8_t>(header[8]);
    // Checked before the payload is allocated. Until allowLargeFrames() a length of 65536 passes
    // and 65537 does not. Credit has to stay the highest FrameType, or this test must change with
    // it. The link is shut down because the start of the next frame can no longer be found.
    if (length > m_payloadLimit || type > static_cast<std::uint8_t>(FrameType::Credit)) {
        shutdown();
        return fail(linkError(PVNLinkError::Garbage, "The peer sent a malformed frame"));
    }
    Frame frame{.stream = getUint32(header.data() + 4),
                .type = static_cast<FrameType>(type),
                .payload = std::string(length, '\0')};
    TRY(readExactly(frame.payload.data(), length, deadline));
    return frame;
}

namespace {

// Leaves out the port and any IPv6 scope. Families other than IPv4 and IPv6 make inet_ntop() fail
// and give an empty string.
std::string numericAddress(const sockaddr_storage& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* bytes =
        address.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    if (!inet_ntop(address.ss_family, bytes, text.data(), text.size()))
        return {};
    return text.data();
}

} // namespace

std::string PVNLink::localAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return numericAddress(address);
}

std::string PVNLink::remoteAddressOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return numericAddress(address);
}

// Asks OpenSSL first, since bytes it has already decrypted no longer show on the socket. True does
// not promise a whole frame, so receive() may still wait; a link that was shut down also answers
// true.
bool PVNLink::hasInput() {
    {
        std::lock_guard lock(m_sslLock);
        if (SSL_pending(m_ssl) > 0)
            return true;
    }
    pollfd entry{.fd = m_socket, .events = POLLIN, .revents = 0};
    return m_shutDown || poll(&entry, 1, 0) > 0;
}

// Only the first call acts. It takes no lock, so it works while other threads are sending or
// receiving. The descriptor stays open until the destructor, so its number cannot be reused under
// them.
void PVNLink::shutdown() {
    if (m_shutDown.exchange(true))
        return;
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto wrote = ::write(m_wakeWrite, &byte, 1);
    }
}

} // namespace portavo
