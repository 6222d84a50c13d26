/*
 * Turns a Channel into a two-way call connection. Outgoing calls that want a reply are numbered
 * and kept in a map until that number comes back; incoming calls are looked up in the exported
 * interface and run on a serial queue. Connection is a thin handle over State, which the channel's
 * thread and queued blocks keep alive after the handle has gone. Frames arrive on the channel's
 * thread, and only awaited replies are completed there. However a connection ends, it passes
 * through end(), which acts once, fails the unanswered calls and queues the handlers.
 */
#include "platform/ipc/Connection.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Channel.h"
#include "platform/ipc/MessagePack.h"
#include "platform/ipc/Socket.h"
#include "platform/security/Entitlements.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <ranges>

namespace portavo::ipc {
namespace {

/// The first member of a message.
enum class MessageKind { Call = 0, Reply = 1, Accepted = 2 };

Error errorFor(ConnectionError code) {
    return {connectionErrorDomain, code,
            code == ConnectionError::Interrupted ? "The connection was interrupted."
                                                 : "The connection was invalidated."};
}

// Searches the whole tree, so one unlisted object in a field of a listed one inside an array fails
// the array. An error needs no listing itself, but what it carries is searched too.
bool holdsOnly(const Value& value, ClassNames allowed) {
    const auto all = [&](const auto& members) {
        return std::ranges::all_of(members,
                                   [&](const Value& member) { return holdsOnly(member, allowed); });
    };
    if (const Object* object = value.object()) {
        return std::ranges::count(allowed, object->className) > 0 &&
               all(std::views::values(object->fields));
    }
    if (const auto error = value.asError()) {
        return all(std::views::values(error->userInfo())) &&
               (!error->underlying() || holdsOnly(*error->underlying(), allowed));
    }
    return all(value.array()) && all(value.set()) && all(std::views::values(value.dictionary())) &&
           all(std::views::values(value.numberDictionary()));
}

// Throws instead of returning an error so that closeUnlessHandled() around it closes the
// connection. The result refers into `values`, which must outlive it.
const Array& checked(const Value& values, ClassNames allowed) {
    if (!holdsOnly(values, allowed))
        throw Exception("ForbiddenClass", "The message holds a class outside the whitelist");
    return values.array();
}

/// A handler that runs once, whether it comes before its event or after.
struct Latch {
    bool hasHappened = false;
    Connection::Handler handler;

