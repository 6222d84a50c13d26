#pragma once

#include "service/client/tree/PVCustomizeTree_Client.h"

#include <map>
#include <mutex>
#include <set>

namespace portavo {

class PVWindowsComponent;
class PVWindowsMigrationRequest;
class PVWindowsUser_Client;

/// The tree of a Windows PC: its users with their components (and, where an administrator's
/// profile names custom paths, each user's custom files), the components of its system drive,
/// each other disk with its first-level parts, and the custom files outside the users. Its
/// request is a PVWindowsMigrationRequest.
///
/// Thread-safe as its base says. The tree's recursive lock guards adding users and the teardown;
/// whoever holds it may wait for the main queue, so nothing on the main queue takes it. The
/// custom-path sizes and their sums are read and written only on the main queue.
class PVWindowsCustomizeTree_Client : public PVCustomizeTree_Client {
public:
    using WindowsUser = std::shared_ptr<PVWindowsUser_Client>;

    static std::shared_ptr<PVWindowsCustomizeTree_Client> create();
    /// With the systems set; `transferredUsers` is kept and not read.
    static std::shared_ptr<PVWindowsCustomizeTree_Client>
    initWithTransferredUsers(Users transferredUsers, std::shared_ptr<PVSystem_Client> source,
                             std::shared_ptr<PVSystem_Client> target);
    ~PVWindowsCustomizeTree_Client() override;

    /// At least one user must log in on the PC before its data can be read.
    Observable<bool> someUserNeedsToLogin{false};

    // The rows; null before generateTree() and after tearDown()

    std::shared_ptr<Node> users() const { return m_rows.get().users; }
    /// Kept when it has no children, though it is then not in the tree.
    std::shared_ptr<Node> systemLevelComponents() const { return m_rows.get().system; }
    /// Only when the PC has custom paths.
    std::shared_ptr<Node> customPaths() const { return m_rows.get().customPaths; }
    /// The users' custom-files rows, in the order added.
    std::vector<std::shared_ptr<Node>> userCustomPaths() const {
        return m_rows.get().userCustomPaths;
    }
    std::vector<std::shared_ptr<Node>> otherDiskNodes() const { return m_rows.get().otherDisks; }
    const Users& transferredUsers() const { return m_transferredUsers; }

    /// The sizes of the custom paths as the daemon has reported them. Main queue.
    struct CustomPathSizes {
        /// By the PC user's SID.
        std::map<std::string, std::uint64_t> userToUser;
        std::set<std::string> userToUserFinal;
        std::map<std::string, std::uint64_t> userToSystem;
        std::set<std::string> userToSystemFinal;
        std::uint64_t systemToSystem = 0;
        bool systemToSystemFinal = false;
        /// Added to every user.
        std::uint64_t systemToUser = 0;
        bool systemToUserFinal = false;
    };

    // PVCustomizeTree_Client
    /// Always: a PC's data is put in place at the restart.
    bool rebootRequired() const override { return true; }
    std::shared_ptr<Node> appropriateUserNode() const override { return users(); }
    void generateTree() override;
    void tearDown() override;
    /// Starts the custom paths' sizes, then asks for each deferred component's, one question at
    /// a time on a queue of the tree's own.
    void beginAsynchronousSizing() override;
    /// Users that an earlier migration from this PC brought over start unselected.
    void addUsers(const Users& users) override;
    RequestFactory requestClass() const override;
    std::shared_ptr<PVMigrationRequest> migrationRequest() const override;

    void addUser(const WindowsUser& user, bool isAlreadyTransferred);
    /// With the component's children, recursively.
    void addSubComponent(const std::shared_ptr<PVWindowsComponent>& component,
                         const std::shared_ptr<Node>& toNode, bool select);
    /// With the disk's first-level parts only; all start unselected.
    void addDisk(const std::shared_ptr<PVWindowsComponent>& disk,
                 const std::shared_ptr<Node>& toNode);
    /// Asks the daemon, and waits for its answer, on every call.
    bool showCustomPaths() const;

    void addUserToTransfer(const PVWindowsUser_Client& user, PVWindowsMigrationRequest& request,
                           Array selectedComponents) const;
    void addSystemComponentToTransfer(const Node& row, PVWindowsMigrationRequest& request) const;
    void addOtherDiskComponentToTransfer(const Node& row, PVWindowsMigrationRequest& request,
                                         const std::string& diskName) const;
    /// The components of the selected rows below `node`; a container row stands for its own.
    static void recursivelyAddSelectedComponentsFromNode(const Node& node, Array& components);

    // The sizing events, from the customize client's worker
    void preliminarySizeForComponent(std::uint64_t size, std::int64_t component) override;
    void sizingCompletedForComponent(std::int64_t component, std::uint64_t size) override;
    void preliminarySizeForCustomPaths(std::uint64_t size, PVWindowsCustomPathSizeType type,
                                       const std::optional<std::string>& userSID) override;
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType type,
                                          const std::optional<std::string>& userSID,
                                          std::uint64_t size) override;

    /// The sums of the custom-files rows. Main queue.
    void updateSytemCustomPathsSize();
    void updateUserCustomPathsSize();

    void sizeDeferredComponents();
    void sizeDeferredComponentsForNode(const std::shared_ptr<Node>& node);
    /// Waits for the main queue, so never from it.
    void updateSize(std::uint64_t size, std::int64_t identifier, bool sizeIsFinal);
    /// Whether a row below `node`, or `node` itself, stood for the component.
    bool recursivelyFindAndUpdateSize(std::uint64_t size, std::int64_t identifier,
                                      const std::shared_ptr<Node>& node, bool sizeIsFinal);

private:
    PVWindowsCustomizeTree_Client() = default;

    struct Rows {
        std::shared_ptr<Node> users;
        std::shared_ptr<Node> system;
        std::shared_ptr<Node> customPaths;
        std::vector<std::shared_ptr<Node>> userCustomPaths;
        std::vector<std::shared_ptr<Node>> otherDisks;
    };

    void observeUser(const WindowsUser& user, const std::shared_ptr<Node>& userRow);
    /// On the main queue.
    void storeCustomPathSize(std::uint64_t size, PVWindowsCustomPathSizeType type,
                             const std::optional<std::string>& userSID, bool sizeIsFinal);

    const Queue m_deferredSizing = Queue::serial("Windows Tree Deferred Sizing");
    Users m_transferredUsers;
    std::recursive_mutex m_treeLock;
    Guarded<Rows> m_rows;
    CustomPathSizes m_customPathSizes;
    Guarded<Observation> m_rootSizeObservation;
    /// Of each user row: the tree on its user and on its selection.
    std::map<const Node*, std::vector<Observation>> m_userObservations;
};

} // namespace portavo
