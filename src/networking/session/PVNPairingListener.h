#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace portavo {

class PVNIdentity;
class PVNLink;
class Event;

/// The serving end: accepts TCP connections, shakes hands under TLS 1.3 and pairs each peer
/// (docs/network.md) before it hands the link on. Nothing reaches the handler before the
/// person has confirmed the code, or the peer has proved the secret, or it holds a key that
/// was paired before. Thread-safe; the handler runs on a thread of the listener's.
class PVNPairingListener {
public:
    struct Options {
        /// A numeric address of this computer.
        std::string address = "127.0.0.1";
        /// 0 takes a free one.
        std::uint16_t port = 0;
        /// Replaces the person's confirmation: the peer must prove that it knows it too.
        std::optional<std::string> secretPassword;
        std::uint64_t protocolVersion = 0;
        /// Of peers that have connected but are not paired yet; more are turned away.
        std::size_t maximumUnpaired = 8;
        /// Of those, from any one address, so that one host cannot take every place.
        std::size_t maximumUnpairedPerAddress = 2;
        /// A peer that has sent nothing by then is dropped. The handshake and its greeting are
        /// bounded by PVNLink::handshakeTimeLimit, and a person's answer not at all.
        Seconds silenceLimit = 5s;
    };
    /// It may keep the link after it returns; stop() shuts down every link that it served.
    using PairedHandler = std::function<void(std::shared_ptr<PVNLink> link)>;

    static Result<std::shared_ptr<PVNPairingListener>>
    start(Options options, std::shared_ptr<const PVNIdentity> identity, PairedHandler handler);
    ~PVNPairingListener();

    std::uint16_t port() const { return m_port; }
    /// Stops accepting, ends every pairing that waits and every link it served, and returns once
    /// no thread of the listener's runs any more.
    void stop();

private:
    PVNPairingListener() = default;
    /// What is pairing from one address, and how many of its connections were turned away
    /// since one was last let in: a burst, which is logged once.
    struct Address {
        std::size_t unpaired = 0;
        std::size_t turnedAway = 0;
        Clock::TimePoint lastTurnedAway;
    };

    void acceptLoop();
    /// Under m_lock. Whether a connection from the address may pair now; counts it if so.
    bool admit(const std::string& address);
    /// The first refusal of a burst was logged; its count is told once it is over.
    static void endBurst(const std::string& address, Address& from);
    /// Under m_lock. Forgets the addresses that pair nothing and whose burst is over.
    void forgetQuietAddresses();
    /// Whether the peer sent something before the silence limit, or hung up.
    bool awaitFirstBytes(int socket) const;
    Result<void> pair(PVNLink& link);
    void serve(int socket, const std::string& address);

    Options m_options;
    std::shared_ptr<const PVNIdentity> m_identity;
    PairedHandler m_handler;
    int m_socket = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    std::shared_ptr<Event> m_stopped;
    std::mutex m_lock;
    std::condition_variable m_threadEnded;
    std::size_t m_threads = 0;
    std::set<std::shared_ptr<PVNLink>> m_links;
    std::size_t m_unpaired = 0;
    std::map<std::string, Address, std::less<>> m_addresses;
    std::thread m_acceptThread;
};

} // namespace portavo
