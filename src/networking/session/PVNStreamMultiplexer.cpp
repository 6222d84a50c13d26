/*
 * Carries many message streams over one PVNLink, each with its own send credit. One thread reads:
 * readLoop() passes every frame to dispatch(), which hands control messages to a callback, gives
 * new streams a handler thread through accept(), and puts the rest into the stream's StreamState,
 * where senders and readers wait. m_lock guards the stream table, the numbers and the handler
 * count; each StreamState has its own lock, and the two are never held together. When the link
 * ends, endAll() marks the streams lost and wakes the waiters.
 */
#include "networking/session/PVNStreamMultiplexer.h"

#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNLink.h"
#include "platform/ipc/MessagePack.h"

#include <deque>
#include <limits>

namespace portavo {

namespace {

using FrameType = PVNLink::FrameType;

Error streamError(PVNStreamError code, std::string message) {
    return Error(PVNStreamErrorDomain, code, std::move(message));
}

// The lowest `bytes` bytes, highest first: 258 in 4 bytes gives 0, 0, 1, 2. Anything above them is
// cut off.
std::string bigEndian(std::uint64_t number, int bytes) {
    std::string text;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>(number >> shift & 0xff));
    return text;
}

std::uint64_t fromBigEndian(std::string_view bytes) {
    std::uint64_t number = 0;
    // The cast matters where char is signed: a byte of 0xff would otherwise widen to all ones and
    // overwrite the bytes before it.
    for (char byte : bytes)
        number = number << 8 | static_cast<unsigned char>(byte);
    return number;
}

/// What a peer may have sent beyond what it was granted: the last message may overrun its
/// credit, as a sender waits only for credit to be left, not for room for the whole message.
constexpr std::uint64_t allowedOutstanding = PVNStreamMultiplexer::window +
                                             PVNStream::maximumMessageSize +
                                             PVNStreamMultiplexer::messageCost;
// Two values of this size add up to 2^51, far within a signed 64-bit number, so adding a grant to
// the credit cannot overflow.
constexpr std::int64_t creditCeiling = std::int64_t{1} << 50;

} // namespace

// Shared by the Stream that the user holds and the table that the reader looks in. Being shared,
// it outlives its removal from the table while either side still uses it.
struct PVNStreamMultiplexer::StreamState {
    std::uint32_t number = 0;
    std::uint32_t actionID = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> inbox;
    /// What this end may still send; a message may start while any is left.
    std::int64_t sendCredit = window;
    /// Taken by the reader since the last grant.
    std::uint64_t consumed = 0;
    /// Received and not yet granted back: what the peer has used of its credit.
    std::uint64_t outstanding = 0;
    // The three flags are only ever set, never cleared: by close(), by a Close frame from the
    // peer, and by endAll().
    bool localClosed = false;
    bool peerClosed = false;
    bool lost = false;

    // The end of a stream is news too, so waiters wake for it and then learn the reason from
    // receive().
    bool hasNews() const { return !inbox.empty() || localClosed || peerClosed || lost; }
};

// Holds the multiplexer, which therefore lives at least as long as its streams.
class PVNStreamMultiplexer::Stream final : public PVNStream {
public:
    Stream(std::shared_ptr<PVNStreamMultiplexer> owner, std::shared_ptr<StreamState> state)
        : m_owner(std::move(owner)), m_state(std::move(state)) {}
    ~Stream() override { close(); }

    std::uint32_t actionID() const override { return m_state->actionID; }

    Result<void> send(std::string_view message) override {
        // The credit is taken first and the state's lock is free again before the write, so the
        // reader can deliver credit and data while the write blocks.
        TRY(takeCredit(message.size()));
        if (!m_owner->sendFrame(m_state->number, static_cast<std::uint8_t>(FrameType::Data),
                                std::string(message)))
            return fail(streamError(PVNStreamError::LinkLost, "The link was lost"));
        return {};
    }

    Result<void> sendInPlace(std::span<char> buffer) override {
        static_assert(headroom >= PVNLink::headerSize);
        // The buffer must hold at least the headroom. With a shorter one the subtraction wraps to
        // a huge size, which takeCredit() refuses as too large.
        TRY(takeCredit(buffer.size() - headroom));
        // Starts inside the headroom, so that the header ends exactly where the message begins.
        // With a headroom of 16 and a header of 10, say, the frame would start at byte 6.
        if (!m_owner->m_link->sendInPlace(m_state->number, FrameType::Data,
                                          buffer.subspan(headroom - PVNLink::headerSize)))
            return fail(streamError(PVNStreamError::LinkLost, "The link was lost"));
        return {};
    }

