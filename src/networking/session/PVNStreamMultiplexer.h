#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace portavo {

class PVNLink;

/// The streams of one paired link (docs/network.md, "Streams"). The end that connected opens
/// them; the serving end hands each to its handler on a thread of its own. One thread reads the
/// link and sorts its frames to the streams. It never waits for any one stream: the credit that
/// a stream grants bounds what can pile up for it, and a peer that sends beyond it is cut off.
///
/// Thread-safe. Nothing here needs the main queue.
class PVNStreamMultiplexer : public std::enable_shared_from_this<PVNStreamMultiplexer> {
public:
    /// The credit that each end of a stream starts with, and grants again as its reader takes
    /// messages: how far a sender may run ahead of a reader that has stopped.
    static constexpr std::size_t window = 4 << 20;
    /// What each message counts for beyond its bytes, so that empty messages are not free.
    static constexpr std::size_t messageCost = 64;
    /// Of streams open at once on one link; the serving end refuses more.
    static constexpr std::size_t maximumStreams = 256;
    /// Each end says something at least this often, so that a link that was cut without a word
    /// is noticed: after `silenceLimit` without a byte from the peer it counts as lost.
    static constexpr Seconds heartbeatInterval = 2s;
    static constexpr Seconds silenceLimit = 12s;

    enum class Role { Connecting, Serving };
    struct Callbacks {
        /// Serving end: what each stream that the peer opens is given to.
        std::shared_ptr<PVNStreamHandler> handler;
        /// A message on the link's own stream 0. Called on the reading thread.
        std::function<void(const Value& message)> control;
        /// Once, when the link has ended; every stream has failed by then. Called on the reading
        /// thread.
        std::function<void(const Error& reason)> lost;
        /// A stream of this end is closing.
        std::function<void(PVNStream& stream)> closing;
    };

    static std::shared_ptr<PVNStreamMultiplexer> create(std::shared_ptr<PVNLink> link, Role role,
                                                        Callbacks callbacks);
    ~PVNStreamMultiplexer();
    PVNStreamMultiplexer(const PVNStreamMultiplexer&) = delete;
    PVNStreamMultiplexer& operator=(const PVNStreamMultiplexer&) = delete;

    /// Reads the link on a thread of the multiplexer's.
    void start();
    /// Reads the link on the caller's thread, and returns once it has ended and every handler
    /// that it started has returned.
    void run();
    /// Ends the link; its streams fail with LinkLost. Returns once the reading has stopped,
    /// unless it is called from a callback.
    void stop();

    /// Connecting end only. Does not wait for the other end.
    Result<std::unique_ptr<PVNStream>> open(std::uint32_t actionID);
    Result<void> sendControl(const Value& message);

    bool isOpen() const;
    /// The streams that are open on the link now, closing ones included.
    std::size_t streamCount() const;
    const std::shared_ptr<PVNLink>& link() const { return m_link; }

private:
    struct StreamState;
    class Stream;
    friend class Stream;

    PVNStreamMultiplexer(std::shared_ptr<PVNLink> link, Role role, Callbacks callbacks);
    void readLoop();
    void heartbeat();
    /// False for a frame that the protocol does not allow.
    bool dispatch(std::uint32_t number, std::uint8_t type, std::string&& payload);
    bool accept(std::uint32_t number, std::string_view payload);
    void endAll(const Error& reason);
    /// Called under m_lock, last on the thread given.
    void letGoOfThisThread(std::thread& thread);
    void forget(const StreamState& state);
    Result<void> sendFrame(std::uint32_t number, std::uint8_t type, std::string payload);

    const std::shared_ptr<PVNLink> m_link;
    const Role m_role;
    const Callbacks m_callbacks;
    mutable std::mutex m_lock;
    std::mutex m_openLock;
    std::condition_variable m_handlerEnded;
    std::map<std::uint32_t, std::shared_ptr<StreamState>> m_streams;
    /// The last number that was opened: numbers only grow and are never used again.
    std::uint32_t m_lastNumber = 0;
    std::size_t m_handlers = 0;
    bool m_ended = false;
    std::thread m_reader;
    std::thread m_heartbeat;
};

} // namespace portavo