    void runIfDue() {
        // The handler is emptied before it runs, so a second call finds nothing to do and the
        // handler may install another.
        if (hasHappened && handler)
            std::exchange(handler, nullptr)();
    }
};

} // namespace

// Apart from Connection so that the channel can hold it as its receiver and blocks on the queue
// can finish after the Connection is destroyed.
class Connection::State final : public Channel::Receiver,
                                public std::enable_shared_from_this<State> {
public:
    /// Where a connecting side goes, and whom it must find there.
    struct Target {
        Path socket;
        std::uint32_t user;
    };

    /// A call whose reply is still to come.
    struct Pending {
        /// Gets the reply's values.
        std::function<void(Result<Value>)> complete;
        /// Somebody waits for it, perhaps on the queue itself, so it must not go through that.
        bool isAwaited = false;
    };

    explicit State(Target target)
        : m_channel(std::make_shared<Channel>(Channel::Role::Connecting)),
          m_target(std::move(target)) {}

    // The accepting side gets no Accepted message, so it counts as accepted from the start, and a
    // peer that leaves is an interruption.
    explicit State(FileDescriptor socket)
        : m_channel(std::make_shared<Channel>(Channel::Role::Accepting)),
          m_wasAccepted(true),
          m_socket(std::move(socket)) {
        if (const auto peer = sockets::peerOf(m_socket))
            m_peer = *peer;
    }

    const Queue queue = Queue::serial("com.quinvo.qpc.connection");

    // Only on the queue.
    Latch interruption;
    Latch invalidation;

    void setExport(Interface interface, ObjectSource object, Gate mayCall) {
        std::lock_guard lock(m_mutex);
        // finish() releases the export just once, so one set after the end would be held for as
        // long as the state lives.
        if (!m_end)
            m_export = {interface, std::move(object), std::move(mayCall)};
    }

    std::optional<Peer> peer() const {
        std::lock_guard lock(m_mutex);
        return m_peer;
    }

    ProcessHandle peerProcess() const {
        std::lock_guard lock(m_mutex);
        if (!m_peerProcess)
            return {};
        // The caller gets a duplicate of its own, which stays usable after this state has gone.
        return ProcessHandle::adopt(
            FileDescriptor(::fcntl(m_peerProcess.get(), F_DUPFD_CLOEXEC, 0)));
    }

    bool isValid() const {
        std::lock_guard lock(m_mutex);
        return !m_end;
    }

    void resume() {
        std::unique_lock lock(m_mutex);
        // Only the first call gets past this, and none does after the end.
        if (m_end || std::exchange(m_isResumed, true))
            return;
        // Tells the connecting side that it was accepted. Its channel, which lingers until it has
        // heard from this side, may then finish.
        if (!m_target)
            m_channel->send(Array{MessageKind::Accepted});
        // connect() must come first, because it fills the m_socket that start() takes.
        const bool isRunning = (!m_target || connect(*m_target)) &&
                               m_channel->start(std::move(m_socket), shared_from_this());
        // invalidate() reaches end(), which locks the same mutex.
        lock.unlock();
        if (!isRunning)
            invalidate();
    }

    void invalidate() {
        // Set before end(), so calls already on the queue are dropped and replies there turn into
        // errors. When the peer ends the connection the flag stays false, and what had arrived is
        // still delivered.
        m_isDiscarding = true;
        end(ConnectionError::Invalid);
    }

    /// Fails, without completing `pending`, if the connection has ended.
    Result<void> send(Call call, std::optional<Pending> pending) {
        // Stays none for a call without a reply, and the other side then makes no replier for it.
        Value identifier;
        {
            std::lock_guard lock(m_mutex);
            if (m_end)
                return fail(errorFor(*m_end));
            if (pending) {
                // Registered before the message leaves, since the reply may reach the channel's
                // thread before this method returns. Numbers start at 1, so the 0 that receive()
                // puts in for an unreadable number matches nothing.
                identifier = ++m_callsSent;
                m_pending.emplace(m_callsSent, std::move(*pending));
            }
        }
        // If end() comes in between, it has already taken the pending call and reports the error
        // through it; this method still returns success.
        m_channel->send(
            Array{MessageKind::Call, identifier, std::move(call.arguments), call.operation});
        return {};
    }

    // Shared by queued and awaited replies. An error passes straight through; a forbidden class or
    // a handler that throws closes the connection and comes back as Invalid.
    Result<void> handleReply(const Result<Value>& values, const ReplyHandler& handler,
                             ClassNames allowed) {
        if (!values)
            return fail(values.error());
        if (!closeUnlessHandled("a reply", [&] { handler(checked(*values, allowed)); }))
            return fail(errorFor(ConnectionError::Invalid));
        return {};
    }

private:
    // The object is asked for at each call, so a weak export can turn out to have gone.
    struct Export {
        Interface interface;
        ObjectSource object;
        Gate mayCall;
    };

    /// With the lock held.
    bool connect(const Target& target) {
        auto socket = sockets::connectTo(target.socket);
        const auto peer = socket ? sockets::peerOf(*socket) : fail(socket.error());
        if (!peer)
            return false;
        // Compared before the channel starts. Calls sent before resume() are still in its outbox
        // then, so a server run by the wrong user gets none of them.
        if (peer->effectiveUserId != target.user) {
            Log::write(LogLevel::Error,
                       fmt::format("<Security> {} is served by user {}, not {}.", target.socket,
                                   peer->effectiveUserId, target.user));
            return false;
        }
        // No handle is not a failure; peerProcess() is then empty.
        if (auto process = sockets::peerProcessOf(*socket))
            m_peerProcess = std::move(*process);
        m_socket = std::move(*socket);
        m_peer = *peer;
        return true;
    }

    bool channelReceived(std::string_view frame) override {
        // An undecodable frame becomes an empty value, which fits no kind of message and so breaks
        // the channel.
        const Value message = messagePack::decode(frame).value_or(Value());
        // The backlog is tested before this frame is added, so it can pass the limit by one frame.
        // Replies are refused as well while it is too large.
        if (m_backlog <= Channel::backlogLimit && receive(message.array(), frame.size()))
            return true;
        Log::write(LogLevel::Warning, "Closing a connection whose peer sent a bad message.");
        return false;
    }

    void channelEnded(bool byPeer) override {
        // A peer that leaves before it accepted gives Invalid, as if nobody had listened. If this
        // side closed first, end() has its reason already and this changes nothing.
        end(byPeer && m_wasAccepted ? ConnectionError::Interrupted : ConnectionError::Invalid);
    }

    bool receive(const Array& message, std::size_t size) {
        // The count is compared first, so an empty message never reaches message[0]. The shapes
        // are {2}, {1, number, values} and {0, number, arguments, operation}, in the order that
        // send() and replierFor() write them.
        const auto is = [&](MessageKind kind, std::size_t count) {
            return message.size() == count && message[0] == Value(kind);
        };
        if (is(MessageKind::Accepted, 1)) {
            m_wasAccepted = true;
            return true;
        }
        if (is(MessageKind::Reply, 3) && message[2].is(Value::Kind::Array))
            return receiveReply(message[1].asUnsigned().value_or(0), message[2]);
        if (is(MessageKind::Call, 4) && message[2].is(Value::Kind::Array)) {
            // Added on the channel's thread and taken off when the block starts, so a slow
            // operation lets it grow while the one running no longer counts. The block copies the
            // message, as the frame is gone by then.
            m_backlog += size;
            queue.async([self = shared_from_this(), message, size] {
                self->m_backlog -= size;
                self->dispatch(message[3].asString().value_or(""), message[2], message[1]);
            });
            return true;
        }
        return false;
    }

    bool receiveReply(std::uint64_t identifier, Value values) {
        std::unique_lock lock(m_mutex);
        // Taken out under the lock, so either this reply or end() completes the call, never both.
        auto found = m_pending.extract(identifier);
        // After the end a late reply is normal, because end() has emptied the map. Before it, a
        // number that was never given out or was already answered breaks the channel.
        if (!found)
            return m_end.has_value();
        lock.unlock();
        complete(std::move(found.mapped()), std::move(values));
        return true;
    }

    void complete(Pending pending, Result<Value> values) {
        if (pending.isAwaited)
            return pending.complete(std::move(values));
        queue.async([self = shared_from_this(), pending = std::move(pending), values] {
            // Judged when the block runs, not when the reply came. An error is passed on
            // unchanged; only a successful reply is replaced.
            const bool isTooLate = values && self->m_isDiscarding;
            pending.complete(isTooLate ? fail(errorFor(ConnectionError::Invalid)) : values);
        });
    }

    void dispatch(const std::string& name, const Value& arguments, const Value& identifier) {
        if (m_isDiscarding)
            return;
        std::unique_lock lock(m_mutex);
        // A copy, so the operation runs without the lock and may call back into this connection,
        // while finish() can clear the original.
        const Export exported = m_export;
        lock.unlock();

        const auto operations = exported.interface.operations;
        const auto operation = std::ranges::find(operations, name, &Interface::Operation::name);
        if (operation == operations.end()) {
            Log::write(LogLevel::Warning, "Closing a connection after an unknown operation.");
            return invalidate();
        }
        const auto object = exported.object();
        // The call is dropped without a reply, and the connection stays open.
        if (!object)
            return;
        closeUnlessHandled(name, [&] {
            // The classes are checked before the gate or the operation sees the call, and a throw
            // from any of them closes the connection.
            CallReader reader(checked(arguments, exported.interface.allowedClasses),
                              identifier.isNone() ? nullptr : replierFor(identifier));
            // A missing gate counts as a refusal, so a privileged operation exported without one
            // is never invoked.
            if (operation->access == Access::Privileged &&
                !(exported.mayCall && exported.mayCall(name)))
                return operation->refuse(reader);
            operation->invoke(object.get(), reader);
        });
    }

    // Holds the channel and not the state, so a replier that is kept for long does not keep the
    // state alive. Copies share one flag, so only the first reply among them goes out. One sent
    // after the channel has closed is dropped there.
    ReplyHandler replierFor(const Value& identifier) const {
        return [channel = m_channel, identifier,
                hasReplied = std::make_shared<std::atomic_flag>()](const Array& values) {
            if (!hasReplied->test_and_set())
                channel->send(Array{MessageKind::Reply, identifier, values});
        };
    }

    // Must be called without the lock, which invalidate() takes. It also covers exceptions from
    // this side's own reply handlers.
    bool closeUnlessHandled(std::string_view what, const std::function<void()>& handle) {
        try {
            handle();
            return true;
        } catch (const std::exception& exception) {
            // Only its name: the reason may quote an argument, and that may be a password.
            Log::write(LogLevel::Warning, fmt::format("Closing a connection after {} in {}.",
                                                      Exception::from(exception).name(), what));
            invalidate();
            return false;
        }
    }

    void end(ConnectionError reason) {
        std::unique_lock lock(m_mutex);
        // The first reason stands; later ends do nothing.
        if (m_end)
            return;
        m_end = reason;
        m_socket.reset();
        auto unanswered = std::exchange(m_pending, {});
        lock.unlock();

        // What was sent may still go out for a while, and the channel's thread holds this state
        // meanwhile.
        m_channel->close();
        // Awaited callers wake here at once. The others are queued ahead of finish(), so they hear
        // of the error before the invalidation handler runs.
        for (auto& [identifier, pending] : unanswered)
            complete(std::move(pending), fail(errorFor(reason)));
        queue.async([self = shared_from_this(), reason] { self->finish(reason); });
    }

    void finish(ConnectionError reason) {
        std::unique_lock lock(m_mutex);
        // Destroyed when this function returns, without the lock: the object's destructor may drop
        // the Connection and so come back through end().
        const Export released = std::exchange(m_export, {});
        lock.unlock();

        // A peer that leaves after accepting runs both handlers, interruption first. A close on
        // this side runs only the second. Clearing the first handler frees what it captured even
        // if it never ran.
        interruption.hasHappened = reason == ConnectionError::Interrupted;
        interruption.runIfDue();
        interruption.handler = nullptr;
        invalidation.hasHappened = true;
        invalidation.runIfDue();
    }

    const std::shared_ptr<Channel> m_channel;
    const std::optional<Target> m_target;
    std::atomic<bool> m_wasAccepted = false;
    /// This side has closed, so what still waits on the queue is not delivered.
    std::atomic<bool> m_isDiscarding = false;
    /// The bytes of the calls that wait on the queue.
    std::atomic<std::size_t> m_backlog = 0;

    // May be held while the channel takes its own lock, as in resume(). The channel calls its
    // receiver without its lock, so the two are never taken in the opposite order.
    mutable std::mutex m_mutex;
    /// Until the channel takes it.
    FileDescriptor m_socket;
    std::optional<Peer> m_peer;
    FileDescriptor m_peerProcess;
    bool m_isResumed = false;
    // Empty while the connection is usable, also before resume(). Once set it does not change.
    std::optional<ConnectionError> m_end;
    Export m_export;
    std::uint64_t m_callsSent = 0;
    std::map<std::uint64_t, Pending> m_pending;
};

std::shared_ptr<Connection> Connection::createPrivileged(std::string_view service) {
    // User 0 is the superuser, which connect() demands of the server.
    return std::shared_ptr<Connection>(
        new Connection(std::make_shared<State>(State::Target{sockets::pathOfService(service), 0})));
}

std::shared_ptr<Connection> Connection::createForUser(std::string_view service,
                                                      std::uint32_t user) {
    return std::shared_ptr<Connection>(new Connection(
        std::make_shared<State>(State::Target{sockets::folderOfUser(user) / service, user})));
}

std::shared_ptr<Connection> Connection::createAccepted(FileDescriptor socket) {
    return std::shared_ptr<Connection>(new Connection(std::make_shared<State>(std::move(socket))));
}

Connection::~Connection() {
    invalidate();
}

void Connection::setExport(Interface interface, ObjectSource object, Gate mayCall) {
    m_state->setExport(interface, std::move(object), std::move(mayCall));
}

void Connection::setInterruptionHandler(Handler handler) {
    // Handlers are touched only on the queue, so the latches need no lock. The block holds the
    // state and not the Connection, which may go first.
    queue().async([state = m_state, handler = std::move(handler)]() mutable {
        // The connection ended without an interruption, so the handler could never run and is let
        // go.
        if (state->invalidation.hasHappened && !state->interruption.hasHappened)
            return;
        state->interruption.handler = std::move(handler);
        state->interruption.runIfDue();
    });
}

void Connection::setInvalidationHandler(Handler handler) {
    queue().async([state = m_state, handler = std::move(handler)]() mutable {
        state->invalidation.handler = std::move(handler);
        state->invalidation.runIfDue();
    });
}

void Connection::resume() {
    m_state->resume();
}

void Connection::invalidate() {
    m_state->invalidate();
}

bool Connection::isValid() const {
    return m_state->isValid();
}

std::optional<Peer> Connection::peer() const {
    return m_state->peer();
}

ProcessHandle Connection::peerProcess() const {
    return m_state->peerProcess();
}

Value Connection::valueForEntitlement(std::string_view name) const {
    const auto process = peer();
    return process ? entitlements::valueOfProcess(process->processId, name) : Value();
}

const Queue& Connection::queue() const {
    return m_state->queue;
}

void Connection::send(Call call, ClassNames replyClasses, ErrorHandler onError) const {
    std::optional<State::Pending> pending;
    if (call.reply) {
        // The state outlives what it has pending.
        pending = {[state = m_state.get(), reply = std::move(call.reply), replyClasses,
                    onError](const Result<Value>& values) {
            // Either the reply handler succeeds or onError hears why not. A handler that throws
            // counts as a failure.
            if (const auto handled = state->handleReply(values, reply, replyClasses);
                !handled && onError)
                onError(handled.error());
        }};
    }
    // A failed send() drops the pending call without completing it, so onError is not called
    // twice. It goes through the queue and thus never runs inside the caller's send().
    if (const auto sent = m_state->send(std::move(call), std::move(pending)); !sent && onError)
        queue().async([onError = std::move(onError), error = sent.error()] { onError(error); });
}

Result<void> Connection::sendAndWait(Call call, ClassNames replyClasses) const {
    // Taken out before the call is moved away. It runs on the calling thread, once the wait is
    // over.
    const ReplyHandler reply = std::move(call.reply);
    const Event answered;
    Result<Value> values;
    // On failure this returns before the wait, since nothing would set the event. `values` may be
    // captured by reference because the function stays until the event is set, which follows the
    // assignment.
    TRY(m_state->send(std::move(call),
                      State::Pending{.complete =
                                         [&values, answered](Result<Value> answer) {
                                             values = std::move(answer);
                                             answered.set();
                                         },
                                     .isAwaited = true}));
    // There is no time limit: the wait ends with the reply or with the connection.
    answered.wait();
    return m_state->handleReply(values, reply, replyClasses);
}

} // namespace portavo::ipc