    Result<std::string> receive() override {
        std::string message;
        std::uint64_t grant = 0;
        {
            std::unique_lock lock(m_state->lock);
            m_state->changed.wait(lock, [&] { return m_state->hasNews(); });
            // Messages that came before the peer closed or the link was lost are still handed out;
            // only a local close ends reading at once. An empty inbox after the wait means that a
            // flag is set, so endedError() does hold an error.
            if (m_state->localClosed || m_state->inbox.empty())
                return fail(endedError().error());
            message = std::move(m_state->inbox.front());
            m_state->inbox.pop_front();
            // Each message costs messageCost on top of its size, as in takeCredit(), so empty
            // messages use up credit as well.
            m_state->consumed += message.size() + messageCost;
            // Credit goes back in lots of at least half a window, not in a frame per message. An
            // ended stream needs none.
            if (m_state->consumed >= window / 2 && !m_state->peerClosed && !m_state->lost) {
                grant = std::exchange(m_state->consumed, 0);
                // Lowered before the Credit frame goes out, so data sent on the new credit is not
                // counted on top of the old. The minimum keeps the unsigned count from wrapping.
                m_state->outstanding -= std::min(m_state->outstanding, grant);
            }
        }
        if (grant)
            (void)m_owner->sendFrame(m_state->number, static_cast<std::uint8_t>(FrameType::Credit),
                                     bigEndian(grant, 8));
        return message;
    }

    // True also when the stream has ended; false only when the limit passes with neither a message
    // nor an end.
    bool waitForMessage(Seconds limit) override {
        std::unique_lock lock(m_state->lock);
        return m_state->changed.wait_for(lock, limit, [&] { return m_state->hasNews(); });
    }

    bool isOpen() const override {
        std::lock_guard lock(m_state->lock);
        return !m_state->localClosed && !m_state->peerClosed && !m_state->lost;
    }

    // The first call does the work and later ones return, so the destructor may follow an explicit
    // close().
    void close() override {
        bool tellPeer = false;
        {
            std::lock_guard lock(m_state->lock);
            if (m_state->localClosed)
                return;
            m_state->localClosed = true;
            // Messages not yet read are thrown away, and the notification below wakes a receive()
            // or send() that waits on another thread.
            m_state->inbox.clear();
            tellPeer = !m_state->lost;
            m_state->changed.notify_all();
        }
        // Called without the state's lock, so the callback may use the stream; isOpen() is already
        // false by then.
        if (m_owner->m_callbacks.closing)
            m_owner->m_callbacks.closing(*this);
        if (tellPeer)
            (void)m_owner->sendFrame(m_state->number, static_cast<std::uint8_t>(FrameType::Close),
                                     {});
        m_owner->forget(*m_state);
    }

private:
    /// Waits until a message of `size` bytes may start, and counts it.
    Result<void> takeCredit(std::size_t size) {
        // Refused before the wait, so an oversized message neither blocks nor costs credit.
        if (size > maximumMessageSize)
            return fail(streamError(PVNStreamError::MessageTooLarge,
                                    fmt::format("A message of {} bytes", size)));
        std::unique_lock lock(m_state->lock);
        // Any credit above 0 lets a whole message start: with 1 left, a message of 1000 bytes goes
        // out and the credit falls to -999 less messageCost. The next one waits until grants lift
        // it above 0.
        m_state->changed.wait(lock, [&] {
            return m_state->sendCredit > 0 || m_state->localClosed || m_state->peerClosed ||
                   m_state->lost;
        });
        // An ended stream refuses to send even with credit left.
        TRY(endedError());
        m_state->sendCredit -= static_cast<std::int64_t>(size + messageCost);
        return {};
    }

    /// Under the state's lock: why nothing more can be sent, if so.
    Result<void> endedError() const {
        // When several flags are set, the local close is told first, then the peer's, then the
        // loss of the link.
        if (m_state->localClosed)
            return fail(streamError(PVNStreamError::Closed, "The stream was closed"));
        if (m_state->peerClosed)
            return fail(
                streamError(PVNStreamError::ClosedByPeer, "The other end closed the stream"));
        if (m_state->lost)
            return fail(streamError(PVNStreamError::LinkLost, "The link was lost"));
        return {};
    }

