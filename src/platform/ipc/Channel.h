#pragma once

#include "platform/files/FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace portavo {
class Value;
}

namespace portavo::ipc {

/// Frames over a stream socket, moved by a thread of its own. Thread-safe, and nothing blocks.
/// Private to this folder.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    /// What may wait in one direction before the peer counts as broken.
    static constexpr std::size_t backlogLimit = std::size_t{128} << 20;

    /// The side that connects lingers until the other has spoken: a process that has exited can
    /// no longer be asked for its entitlements.
    enum class Role { Connecting, Accepting };

    /// Called on the channel's thread.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        /// False breaks the channel.
        virtual bool channelReceived(std::string_view frame) = 0;
        /// The last call. `byPeer` is false if the channel was closed or broken on this side.
        virtual void channelEnded(bool byPeer) = 0;
    };

    explicit Channel(Role role) : m_awaitsPeer(role == Role::Connecting) {}

    /// The receiver is held until the end. False if the channel cannot run.
    bool start(FileDescriptor socket, std::shared_ptr<Receiver> receiver);
    /// Before start() the message waits, and after the end it is dropped.
    void send(const Value& message);
    /// Ends the channel once what was sent has gone out, or the peer has had its time.
    void close();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Progress { Going, EndedByPeer, EndedHere };

    static void flushAllAtExit();
    void keepForExit();

    void run(Receiver& receiver);
    Progress waitAndWrite();
    Progress readAndDeliver(Receiver& receiver);
    void wake() const;

    // With the lock held.
    void write();
    bool isFlushed() const { return m_hasEnded || (m_outbox.empty() && !m_awaitsPeer); }

    std::mutex m_mutex;
    std::condition_variable m_progressed;
    FileDescriptor m_socket;
    FileDescriptor m_wakeUp;
    std::string m_outbox;
    /// How much of the outbox has been written.
    std::size_t m_written = 0;
    bool m_awaitsPeer;
    bool m_hasEnded = false;
    std::optional<TimePoint> m_closingDeadline;

    /// Only for the channel's thread.
    std::string m_inbox;
};

} // namespace portavo::ipc
