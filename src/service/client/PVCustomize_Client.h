#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "platform/ipc/Proxy.h"
#include "service/client/PVSizingDelegate.h"
#include "service/protocol/MigrationCustomizeEventsListener.h"
#include "service/protocol/PVDPCustomizeProtocol.h"

namespace portavo {

class PVCustomizeTreeSizeEvents;
class PVMigrationRequest;
class PVSystemMirror;

/// The customize view, as PVCustomize_Client sees it. Called on the main queue, but for
/// customizeTree().
class PVCustomize_Client_Delegate {
public:
    virtual ~PVCustomize_Client_Delegate() = default;
    /// The tree that takes the sizing events; none drops them. Asked on the sizing queue.
    virtual std::shared_ptr<PVCustomizeTreeSizeEvents> customizeTree() const = 0;
    /// May come more than once for one failure.
    virtual void daemonConnectionLost() {}
    /// Whether a network source has lost its link.
    virtual void reconnecting(bool /*isReconnecting*/) {}
};

/// Customizes one source: the daemon classifies or analyses it, the client relays the sizes to
/// the delegate's tree, answers the tree's size questions and hands the final request to the
/// daemon. Every request of the assistant reaches the daemon through submitRequest().
///
/// Thread-safe. The size questions block until the daemon answers or the connection fails, and
/// may be asked on any queue but the connection's. The client never reconnects.
class PVCustomize_Client : public MigrationCustomizeEventsListener,
                           public PVSizingDelegate,
                           public std::enable_shared_from_this<PVCustomize_Client> {
public:
    /// Starts the customization at once: events that come before the delegate is set are lost.
    static std::shared_ptr<PVCustomize_Client> create(std::shared_ptr<PVSystemMirror> system);
    ~PVCustomize_Client() override;

    void setDelegate(std::weak_ptr<PVCustomize_Client_Delegate> delegate) {
        m_delegate.set(std::move(delegate));
    }
    const std::shared_ptr<PVSystemMirror>& customizeSystem() const { return m_customizeSystem; }
    const std::shared_ptr<ipc::Connection>& daemonConnection() const { return m_daemonConnection; }

    /// The text of the classification's progress; none when there is none. Set on the main
    /// queue.
    Observable<std::optional<std::string>> pathingProgressMessage;

    // For the view; none of these waits.

    /// Users with an encrypted home are sized too, whatever the flag says.
    void sizeAllUsersForSystem(const PVSystemMirror& system, bool includingVaultUsers) const;
    /// The reply runs on the connection's queue; not at all if the connection fails.
    void informationForBundlesAtPaths(const std::vector<std::string>& paths,
                                      const PVSystemMirror& source,
                                      const PVSystemMirror& destination,
                                      const ipc::Reply<Dictionary, Dictionary>& reply) const;
    void cancelSizingForSystem(const PVSystemMirror& system) const;
    void submitRequest(const PVMigrationRequest& request) const;

    // PVSizingDelegate
    std::optional<std::uint64_t> sizeForPathGroup(PVPathGrouping grouping, const PVSystemID& source,
                                                  const PVSystemID& destination) override;
    std::optional<std::uint64_t> sizeForComponent(std::int64_t component, const PVSystemID& source,
                                                  const PVSystemID& destination) override;
    void beginSizeCalculationForComponent(std::int64_t component, const PVSystemID& source,
                                          const PVSystemID& destination) override;
    void beginSizeCalculationForCustomPathType(PVWindowsCustomPathSizeType type,
                                               const std::optional<std::string>& userSID,
                                               const PVSystemID& source,
                                               const PVSystemID& destination) override;
    bool hasCustomPathsForSystem(const PVSystemID& source, const PVSystemID& destination) override;

    // MigrationCustomizeEventsListener, on the connection's queue
    void sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                        const std::optional<ExcludablePaths>& excludablePaths,
                                        const PVSystemID& system) override;
    void preliminarySizeForUserWithUUID(std::uint64_t size, const std::optional<std::string>& uuid,
                                        const PVSystemID& system) override;
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping, const PVSystemID& system) override;
    void pathingProgressFormatKey(const std::optional<std::string>& key,
                                  const std::vector<std::string>& arguments) override;
    void sizingCompletedForPathGroup(PVPathGrouping grouping, const PVSystemID& system,
                                     std::uint64_t size) override;
    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component,
                                     const PVSystemID& system) override;
    void sizingCompletedForComponent(std::int64_t component, const PVSystemID& system,
                                     std::uint64_t size) override;
    void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                       const std::optional<std::string>& userSID,
                                       const PVSystemID& system) override;
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType type,
                                          const std::optional<std::string>& userSID,
                                          const PVSystemID& system, std::uint64_t size) override;

private:
    explicit PVCustomize_Client(std::shared_ptr<PVSystemMirror> system);
    void startCustomizer();
    void connectionErrorOccurred(const std::optional<Error>& error);
    void sourceConnectedChanged(bool connected);
    /// Hands the event to the tree on the sizing queue, after those that came before it.
    void relayToTree(std::function<void(PVCustomizeTreeSizeEvents&)> event);

    const std::shared_ptr<PVSystemMirror> m_customizeSystem;
    Guarded<std::weak_ptr<PVCustomize_Client_Delegate>> m_delegate;
    std::shared_ptr<ipc::Connection> m_daemonConnection;
    ipc::Proxy<PVDPCustomizeProtocol> m_daemonProxy;
    /// Sizes must reach the tree in the order sent: a preliminary size that overtook the final
    /// one would leave its row incomplete.
    const Queue m_sizingEvents = Queue::serial("Customize Sizing Events");
    Observation m_connectedObservation;
};

} // namespace portavo