    std::shared_ptr<PVNStreamMultiplexer> m_owner;
    std::shared_ptr<StreamState> m_state;
};

std::shared_ptr<PVNStreamMultiplexer> PVNStreamMultiplexer::create(std::shared_ptr<PVNLink> link,
                                                                   Role role, Callbacks callbacks) {
    return std::shared_ptr<PVNStreamMultiplexer>(
        new PVNStreamMultiplexer(std::move(link), role, std::move(callbacks)));
}

PVNStreamMultiplexer::PVNStreamMultiplexer(std::shared_ptr<PVNLink> link, Role role,
                                           Callbacks callbacks)
    : m_link(std::move(link)), m_role(role), m_callbacks(std::move(callbacks)) {}

// The last reference may be the one that a thread of ours holds, and then this runs on that
// thread. It cannot join itself, so it is detached.
PVNStreamMultiplexer::~PVNStreamMultiplexer() {
    m_link->shutdown();
    for (std::thread* thread : {&m_reader, &m_heartbeat}) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

void PVNStreamMultiplexer::start() {
    // The threads hold the multiplexer: it lives as long as its link is read.
    std::lock_guard lock(m_lock);
    // Both handles are stored under m_lock. A thread whose work ends at once takes the same lock
    // before it looks for its handle, so it finds it in place.
    m_reader = std::thread([self = shared_from_this()] { self->readLoop(); });
    m_heartbeat = std::thread([self = shared_from_this()] { self->heartbeat(); });
}

// Like start(), but reads on the caller's thread and returns only when the link has ended, the
// handlers have returned and the heartbeat is over. m_reader stays empty.
void PVNStreamMultiplexer::run() {
    {
        std::lock_guard lock(m_lock);
        m_heartbeat = std::thread([self = shared_from_this()] { self->heartbeat(); });
    }
    readLoop();
    std::thread heartbeat;
    {
        std::unique_lock lock(m_lock);
        m_handlerEnded.wait(lock, [&] { return m_handlers == 0; });
        // Moved out under the lock, so either this joins the heartbeat or the heartbeat has
        // already detached itself, not both.
        heartbeat = std::move(m_heartbeat);
    }
    if (heartbeat.joinable())
        heartbeat.join();
}

void PVNStreamMultiplexer::heartbeat() {
    const Value ping(Dictionary{{"Message", Value("Ping")}});
    std::unique_lock lock(m_lock);
    while (!m_ended) {
        // endAll() notifies this condition, so the thread does not sleep out its interval once the
        // link has ended. A handler that ends wakes it as well, so a ping may go out early.
        m_handlerEnded.wait_for(lock, heartbeatInterval);
        if (m_ended)
            break;
        // Sending may block on a slow peer, and the reader needs m_lock to dispatch frames.
        lock.unlock();
        if (m_link->sinceLastReceived() > silenceLimit) {
            PVNNetworkLog::info("The peer has said nothing for {:.0f} seconds: the link is lost",
                                m_link->sinceLastReceived().count());
            // m_ended is not set here: the shutdown ends the read loop, which calls endAll(), and
            // this loop then stops.
            m_link->shutdown();
        } else {
            (void)sendFrame(0, static_cast<std::uint8_t>(FrameType::Control),
                            messagePack::encode(ping));
        }
        lock.lock();
    }
    letGoOfThisThread(m_heartbeat);
}

// May be called from a callback on the reader's thread: it then shuts the link down and returns
// without joining.
void PVNStreamMultiplexer::stop() {
    m_link->shutdown();
    std::thread reader;
    std::thread heartbeat;
    {
        std::lock_guard lock(m_lock);
        if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id())
            reader = std::move(m_reader);
        // The heartbeat is taken only together with the reader's handle, moved out just above.
        if (m_reader.joinable() == false && m_heartbeat.joinable() &&
            m_heartbeat.get_id() != std::this_thread::get_id() && reader.joinable())
            heartbeat = std::move(m_heartbeat);
    }
    // Joined without m_lock, which both threads need for their last steps.
    if (reader.joinable())
        reader.join();
    if (heartbeat.joinable())
        heartbeat.join();
}

bool PVNStreamMultiplexer::isOpen() const {
    std::lock_guard lock(m_lock);
    return !m_ended && m_link->isOpen();
}

std::size_t PVNStreamMultiplexer::streamCount() const {
    std::lock_guard lock(m_lock);
    return m_streams.size();
}

