/*
 * Joins a client and a server inside one process through two message queues. Both ends of a pair
 * share one Link, whose single lock and condition variable guard both queues, the closed marks and
 * the loss of the link, so a change at one end wakes a waiter at the other. runAgainst() lets a
 * handler serve one end on a new thread while the action runs on the caller's, and LoopbackProxy
 * sends each of its actions that way, over a fresh pair.
 */
#include "support/LoopbackStreams.h"

#include "networking/PVNNetworkSession.h"
#include "networking/actions/PVNAction.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace portavo::test {
namespace {

constexpr std::size_t credit = 4 << 20;

/// The shared state of a pair: a queue each way.
struct Link {
    struct Direction {
        std::deque<std::string> messages;
        std::size_t bytes = 0;
        bool closed = false;
    };

    std::mutex lock;
    std::condition_variable changed;
    Direction toServer;
    Direction toClient;
    bool lost = false;
    std::optional<std::size_t> cutAfter;
    std::size_t sentByServer = 0;
};

class End final : public PVNStream {
public:
    End(std::shared_ptr<Link> link, bool isServer, std::uint32_t actionID)
        : m_link(std::move(link)), m_isServer(isServer), m_actionID(actionID) {}
    ~End() override { close(); }

    std::uint32_t actionID() const override { return m_actionID; }

    Result<void> send(std::string_view message) override {
        std::unique_lock lock(m_link->lock);
        Link::Direction& out = outgoing();
        // Only the bytes already queued are compared with the credit, so a message larger than the
        // credit still goes out once the queue is below it. Loss and closing end the wait too, or
        // a sender would hang on a reader that is gone.
        m_link->changed.wait(lock, [&] {
            return m_link->lost || out.closed || incoming().closed || out.bytes < credit;
        });
        if (m_link->lost)
            return fail(Error(PVNStreamErrorDomain, PVNStreamError::LinkLost));
        if (out.closed || incoming().closed)
            return fail(Error(PVNStreamErrorDomain,
                              out.closed ? PVNStreamError::Closed : PVNStreamError::ClosedByPeer));
        // With cutAfter 3 the counter passes 1, 2 and 3, and the fourth send breaks the link
        // without queueing its message; with 0 the first one does.
        if (m_isServer && m_link->cutAfter && ++m_link->sentByServer > *m_link->cutAfter) {
            m_link->lost = true;
            m_link->changed.notify_all();
            return fail(Error(PVNStreamErrorDomain, PVNStreamError::LinkLost));
        }
        out.messages.emplace_back(message);
        out.bytes += message.size();
        m_link->changed.notify_all();
        return {};
    }

    Result<std::string> receive() override {
        std::unique_lock lock(m_link->lock);
        Link::Direction& in = incoming();
        m_link->changed.wait(lock, [&] {
            return m_link->lost || !in.messages.empty() || in.closed || outgoing().closed;
        });
        // As on a socket, what arrived before the link was lost is still read: a cut after the
        // n-th message then always delivers n, however the two threads were scheduled.
        if (m_link->lost && in.messages.empty())
            return fail(Error(PVNStreamErrorDomain, PVNStreamError::LinkLost));
        // Messages queued before a close are still handed out; the error comes once the queue is
        // empty.
        if (in.messages.empty())
            return fail(Error(PVNStreamErrorDomain,
                              in.closed ? PVNStreamError::ClosedByPeer : PVNStreamError::Closed));
        std::string message = std::move(in.messages.front());
        in.messages.pop_front();
        // Gives the credit back, and the notification lets a sender go on that waited for it.
        in.bytes -= message.size();
        m_link->changed.notify_all();
        return message;
    }

    // True means that receive() would not block: it may return an error as well as a message, as a
    // lost link or a closed peer also ends the wait.
    bool waitForMessage(Seconds limit) override {
        std::unique_lock lock(m_link->lock);
        return m_link->changed.wait_for(lock, limit, [&] {
            return m_link->lost || !incoming().messages.empty() || incoming().closed;
        });
    }

    bool isOpen() const override {
        std::lock_guard lock(m_link->lock);
        return !m_link->lost && !m_link->toServer.closed && !m_link->toClient.closed;
    }

    void close() override {
        std::lock_guard lock(m_link->lock);
        // Marks only this end's direction, so the peer can still read what was queued. Closing
        // again changes nothing, which lets the destructor call it after an explicit close.
        outgoing().closed = true;
        m_link->changed.notify_all();
    }

private:
    Link::Direction& outgoing() const { return m_isServer ? m_link->toClient : m_link->toServer; }
    Link::Direction& incoming() const { return m_isServer ? m_link->toServer : m_link->toClient; }

    std::shared_ptr<Link> m_link;
    const bool m_isServer;
    const std::uint32_t m_actionID;
};

} // namespace

std::pair<std::unique_ptr<PVNStream>, std::unique_ptr<PVNStream>>
makeStreamPair(std::uint32_t actionID, std::optional<std::size_t> cutAfter) {
    auto link = std::make_shared<Link>();
    link->cutAfter = cutAfter;
    return {std::make_unique<End>(link, false, actionID),
            std::make_unique<End>(link, true, actionID)};
}

Result<void> runAgainst(PVNStreamHandler& handler, PVNAction& action,
                        std::optional<std::size_t> cutAfter) {
    auto [client, server] = makeStreamPair(static_cast<std::uint32_t>(action.actionID()), cutAfter);
    std::thread serving([&handler, server = std::move(server)] {
        handler.handleStream(*server);
        server->close();
    });
    Result<void> outcome = action.sendOverStream(*client);
    // Closing the client's end before the join wakes a handler that still waits for a message; the
    // other way round, both threads could wait forever.
    client.reset();
    serving.join();
    return outcome;
}

std::shared_ptr<LoopbackProxy>
LoopbackProxy::create(std::shared_ptr<PVNSourceActionHandler> handler,
                      std::uint64_t protocolVersion) {
    auto session = PVNNetworkSession::create();
    session->setProtocolVersion(protocolVersion);
    return std::shared_ptr<LoopbackProxy>(new LoopbackProxy(session, std::move(handler)));
}

LoopbackProxy::LoopbackProxy(std::shared_ptr<PVNNetworkSession> session,
                             std::shared_ptr<PVNSourceActionHandler> handler)
    : PVNetworkSourceProxy(std::move(session)), m_handler(std::move(handler)) {}

Result<void> LoopbackProxy::sendOnce(PVNAction& action) {
    ++m_sends;
    return runAgainst(*m_handler, action);
}

} // namespace portavo::test
