#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Observable.h"
#include "service/client/PVCustomizeTreeSizeEvents.h"
#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <functional>
#include <memory>
#include <optional>

namespace portavo {

class PVMigrationRequest;
class PVSizingDelegate;
class PVSystem_Client;

/// The base of the trees that turn what the person selects into a migration request: the root
/// row, the source and target mirrors, the sizing bridge, the totals that the view shows and the
/// request's common part. It takes the sizing events as they come.
///
/// The view sets the systems and the bridge, then calls generateTree(), addUsers() and
/// beginAsynchronousSizing() from a worker, never from the main queue; sizing events come on
/// the customize client's worker; selections, sizes and so the totals change on the main queue.
class PVCustomizeTree_Client : public PVCustomizeTreeSizeEvents,
                               public std::enable_shared_from_this<PVCustomizeTree_Client> {
public:
    using Node = PVCustomizeTreeNode_Client;
    using Users = std::vector<std::shared_ptr<PVUser_Client>>;
    using RequestFactory = std::function<std::shared_ptr<PVMigrationRequest>()>;

    ~PVCustomizeTree_Client() override;

    /// Users whose home is an encrypted image start unselected, with a warning.
    Observable<bool> disableCryptwellUsersMigration{true};
    /// One selected user, an administrator or one to be made one, onto a target with one
    /// migratable account. Set by the view.
    Observable<bool> isOneToOneMigration{false};
    /// The invisible root. Its will-change notice goes out on the main queue.
    Observable<std::shared_ptr<Node>> root;
    Signal<> rootWillChange;
    /// Bytes of what is selected.
    Observable<std::optional<std::uint64_t>> totalSize;
    /// Bytes left on the target afterwards; negative when the selection does not fit.
    Observable<std::optional<std::int64_t>> freeSpace;

    std::shared_ptr<PVSystem_Client> sourceSystem() const { return m_sourceSystem.get(); }
    void setSourceSystem(std::shared_ptr<PVSystem_Client> system);
    std::shared_ptr<PVSystem_Client> targetSystem() const { return m_targetSystem.get(); }
    void setTargetSystem(std::shared_ptr<PVSystem_Client> system);
    std::shared_ptr<PVSizingDelegate> sizingBridge() const { return m_sizingBridge.get(); }
    void setSizingBridge(std::shared_ptr<PVSizingDelegate> bridge);

    // What a concrete tree answers

    /// The request may be submitted.
    virtual bool migratableState() const { return false; }
    virtual bool conflictExists() const { return false; }
    virtual bool rebootRequired() const { return false; }
    /// The row whose children are the user rows.
    virtual std::shared_ptr<Node> appropriateUserNode() const { return nullptr; }
    virtual std::optional<std::uint64_t> filesProcessed() const { return std::nullopt; }
    virtual std::optional<std::string> migratableStateDescription() const { return std::nullopt; }

    /// Tears down an earlier tree first.
    virtual void generateTree();
    virtual void tearDown();
    virtual void updateAllUserConflicts() {}
    virtual void beginAsynchronousSizing() {}
    virtual void addUsers(const Users& /*users*/) {}
    /// Which request to make; empty for none.
    virtual RequestFactory requestClass() const { return {}; }
    /// A new request each time; null when the tree names no request class.
    virtual std::shared_ptr<PVMigrationRequest> migrationRequest() const;

    // The sizing events; this tree takes none of them, and each concrete tree those of its
    // kind of source.
    void sizingCompletedForUserWithUUID(const std::optional<std::string>& /*uuid*/,
                                        const std::optional<ExcludablePaths>& /*paths*/) override {}
    void preliminarySizeForUserWithUUID(std::uint64_t /*size*/,
                                        const std::optional<std::string>& /*uuid*/) override {}
    void preliminarySizeForPathGroup(std::uint64_t /*size*/, std::uint64_t /*count*/,
                                     PVPathGrouping /*grouping*/) override {}
    void sizingCompletedForPathGroup(PVPathGrouping /*grouping*/, std::uint64_t /*size*/) override {
    }
    void preliminarySizeForComponent(std::uint64_t /*size*/, std::int64_t /*component*/) override {}
    void sizingCompletedForComponent(std::int64_t /*component*/, std::uint64_t /*size*/) override {}
    void preliminarySizeForCustomPaths(std::uint64_t /*size*/, PVWindowsCustomPathSizeType /*type*/,
                                       const std::optional<std::string>& /*userSID*/) override {}
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType /*type*/,
                                          const std::optional<std::string>& /*userSID*/,
                                          std::uint64_t /*size*/) override {}

protected:
    PVCustomizeTree_Client() = default;

    /// The reaction to the user mirrors' names and overwrite option and to the user rows'
    /// selection, which the concrete trees observe.
    void userChanged(std::string_view key, std::optional<bool> oldOverwrite = std::nullopt,
                     std::optional<bool> newOverwrite = std::nullopt);
    /// Whether there was an observation to end.
    bool stopObservingTotalSize();
    /// Recomputes freeSpace for a total.
    void estimateFreeSpace(std::optional<std::uint64_t> total);

private:
    Guarded<std::shared_ptr<PVSystem_Client>> m_sourceSystem;
    Guarded<std::shared_ptr<PVSystem_Client>> m_targetSystem;
    Guarded<std::shared_ptr<PVSizingDelegate>> m_sizingBridge;
    Guarded<Observation> m_totalSizeObservation;
};

} // namespace portavo
