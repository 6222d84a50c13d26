#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace portavo {

inline constexpr std::string_view PVNStreamErrorDomain = "PVNStreamErrorDomain";

enum class PVNStreamError {
    /// The session has no link to open a stream on.
    NotConnected = 1,
    /// The link broke, or the session moved to another. What was sent may or may not have
    /// arrived; the exchange can be repeated on a new stream.
    LinkLost = 2,
    /// The other end has closed the stream. receive() first delivers all that it had sent.
    ClosedByPeer = 3,
    /// This end has closed the stream.
    Closed = 4,
    MessageTooLarge = 5,
};

/// A two-way sequence of messages between an action and its handler on the other computer.
/// Messages arrive whole, once and in order. Any number of streams share a link, and each has its
/// own flow control: an end that stops receiving holds up only the sender of that stream, for as
/// long as it likes.
///
/// One thread may send while another receives, and any thread may close. Nothing here needs the
/// main queue. Destroying a stream closes it.
class PVNStream {
public:
    static constexpr std::size_t maximumMessageSize = 64 << 20;
    /// Messages of up to this size travel in one piece and are not copied on arrival. Every
    /// message costs a system call, so gather bulk data into messages of about this size.
    static constexpr std::size_t preferredMessageSize = 512 << 10;
    /// Room in front of a message that sendInPlace() may use for what goes around it.
    static constexpr std::size_t headroom = 16;

    virtual ~PVNStream() = default;

    /// What the opener said that the stream is for.
    virtual std::uint32_t actionID() const = 0;

    /// Returns once the message is on its way, and blocks while the other end is some megabytes
    /// behind. An empty message is a message too.
    virtual Result<void> send(std::string_view message) = 0;
    /// The same for the message that follows the first `headroom` bytes of `buffer`, which the
    /// stream may overwrite: a stream that frames its messages builds the frame there and sends
    /// it without copying the message.
    virtual Result<void> sendInPlace(std::span<char> buffer) {
        return send(std::string_view(buffer.data(), buffer.size()).substr(headroom));
    }
    /// Blocks until a message has come. What had arrived before the link was lost, or before the
    /// other end closed, is delivered ahead of that error.
    virtual Result<std::string> receive() = 0;
    /// Whether receive() has a message or an error to give; false if the time ran out first.
    virtual bool waitForMessage(Seconds limit) = 0;

    /// A message that holds one value. A peer's malformed one is a PlatformError.
    Result<void> sendValue(const Value& value);
    Result<Value> receiveValue();

    /// False once either end has closed or the link is gone: lets long work end early.
    virtual bool isOpen() const = 0;
    /// Ends both directions and wakes whoever is blocked. What was sent still arrives.
    virtual void close() = 0;
};

/// What a server does with the streams that a paired peer opens.
class PVNStreamHandler {
public:
    virtual ~PVNStreamHandler() = default;

    /// Called for each stream on a thread of its own, which it may block. The stream is closed
    /// when this returns, so one with an unknown action is simply left alone. When the server
    /// stops, its streams fail with LinkLost.
    virtual void handleStream(PVNStream& stream) = 0;
};

} // namespace portavo
