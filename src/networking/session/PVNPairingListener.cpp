/*
 * Listens on one TCP address and pairs each peer before the handler gets its link. The accept
 * thread admits or refuses a connection, and an admitted one gets a detached thread that runs
 * serve(): wait for first bytes, handshake, pair(), handler. The threads share the links, the
 * thread count and the counts of unpaired peers under m_lock. stop() sets m_stopped and writes to
 * a wake pipe, joins the accept thread, shuts the links down and waits until the thread count is
 * 0.
 */
#include "networking/session/PVNPairingListener.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairing.h"
#include "networking/session/PVNPairingMessages.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/queues/Semaphore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace portavo {

namespace {

Error linkError(PVNLinkError code, std::string message) {
    return Error(PVNLinkErrorDomain, code, std::move(message));
}

/// Refusals of one address that come closer together than this are one burst.
constexpr Seconds burstGap = 10s;

} // namespace

Result<std::shared_ptr<PVNPairingListener>>
PVNPairingListener::start(Options options, std::shared_ptr<const PVNIdentity> identity,
                          PairedHandler handler) {
    // inet_pton() reads numeric text only, so no name is looked up here. IPv4 is tried first; the
    // family that parses decides which of the two structures bind() gets.
    sockaddr_in6 address6{};
    sockaddr_in address4{};
    sockaddr* address = nullptr;
    socklen_t length = 0;
    if (inet_pton(AF_INET, options.address.c_str(), &address4.sin_addr) == 1) {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(options.port);
        address = reinterpret_cast<sockaddr*>(&address4);
        length = sizeof address4;
    } else if (inet_pton(AF_INET6, options.address.c_str(), &address6.sin6_addr) == 1) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(options.port);
        address = reinterpret_cast<sockaddr*>(&address6);
        length = sizeof address6;
    } else {
        return fail(
            linkError(PVNLinkError::ConnectFailed, fmt::format("Bad address {}", options.address)));
    }
    std::shared_ptr<PVNPairingListener> listener(new PVNPairingListener);
    listener->m_options = std::move(options);
    listener->m_identity = std::move(identity);
    listener->m_handler = std::move(handler);
    // From here on a failed return destroys the listener, and its destructor closes whichever
    // descriptors are open by then; -1 marks the others.
    listener->m_stopped = std::make_shared<Event>();
    listener->m_socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->m_socket < 0)
        return fail(Error::posix(errno, "socket"));
    const int one = 1;
    // Lets a restarted listener bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(listener->m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener->m_socket, address, length) != 0 || listen(listener->m_socket, 64) != 0)
        return fail(Error::posix(errno, fmt::format("listen on {}", listener->m_options.address)));
    // With port 0 the kernel picks the port at bind(), so the number for port() is read back from
    // the socket.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(listener->m_socket, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    listener->m_port =
        ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // One byte in this pipe wakes every thread that polls it. It is never read out, so the read
    // end stays readable for later polls too.
    std::array<int, 2> wake{};
    if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(Error::posix(errno, "pipe"));
    listener->m_wakeRead = wake[0];
    listener->m_wakeWrite = wake[1];
    // The thread gets a plain pointer: a shared one would keep the listener alive, and the
    // destructor, whose stop() ends the thread, would never run.
    listener->m_acceptThread = std::thread([raw = listener.get()] { raw->acceptLoop(); });
    return listener;
}

