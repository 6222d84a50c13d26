#pragma once

#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Observable.h"
#include "platform/ipc/Proxy.h"
#include "service/protocol/PortavoDaemonProtocol.h"

#include <atomic>
#include <memory>
#include <string>

namespace portavo {

class PVGroup;
class PVUser;

/// The object that one accepted connection of the daemon exports: the base of every service's
/// endpoint. It answers the common protocol; a service adds its own.
///
/// Adding a service's endpoint:
///
///     class PVDThing_QPCClientConnection final : public PVDQPCClientConnection,
///                                                public PVDThingProtocol {
///     public:
///         static std::shared_ptr<PVDThing_QPCClientConnection> create();
///         std::string_view className() const override { return "PVDThing_QPCClientConnection"; }
///         void exportOn(ipc::Connection& connection) override {
///             exportAs<PVDThingProtocol>(connection, this);
///         }
///         void start() override;        // optional: on the service queue, once accepted
///         void invalidate() override;   // optional: let go, then call the base's last
///         // ... the operations of PVDThingProtocol ...
///     };
///
/// Then vend it from an addition (DralMigrationDaemonAdditionsProtocol) for the listener of the
/// service's name, with the name of the callback protocol whose proxy remote<>() gives, or with
/// requiresRemoteInterface false when the service calls nothing back.
///
/// Threads: the protocol's operations run on the connection's queue; start() and invalidate() on
/// the daemon's service queue, which must therefore never wait for the scanner's queue.
/// Everything else may be called from any thread.
class PVDQPCClientConnection : public virtual PortavoDaemonProtocol,
                               public std::enable_shared_from_this<PVDQPCClientConnection> {
public:
    /// What a failed check of an account's or a disk's password costs its caller, before the
    /// answer.
    static constexpr Seconds failedPasswordDelay = 1s;

    ~PVDQPCClientConnection() override;

    /// Makes this endpoint the connection's exported object, under the service's protocol and its
    /// class whitelist.
    virtual void exportOn(ipc::Connection& connection) = 0;
    /// Once the daemon has accepted the connection. Does nothing here.
    virtual void start() {}
    /// Once the connection has ended. An override calls this last.
    virtual void invalidate() { m_invalidated = true; }
    bool invalidated() const { return m_invalidated; }

    /// The kinds of sources this client wants discovered, a PVScannerStateMask.
    const Observable<std::uint64_t>& requestedScannerState() const {
        return m_requestedScannerState;
    }

    void setQpcConnection(const std::shared_ptr<ipc::Connection>& connection);
    /// Null once the connection has gone.
    std::shared_ptr<ipc::Connection> qpcConnection() const { return m_qpcConnection.lock(); }
    /// The client's callback object. Sending never blocks, and is dropped once the client is gone.
    template <typename Callback>
    ipc::Proxy<Callback> remote() const {
        return ipc::Proxy<Callback>(qpcConnection());
    }

    /// For log lines: the class and the peer.
    std::string description() const;

    // PortavoDaemonProtocol
    void requestScannerState(std::uint64_t mask) override;
    void submitMigrationRequest(const Dictionary& request) override;
    void allUsersForSystem(const PVSystemID& system,
                           ipc::Reply<std::vector<Dictionary>> reply) override;
    void validatePassword(const std::string& password, const std::string& user,
                          const PVSystemID& system, ipc::Reply<bool, bool> reply) override;
    void validateFDEPassword(const std::string& password, const PVSystemID& system,
                             ipc::Reply<bool> reply) override;
    void allGroupsForSystem(const PVSystemID& system,
                            ipc::Reply<std::vector<Dictionary>> reply) override;
    void migrationServerTypeForSystem(const PVSystemID& system,
                                      ipc::Reply<PVMigrationServerType> reply) override;
    void migrationServerVersionForSystem(const PVSystemID& system,
                                         ipc::Reply<std::optional<std::string>> reply) override;

    /// "Nothing", "Everything", or the named kinds: "A", "A, and B", "A, B, and C".
    static std::string scannerStateToEnglish(std::uint64_t mask);
    static Dictionary qpcDictFromUser(PVUser& user);
    static Dictionary qpcDictFromGroup(PVGroup& group);

protected:
    PVDQPCClientConnection() = default;

    virtual std::string_view className() const = 0;

    /// The protocol's privileged operations answer only a privileged peer, whichever service
    /// they come through: others may borrow the entitlement, so only the user id keeps them out.
    template <typename Protocol, typename Endpoint>
    static void exportAs(ipc::Connection& connection, Endpoint* endpoint) {
        connection.setExportedObject<Protocol>(
            std::static_pointer_cast<Endpoint>(endpoint->shared_from_this()),
            [weak = endpoint->weak_from_this()](std::string_view operation) {
                const auto self = weak.lock();
                return self && self->peerMayUse(operation);
            });
    }

    /// A refusal is logged.
    bool peerMayUse(std::string_view operation) const;
    /// Before the request goes to the manager. The Customize endpoint hands over its classifier or
    /// analyzer here.
    virtual void willSubmitMigrationRequest() {}

private:
    std::weak_ptr<ipc::Connection> m_qpcConnection;
    std::atomic<bool> m_invalidated = false;
    Observable<std::uint64_t> m_requestedScannerState{0};
};

} // namespace portavo