Result<void> PVNStreamMultiplexer::sendFrame(std::uint32_t number, std::uint8_t type,
                                             std::string payload) {
    return m_link->send(
        {.stream = number, .type = static_cast<FrameType>(type), .payload = std::move(payload)});
}

// Goes out on stream 0, which has no StreamState, so control messages neither wait for credit nor
// use it.
Result<void> PVNStreamMultiplexer::sendControl(const Value& message) {
    if (!isOpen())
        return fail(streamError(PVNStreamError::LinkLost, "The link was lost"));
    return sendFrame(0, static_cast<std::uint8_t>(FrameType::Control),
                     messagePack::encode(message));
}

// Returns without waiting for the peer's answer. A peer that refuses the stream sends a Close,
// which the user then meets as ClosedByPeer.
Result<std::unique_ptr<PVNStream>> PVNStreamMultiplexer::open(std::uint32_t actionID) {
    auto state = std::make_shared<StreamState>();
    state->actionID = actionID;
    // Numbers must reach the peer in the order they were given, so no other stream opens
    // between taking one and sending it; the reader never waits for this lock.
    std::lock_guard opening(m_openLock);
    {
        std::lock_guard lock(m_lock);
        if (m_role != Role::Connecting)
            return fail(streamError(PVNStreamError::NotConnected, "Only the client opens streams"));
        if (m_ended || !m_link->isOpen())
            return fail(streamError(PVNStreamError::LinkLost, "The link was lost"));
        // Numbers are not used twice on a link, so that late frames of a closed stream cannot
        // reach a newer one.
        if (m_lastNumber == std::numeric_limits<std::uint32_t>::max())
            return fail(streamError(PVNStreamError::LinkLost, "The link has used up its streams"));
        state->number = ++m_lastNumber;
        // In the table before the Open frame goes out, so the peer's first answer already finds
        // the stream.
        m_streams.emplace(state->number, state);
    }
    std::unique_ptr<PVNStream> stream = std::make_unique<Stream>(shared_from_this(), state);
    // A failure here is the link's: the stream then fails as the reader ends it.
    (void)sendFrame(state->number, static_cast<std::uint8_t>(FrameType::Open),
                    bigEndian(actionID, 4));
    return stream;
}

void PVNStreamMultiplexer::forget(const StreamState& state) {
    std::lock_guard lock(m_lock);
    // Data that the peer sent before it heard of the close is dropped as for a closed stream.
    const auto found = m_streams.find(state.number);
    // endAll() may have emptied the table before a stream is closed; then there is nothing to
    // erase.
    if (found != m_streams.end() && found->second.get() == &state)
        m_streams.erase(found);
}

void PVNStreamMultiplexer::readLoop() {
    Error reason = streamError(PVNStreamError::LinkLost, "The link was lost");
    for (;;) {
        auto frame = m_link->receive();
        if (!frame) {
            reason = frame.error();
            break;
        }
        if (!dispatch(frame->stream, static_cast<std::uint8_t>(frame->type),
                      std::move(frame->payload))) {
            PVNNetworkLog::warning("The peer broke the stream protocol on stream {}; the link is "
                                   "dropped",
                                   frame->stream);
            // Replaces the general reason, so the lost callback can tell a broken protocol from a
            // link that went down.
            reason = Error(PVNLinkErrorDomain, PVNLinkError::Garbage, "A frame out of place");
            break;
        }
    }
    m_link->shutdown();
    // Ends the streams before the callback, so that isOpen() is false and the waiters have been
    // woken when the owner hears of the loss.
    endAll(reason);
    if (m_callbacks.lost)
        m_callbacks.lost(reason);
    std::lock_guard lock(m_lock);
    letGoOfThisThread(m_reader);
}

void PVNStreamMultiplexer::letGoOfThisThread(std::thread& thread) {
    // A thread of ours that has ended its work is not held: a multiplexer that its owner keeps
    // after the link was lost would otherwise hold it until it goes. stop() and the destructor
    // find nothing to wait for.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
}

