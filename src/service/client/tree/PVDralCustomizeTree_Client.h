#pragma once

#include "service/client/tree/PVCustomizeTree_Client.h"

#include <map>
#include <mutex>

namespace portavo {

class PVUser;

/// The tree of a computer, a disk or a backup: Applications, Server data on a server, Settings
/// with Machine, Printers and Network, Files and Folders, one row per user and, once a user is
/// sized, a row per folder of the home. Simple mode puts the users and Files and Folders under one
/// Documents and Data row.
///
/// Thread-safe as its base says. The tree's recursive lock guards attaching user and home rows,
/// the user look-up and the teardown; whoever holds it may wait for the main queue, so nothing on
/// the main queue takes it.
class PVDralCustomizeTree_Client : public PVCustomizeTree_Client {
public:
    static std::shared_ptr<PVDralCustomizeTree_Client> create();
    ~PVDralCustomizeTree_Client() override;

    /// Set by the view before generateTree().
    Observable<bool> simpleModeTree{false};
    /// A selected user has a name conflict left.
    Observable<bool> overallConflict{false};
    Observable<std::optional<std::string>> stateDescription;
    Observable<std::optional<std::uint64_t>> filesProcessedCount;
    /// Told when overallConflict or freeSpace changes, and so migratableState() may have.
    Signal<> migratableStateChanged;
    /// Told whenever the Settings row's selection changes.
    Signal<> rebootRequiredChanged;

    // The fixed rows; null before generateTree() and after tearDown().
    std::shared_ptr<Node> settings() const { return m_rows.get().settings; }
    std::shared_ptr<Node> network() const { return m_rows.get().network; }
    std::shared_ptr<Node> machine() const { return m_rows.get().machine; }
    std::shared_ptr<Node> applications() const { return m_rows.get().applications; }
    std::shared_ptr<Node> printers() const { return m_rows.get().printers; }
    /// Built and kept, never attached.
    std::shared_ptr<Node> library() const { return m_rows.get().library; }
    std::shared_ptr<Node> fsRoot() const { return m_rows.get().fsRoot; }
    std::shared_ptr<Node> documentsAndData() const { return m_rows.get().documentsAndData; }
    std::shared_ptr<Node> serverData() const { return m_rows.get().serverData; }

    struct ItemCounts {
        std::uint64_t applicationFiles = 0;
        std::uint64_t otherFiles = 0;
        std::uint64_t systemSettingsFiles = 0;
        std::uint64_t printerFiles = 0;
        std::uint64_t serverFiles = 0;
        std::uint64_t noGroupFiles = 0;
    };
    /// Changed on the main queue.
    ItemCounts itemCounts() const { return m_counts.get(); }

    // PVCustomizeTree_Client
    bool migratableState() const override;
    bool conflictExists() const override { return overallConflict.get(); }
    /// Always.
    bool rebootRequired() const override { return true; }
    std::shared_ptr<Node> appropriateUserNode() const override;
    std::optional<std::uint64_t> filesProcessed() const override {
        return filesProcessedCount.get();
    }
    std::optional<std::string> migratableStateDescription() const override {
        return stateDescription.get();
    }
    void generateTree() override;
    void tearDown() override;
    void addUsers(const Users& users) override;
    void updateAllUserConflicts() override;
    void beginAsynchronousSizing() override;
    RequestFactory requestClass() const override;
    std::shared_ptr<PVMigrationRequest> migrationRequest() const override;
    std::string description() const;

    std::shared_ptr<Node> addUser(const std::shared_ptr<PVUser_Client>& user);
    std::shared_ptr<Node> treeNodeWithUser(std::string_view uuid) const;
    void spawnOffspring(const ExcludablePaths& paths, const std::shared_ptr<Node>& userRow,
                        const PVUser_Client& user);
    static Icon getImageForUserOffSpring(std::string_view folderName);

    void setSize(std::uint64_t size, std::uint64_t count, PVPathGrouping grouping,
                 bool sizeIsFinal);
    /// Whether the user has a row.
    bool updateUser(const PVUser_Client& user, std::string_view uuid, const ExcludablePaths& paths);

    // The sizing events
    void sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                        const std::optional<ExcludablePaths>& paths) override;
    void preliminarySizeForUserWithUUID(std::uint64_t size,
                                        const std::optional<std::string>& uuid) override;
    void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t count,
                                     PVPathGrouping grouping) override;
    void sizingCompletedForPathGroup(PVPathGrouping grouping, std::uint64_t size) override;

private:
    PVDralCustomizeTree_Client() = default;
    /// The rows may be edited: the source answered and is no server.
    bool editable() const { return m_isClientInstall.get() == true; }
    std::uint64_t migratableItems() const;
    void observeUser(const std::shared_ptr<PVUser_Client>& user, const std::shared_ptr<Node>& row);

    struct Rows {
        std::shared_ptr<Node> settings, network, machine, applications, printers, library, fsRoot,
            documentsAndData, serverData;
    };
    Guarded<Rows> m_rows;
    Guarded<ItemCounts> m_counts;
    Guarded<std::optional<bool>> m_isClientInstall;
    mutable std::recursive_mutex m_treeLock;
    // Under the tree's lock.
    std::map<const Node*, std::vector<Observation>> m_userObservations;
    Guarded<Observation> m_rootSizeObservation;
    Guarded<std::vector<Observation>> m_stateObservations;
};

} // namespace portavo
