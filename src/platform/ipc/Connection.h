#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Queue.h"
#include "platform/ipc/Call.h"
#include "platform/system/processes/ProcessHandle.h"

#include <memory>

namespace portavo {
class FileDescriptor;
}

namespace portavo::ipc {

inline constexpr std::string_view connectionErrorDomain = "QPCErrorDomain";

enum class ConnectionError {
    /// The peer went away.
    Interrupted = 4097,
    /// Nobody listened, the peer refused or sent nonsense, or this side has closed.
    Invalid = 4099,
};

/// The process at the other end, as the kernel saw it when the connection was made.
struct Peer {
    int processId = 0;
    std::uint32_t effectiveUserId = 0;
};

/// One end of a connection. Every operation is thread-safe, and only Proxy::call() blocks.
///
/// Incoming calls, replies and handlers run on one serial queue, in the order sent. A message
/// that does not fit the protocol closes the connection. It is never made again. Letting go of it
/// closes it too; what was sent before a close or the process's exit still arrives.
class Connection {
public:
    using Handler = std::function<void()>;
    using ErrorHandler = std::function<void(const Error&)>;
    /// Whether the peer may call that privileged operation. It runs on the connection's queue.
    using Gate = std::function<bool(std::string_view operation)>;

    /// To a service that must run as the superuser.
    static std::shared_ptr<Connection> createPrivileged(std::string_view service);
    /// To that user's own instance of a service, which must run as that user.
    static std::shared_ptr<Connection> createForUser(std::string_view service, std::uint32_t user);
    /// For a Listener.
    static std::shared_ptr<Connection> createAccepted(FileDescriptor socket);
    ~Connection();

    /// Whether the protocol, or one it extends, has privileged operations. A protocol that
    /// extends a gated one inherits its `Privileged` list even where it restates `Operations`
    /// as a plain list, and such a protocol must not be exported without a gate either.
    template <typename Protocol>
    static constexpr bool hasPrivileged = detail::isGated<typename Protocol::Operations> ||
                                          requires { typename Protocol::Privileged; };

    /// What the peer calls. It is held until the connection is invalidated.
    template <typename Protocol>
    void setExportedObject(std::shared_ptr<std::type_identity_t<Protocol>> object) {
        static_assert(!hasPrivileged<Protocol>,
                      "This protocol or one it extends has privileged operations: export it "
                      "with a gate");
        setExport(interfaceOf<Protocol>(), [object = std::move(object)] { return object; }, {});
    }
    /// For a protocol whose operations are open or privileged (ipc::Gated): a privileged call
    /// reaches the object only if `mayCall` lets it through.
    template <typename Protocol>
    void setExportedObject(std::shared_ptr<std::type_identity_t<Protocol>> object, Gate mayCall) {
        static_assert(detail::isGated<typename Protocol::Operations>,
                      "This protocol does not say who may call its operations");
        setExport(
            interfaceOf<Protocol>(), [object = std::move(object)] { return object; },
            std::move(mayCall));
    }
    /// For an object that owns the connection. Calls are dropped once it has gone.
    template <typename Protocol>
    void setWeakExportedObject(std::weak_ptr<std::type_identity_t<Protocol>> object) {
        static_assert(!hasPrivileged<Protocol>,
                      "This protocol or one it extends has privileged operations: export it "
                      "with a gate");
        setExport(interfaceOf<Protocol>(), [object = std::move(object)] { return object.lock(); },
                  {});
    }

    // Each runs at most once, also if it is installed after the event.
    /// The peer had accepted the connection and has gone. Invalidation follows.
    void setInterruptionHandler(Handler handler);
    /// The connection has ended, for whatever reason, and nothing more is delivered.
    void setInvalidationHandler(Handler handler);

    /// Connects, and starts delivery. What is sent earlier waits. With nobody listening,
    /// isValid() is false when this returns.
    void resume();
    void invalidate();
    bool isValid() const;

    /// Known once connected.
    std::optional<Peer> peer() const;
    /// The peer's process, held since this side connected; empty before, on the accepting side,
    /// and where the system gives no handle of it.
    ProcessHandle peerProcess() const;
    /// None if the peer's program does not have it.
    Value valueForEntitlement(std::string_view name) const;

    const Queue& queue() const;

    // For Proxy.
    void send(Call call, ClassNames replyClasses, ErrorHandler onError) const;
    Result<void> sendAndWait(Call call, ClassNames replyClasses) const;

private:
    class State;
    using ObjectSource = std::function<std::shared_ptr<void>()>;

    explicit Connection(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void setExport(Interface interface, ObjectSource object, Gate mayCall);

    const std::shared_ptr<State> m_state;
};

} // namespace portavo::ipc