// False means that the peer broke the protocol, and the link is dropped for it. This runs on the
// reading thread, so a slow control callback holds up every stream.
bool PVNStreamMultiplexer::dispatch(std::uint32_t number, std::uint8_t type,
                                    std::string&& payload) {
    if (type == static_cast<std::uint8_t>(FrameType::Control)) {
        if (number != 0)
            return false;
        auto message = messagePack::decode(payload, {.size = 1 << 20, .depth = 8, .values = 4096});
        if (!message)
            return false;
        if (m_callbacks.control)
            m_callbacks.control(*message);
        return true;
    }
    if (number == 0)
        return false;
    if (type == static_cast<std::uint8_t>(FrameType::Open))
        return accept(number, payload);

    std::shared_ptr<StreamState> state;
    {
        std::lock_guard lock(m_lock);
        // A number that was never opened is a lie; one that has gone was closed here.
        if (number > m_lastNumber)
            return false;
        const auto found = m_streams.find(number);
        // With 7 as the last number, a frame for 9 ends the link, while one for 5 that has left
        // the table is ignored: the peer may have sent it before it heard of the close.
        if (found == m_streams.end())
            return true;
        state = found->second;
    }
    std::lock_guard lock(state->lock);
    switch (static_cast<FrameType>(type)) {
    case FrameType::Data:
        // Nothing may follow the peer's own Close but credit, which it may still grant for what it
        // reads.
        if (state->peerClosed)
            return false;
        // Counted even when the stream is closed here and the payload is dropped, so closing does
        // not lift the limit on the peer.
        state->outstanding += payload.size() + messageCost;
        if (state->outstanding > allowedOutstanding)
            return false;
        if (!state->localClosed)
            state->inbox.push_back(std::move(payload));
        break;
    case FrameType::Credit:
        if (payload.size() != 8)
            return false;
        // The grant is capped before the cast, so it cannot turn negative, and the sum is capped
        // again, so repeated grants cannot push it past the ceiling.
        state->sendCredit = std::min<std::int64_t>(
            state->sendCredit + static_cast<std::int64_t>(
                                    std::min<std::uint64_t>(fromBigEndian(payload), creditCeiling)),
            creditCeiling);
        break;
    case FrameType::Close:
        state->peerClosed = true;
        break;
    default:
        return false;
    }
    state->changed.notify_all();
    return true;
}

// Only the serving end takes new streams, and the payload is exactly the four bytes of the action.
// False drops the whole link; a stream too many costs only that stream.
bool PVNStreamMultiplexer::accept(std::uint32_t number, std::string_view payload) {
    if (m_role != Role::Serving || payload.size() != 4 || !m_callbacks.handler)
        return false;
    auto state = std::make_shared<StreamState>();
    state->number = number;
    state->actionID = static_cast<std::uint32_t>(fromBigEndian(payload));
    {
        std::lock_guard lock(m_lock);
        // Numbers must rise but may skip: after 5, an 8 is taken and a 6 after it is not.
        if (number <= m_lastNumber)
            return false;
        // Recorded before the limit is tested. A refused number thus counts as used, and data the
        // peer has already sent on it is ignored instead of breaking the link.
        m_lastNumber = number;
        if (m_streams.size() >= maximumStreams) {
            PVNNetworkLog::warning("Refused a stream: {} are open on one link", m_streams.size());
            // An empty state marks the refusal, so that the Close frame is sent after m_lock is
            // released.
            state.reset();
        } else {
            m_streams.emplace(number, state);
            // Counted before the thread starts, so run() cannot find 0 while a handler is about to
            // begin.
            ++m_handlers;
        }
    }
    if (!state) {
        (void)sendFrame(number, static_cast<std::uint8_t>(FrameType::Close), {});
        return true;
    }
    std::thread([self = shared_from_this(), state] {
        {
            // The inner block destroys, and so closes, the stream before the handler is counted
            // out. When run() sees 0, the handlers' streams are closed too.
            Stream stream(self, state);
            self->m_callbacks.handler->handleStream(stream);
        }
        std::lock_guard lock(self->m_lock);
        --self->m_handlers;
        self->m_handlerEnded.notify_all();
    }).detach();
    return true;
}

void PVNStreamMultiplexer::endAll(const Error& reason) {
    std::map<std::uint32_t, std::shared_ptr<StreamState>> streams;
    {
        std::lock_guard lock(m_lock);
        // Set in the same locked section that empties the table: open() checks it under that lock,
        // so no stream can be added later and miss being ended.
        m_ended = true;
        streams = std::move(m_streams);
        m_streams.clear();
        m_handlerEnded.notify_all();
    }
    for (auto& [number, state] : streams) {
        std::lock_guard lock(state->lock);
        // The inbox is left alone, so a reader can still take what arrived before the link went.
        state->lost = true;
        state->changed.notify_all();
    }
    if (!streams.empty())
        PVNNetworkLog::info("{} streams ended with the link: {}", streams.size(),
                            reason.description());
}

} // namespace portavo