// The descriptors are closed after stop() has returned, since the threads poll them until then and
// a closed number may be given to another file.
PVNPairingListener::~PVNPairingListener() {
    stop();
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

// May be called again, as the destructor does: the event is set once and a joined thread is no
// longer joinable. Not from the handler, whose thread counts in m_threads until it returns, so
// that the wait below would not end.
void PVNPairingListener::stop() {
    if (m_stopped && !m_stopped->isSet()) {
        m_stopped->set();
        const char byte = 1;
        [[maybe_unused]] auto wrote = ::write(m_wakeWrite, &byte, 1);
    }
    // Joined before the count is looked at: the accept thread is the only one that raises
    // m_threads, so from here on it can only fall.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::unique_lock lock(m_lock);
    for (const auto& link : m_links)
        link->shutdown();
    // The wait gives up m_lock, which the serving threads need to count themselves out.
    m_threadEnded.wait(lock, [&] { return m_threads == 0; });
    m_links.clear();
    // No later connection will tell that these bursts are over.
    for (auto& [address, from] : m_addresses)
        endBurst(address, from);
    m_addresses.clear();
}

void PVNPairingListener::acceptLoop() {
    for (;;) {
        std::array<pollfd, 2> entries{pollfd{.fd = m_socket, .events = POLLIN, .revents = 0},
                                      pollfd{.fd = m_wakeRead, .events = POLLIN, .revents = 0}};
        // An interrupted poll leaves both revents at 0, and the loop goes round again.
        if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
            return;
        if (entries[1].revents || m_stopped->isSet())
            return;
        if (!entries[0].revents)
            continue;
        const int socket = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        std::string address = PVNLink::remoteAddressOf(socket);
        {
            std::lock_guard lock(m_lock);
            if (!admit(address)) {
                ::close(socket);
                continue;
            }
            // Counted here and not in the new thread, which might not have run yet when stop()
            // looks at the count.
            ++m_threads;
        }
        // The plain this holds because stop() waits for m_threads to reach 0 before the listener
        // can go.
        std::thread([this, socket, address = std::move(address)] {
            serve(socket, address);
        }).detach();
    }
}

bool PVNPairingListener::admit(const std::string& address) {
    // Done before the reference below is taken, as it may erase the entry of this very address.
    forgetQuietAddresses();
    Address& from = m_addresses[address];
    // With the default limits of 8 and 2, a third connection from an address with two still
    // pairing is refused although six places are free.
    const bool full = m_unpaired >= m_options.maximumUnpaired;
    if (full || from.unpaired >= m_options.maximumUnpairedPerAddress) {
        // A host that keeps knocking is named once, not once per connection.
        if (from.turnedAway++ == 0)
            PVNNetworkLog::warning("Turned away a peer at {}: {}", address,
                                   full ? "too many are pairing at once"
                                        : "too many of its connections are pairing at once");
        // Each refusal renews the time, so a burst lasts as long as its refusals come less than
        // burstGap apart.
        from.lastTurnedAway = Clock::now();
        return false;
    }
    endBurst(address, from);
    // Both counts rise together here and fall together in serve(), whatever the outcome of
    // pairing.
    ++from.unpaired;
    ++m_unpaired;
    return true;
}

void PVNPairingListener::endBurst(const std::string& address, Address& from) {
    // A single refusal has been logged in full already. After 40 of them the log holds two lines:
    // the first refusal and the total of 40.
    if (from.turnedAway > 1)
        PVNNetworkLog::warning("Turned away {} connections of the peer at {} in all",
                               from.turnedAway, address);
    from.turnedAway = 0;
}

// Runs when a connection arrives, so the total of a burst is logged with a later connection from
// whatever address, or by stop().
void PVNPairingListener::forgetQuietAddresses() {
    const Clock::TimePoint now = Clock::now();
    for (auto entry = m_addresses.begin(); entry != m_addresses.end();) {
        auto& [address, from] = *entry;
        // An address with unpaired connections must keep its entry: serve() lowers the count in
        // it, and a fresh entry at 0 would wrap round.
        if (from.unpaired > 0 || (from.turnedAway > 0 && now - from.lastTurnedAway < burstGap)) {
            ++entry;
            continue;
        }
        endBurst(address, from);
        entry = m_addresses.erase(entry);
    }
}

// Polls without reading, so the handshake still finds the first bytes. False means silence, a stop
// or a failed poll; serve() looks at m_stopped to tell a stop from the rest.
bool PVNPairingListener::awaitFirstBytes(int socket) const {
    const Clock::TimePoint deadline = Clock::now() + m_options.silenceLimit;
    for (;;) {
        // Taken afresh each round and rounded up to whole milliseconds: 4200 ms left gives a poll
        // of 1000, and 0.4 ms gives 1 rather than a 0 that would spin.
        const auto left = deadline - Clock::now();
        if (left <= Seconds(0) || m_stopped->isSet())
            return false;
        // In slices of a second, so that a test that moves the Clock ends the wait too.
        const int slice = static_cast<int>(
            std::ceil(std::min(std::chrono::duration<double, std::milli>(left).count(), 1000.0)));
        std::array<pollfd, 2> entries{pollfd{.fd = socket, .events = POLLIN, .revents = 0},
                                      pollfd{.fd = m_wakeRead, .events = POLLIN, .revents = 0}};
        if (poll(entries.data(), entries.size(), slice) < 0 && errno != EINTR)
            return false;
        if (entries[1].revents)
            return false;
        // Bytes, or a hang-up, which the handshake then tells at once.
        if (entries[0].revents)
            return true;
    }
}

void PVNPairingListener::serve(int socket, const std::string& address) {
    std::shared_ptr<PVNLink> link;
    // The result that stands when the listener stops before pair() is reached; the other paths
    // overwrite it.
    Result<void> paired = fail(linkError(PVNLinkError::Lost, "The server stopped"));
    if (!awaitFirstBytes(socket)) {
        ::close(socket);
        if (!m_stopped->isSet())
            paired = fail(linkError(PVNLinkError::TimedOut, "The peer sent nothing"));
    } else if (auto accepted = PVNLink::accept(socket, m_identity)) {
        link = std::move(*accepted);
        bool stopping = false;
        {
            // Checked and inserted under the lock that stop() holds while it shuts the links down:
            // a link is either in the set by then, or sees the stop here and is not paired.
            std::lock_guard lock(m_lock);
            stopping = m_stopped->isSet();
            if (!stopping) {
                // Links that have ended are let go here, so that reconnections cost nothing.
                std::erase_if(m_links, [](const auto& served) { return !served->isOpen(); });
                m_links.insert(link);
            }
        }
        if (!stopping)
            paired = pair(*link);
    } else {
        paired = fail(accepted.error());
    }
    {
        // The place is given back before the handler runs, so a paired link in long use does not
        // count against the limits.
        std::lock_guard lock(m_lock);
        --m_unpaired;
        --m_addresses[address].unpaired;
    }
    // A success can only have come from pair(), so link is set here.
    if (paired && !m_stopped->isSet()) {
        link->allowLargeFrames();
        m_handler(link);
    } else if (!paired) {
        PVNNetworkLog::info("A peer was not paired: {}", paired.error().description());
    }
    // The lock is held through the notification, so stop() cannot return, and the listener go,
    // while this thread still uses the condition variable.
    std::lock_guard lock(m_lock);
    if (link && !paired)
        m_links.erase(link);
    --m_threads;
    m_threadEnded.notify_all();
}

// The peer speaks first. With a secret its proof alone decides; without one a known key is paired
// at once, and an unknown key waits for the person. Only success lets serve() hand the link on.
Result<void> PVNPairingListener::pair(PVNLink& link) {
    auto hello = TRY(pairingMessages::receive(link, PVNLink::handshakeTimeLimit));
    if (hello.message != pairingMessages::hello)
        return fail(linkError(PVNLinkError::Garbage, "The peer did not begin with a greeting"));
    const std::uint64_t version = m_options.protocolVersion;

    // This branch returns in every case, so with a secret set even a peer whose key is already
    // trusted has to prove it.
    if (m_options.secretPassword) {
        // The proof is made from the secret, this link's binding and the label of the side that
        // gives it; the answer below uses the other label.
        const std::string expected =
            pairing::secretProof(*m_options.secretPassword, link.binding(), "client");
        if (!hello.proof || !pairing::proofsMatch(*hello.proof, expected)) {
            (void)pairingMessages::send(link, {.message = pairingMessages::rejected});
            return fail(linkError(PVNLinkError::Rejected, "The peer does not know the secret"));
        }
        // The key is recorded before the answer goes out, so a peer that hears it is paired can
        // reconnect at once.
        PVHaulwaySSL::trustPeer(link.peerKeyDigest());
        notifications::post("NMV3_PAIRED");
        return pairingMessages::send(
            link,
            {.message = pairingMessages::paired,
             .version = version,
             .proof = pairing::secretProof(*m_options.secretPassword, link.binding(), "server")});
    }

    if (!PVHaulwaySSL::isTrustedPeer(link.peerKeyDigest())) {
        TRY(pairingMessages::send(link, {.message = pairingMessages::confirming}));
        // The code comes from the certificates that were really presented on this connection.
        const std::uint64_t passcode =
            pairing::passcode(link.localKeyDigest(), link.peerKeyDigest());
        Event cancelled;
        std::atomic<bool> answered = false;
        // A peer that hangs up, or sends anything at all, while the person decides is dropped.
        std::thread watcher([&] {
            // The wait of a quarter second on m_stopped also sets the pace of the two link checks.
            // After an answer the join below may take about that long.
            while (!answered && !cancelled.isSet()) {
                if (m_stopped->waitFor(0.25s) || link.hasInput() || !link.isOpen())
                    cancelled.set();
            }
        });
        const bool accepted = PVHaulwaySSL::awaitUserResponse(passcode, cancelled, [&] {
            notifications::post("NMV3_TRUST", {{"Passcode", Value(passcode)}});
        });
        answered = true;
        // Joined before the branches below, because the thread refers to locals of this block.
        watcher.join();
        if (!accepted) {
            (void)pairingMessages::send(link, {.message = pairingMessages::rejected});
            return fail(linkError(PVNLinkError::Rejected, "The code was not confirmed"));
        }
        PVHaulwaySSL::trustPeer(link.peerKeyDigest());
        notifications::post("NMV3_PAIRED");
    }
    return pairingMessages::send(link, {.message = pairingMessages::paired, .version = version});
}

} // namespace portavo
