#pragma once

#include "platform/base/Icon.h"
#include "platform/base/values/Value.h"
#include "sources/PVSystem.h"

#include <mutex>
#include <set>

namespace portavo {

class PVCollectIncompatibleApps;
class PVCopyEngineCopier;
class PVDBAccess;
class PVNetworkSourceProxy;
class PVPathEnumerationProtocol;
class PVPaths;
class PVPathsUserHomeSizer;
class PVSystem_FileManagerProtocol;
class PVSystemScanner_DiscoveryPlugin;

/// The daemon's object for one system: the base of every kind, and itself that of a plain folder.
/// Thread-safe. Hold a system's long-term identifier, not the object, from one operation to the
/// next.
///
/// A kind is made by a static function that constructs it and then, if it has a folder, calls
/// initWithPath(). It overrides systemClass(), and property() if its mirrors get further keys.
class PVSystem_Daemon : public PVSystem {
public:
    using Systems = std::vector<std::shared_ptr<PVSystem_Daemon>>;
    /// Told of each sized user, with the bytes of each item that may be left out of the home.
    using SizingCallback = std::function<void(
        const std::optional<std::string>& uuid,
        const std::optional<std::map<std::string, std::uint64_t>>& excludableItems)>;

    static constexpr double unmeasuredTransferRate = -1;
    static constexpr std::uint32_t noFreeGroupID = UINT32_MAX;

    // Making and finding

    /// The plain system in that folder.
    static std::shared_ptr<PVSystem_Daemon> create(const Path& path);
    /// A local volume if the path lies on a known disk, else a plain system. Never null.
    static std::shared_ptr<PVSystem_Daemon> systemWithPath(const Path& path);
    /// The scanner's object for "/". Null if it could not make one.
    static std::shared_ptr<PVSystem_Daemon> currentSystem();
    static std::shared_ptr<PVSystem_Daemon> archivedSystemWithPath(const Path& folder,
                                                                   const std::string& volumeName);
    /// From a mirror's property dictionary. Null if its "representedClass" names no class, or
    /// one that cannot exist without a connection, a backup session or a disk that is not there.
    static std::shared_ptr<PVSystem_Daemon> proxyFromDict(const Dictionary& dictionary);
    void updateFromDictRepresentation(const Dictionary& dictionary, bool duringInit = false);

    // Classes

    static std::optional<PVSystemClass>
    systemClassForLongTermIdentifier(const PVLongTermIdentifier& identifier);
    /// Whether a request between systems of this class can go on after a restart.
    static bool isSystemClassResumable(std::optional<PVSystemClass> systemClass);
    /// The discovery that must run for a system of that class to be found; 0 for no class.
    static PVScannerStateMask requiredScannerState(std::optional<PVSystemClass> systemClass);
    /// The keys that the daemon takes from a client's dictionary: none.
    static PVPropertyKeys daemonInterestedKeys() { return {}; }

    virtual PVSystemClass systemClass() const { return PVSystemClass::Plain; }
    std::string className() const { return daemonClassName(systemClass()); }
    bool isResumable() const { return isSystemClassResumable(systemClass()); }

    // Identity

    /// Throws if there is no primary identifier, which a listed system always has.
    PVLongTermIdentifier longTermIdentifier() const;
    virtual bool matchesLongTermIdentifier(const PVLongTermIdentifier& identifier) const;
    /// Under which a backup's disk was known before, to recognise a lost source by.
    std::optional<PVLongTermIdentifier> exlongTermIdentifier() const;
    void setExlongTermIdentifier(std::optional<PVLongTermIdentifier> identifier);

    virtual std::optional<std::string> UUID() const { return std::nullopt; }
    /// Whether both objects stand for one volume.
    virtual bool matches(const PVSystem_Daemon& other) const;
    /// The same location, and `other` is of this object's class or one derived from it.
    bool isEqual(const PVSystem_Daemon& other) const;
    /// Follows the location, which changes: key collections by pointer instead.
    std::size_t hash() const;

    // Files

    /// Null for a system that has no files of its own, or none yet.
    std::shared_ptr<PVSystem_FileManagerProtocol> fileSystem() const { return m_fileSystem.get(); }
    void setFileSystem(std::shared_ptr<PVSystem_FileManagerProtocol> fileSystem);
    /// Null while there is no path.
    virtual std::shared_ptr<PVSystem_FileManagerProtocol> createFileManager();
    /// `localPath` is a path of this computer.
    bool pathExists(const Path& localPath) const;

    /// A new copier, of the kind that reads from this source.
    virtual std::shared_ptr<PVCopyEngineCopier> copier();
    /// Walks the user content below `relativePath`. Null if the system cannot be walked.
    virtual std::unique_ptr<PVPathEnumerationProtocol>
    filesystemEnumeratorAtRelativePath(const Path& relativePath,
                                       const std::vector<Path>& skippingPaths, bool sizeRequired);
    std::unique_ptr<PVPathEnumerationProtocol>
    filesystemEnumeratorSkippingPaths(const std::vector<Path>& skippingPaths);
    /// Whether what the enumerators call "/" is a data volume.
    virtual bool enumeratesDirectlyFromDatavolume() const;
    bool forceNonDVEnumeration() const { return m_forceNonDVEnumeration; }
    void setForceNonDVEnumeration(bool force) { m_forceNonDVEnumeration = force; }

    // What it is

    virtual std::optional<std::string> systemName() const;
    virtual std::optional<std::string> volumeName() const { return m_volumeName.get(); }
    void setVolumeName(std::optional<std::string> name);
    std::optional<std::string> productVersion() const override;
    virtual std::optional<std::string> buildVersion() const;
    std::optional<std::string> systemVersion() const override;
    bool isVeryOldSystemVersion() const;
    virtual bool isUpToDate() const { return true; }
    std::int64_t enrolledBetaProgram() const { return m_enrolledBetaProgram; }
    void setEnrolledBetaProgram(std::int64_t program);
    std::uint64_t migratableItemsSupported() const override { return UINT64_MAX; }
    /// Forgets the system name, the users and the groups.
    virtual void invalidateCachedData();

    bool isRunningSystem() const;
    virtual bool isNetworkSystem() const { return false; }
    virtual bool isRemoteSystem() const { return isNetworkSystem(); }
    /// Whether moving onto a direct wireless link with this source is worth trying.
    virtual bool shouldSwitchToAccessPoint() const { return false; }
    virtual bool isInternal() const { return true; }
    virtual bool isOverNetworkedFS() const { return false; }
    virtual bool isTargetDiskModeSystem() const { return false; }

    virtual PVFileSystemType filesystemType() const { return PVFileSystemType::Unknown; }
    virtual bool isCaseSensitive() const { return false; }
    virtual bool isEncrypted() const { return false; }
    /// Whether the volume's key needs no password.
    virtual bool isDefaultEffaceable() const { return !isEncrypted(); }
    bool isCryptwell() const { return isEncrypted() && !isDefaultEffaceable(); }
    /// The UUID of the data volume, if this is the system volume of a split system.
    virtual std::optional<std::string> pairedDataVolumeIdentifier() const { return std::nullopt; }
    bool hasPairedDataVolume() const { return pairedDataVolumeIdentifier().has_value(); }
    virtual bool systemAndDataMounted() const { return false; }

    // Capacity, in bytes

    virtual std::uint64_t freeSpace() const { return 0; }
    virtual std::uint64_t totalSize() const { return 0; }
    virtual std::uint64_t purgableSpace() const { return 0; }
    std::uint64_t usedSize() const;
    virtual void reclaimPurgableSpace() {}

    // Its place among the sources

    virtual Systems childSystems() const { return {}; }
    /// Whether its row has an action button.
    virtual bool availableAction() const { return false; }
    virtual bool selectableSystem() const { return !ineligible(); }
    virtual bool enabled() const { return true; }
    virtual bool isMounting() const { return false; }
    virtual bool isMountableByUser() const { return false; }

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    bool ineligible() const { return m_ineligible; }
    void setIneligible(bool ineligible);
    std::optional<std::string> ineligibleReasonKey() const { return m_ineligibleReasonKey.get(); }
    void setIneligibleReasonKey(std::optional<std::string> key);
    /// The lost source has come back locked, and the assistant is to ask for its password.
    bool forceUnlock() const { return m_forceUnlock; }
    void setForceUnlock(bool forceUnlock);

    /// The name of the disk that a backup lies on.
    std::optional<std::string> zaDiskID() const { return m_zaDiskID.get(); }
    void setZaDiskID(std::optional<std::string> diskID);
    /// The share that a backup lies on.
    std::optional<Url> remoteDiskID() const { return m_remoteDiskID.get(); }
    void setRemoteDiskID(std::optional<Url> share);
    /// Null for a system of the scanner's local list. Held weakly.
    std::shared_ptr<PVSystemScanner_DiscoveryPlugin> generatedByScannerPlugin() const;
    void setGeneratedByScannerPlugin(std::weak_ptr<PVSystemScanner_DiscoveryPlugin> plugin);

    // In a migration

    /// Before its items are offered for choice.
    virtual void prepareSystem() { m_systemPrepared = true; }
    bool systemPrepared() const { return m_systemPrepared; }
    virtual void hasBeenFinalizedAsMigrationSource() {}
    virtual void cancelDataTransfers() {}
    virtual void resumeDataTransfers() {}
    /// Null unless this is a connected network computer or PC.
    virtual std::shared_ptr<PVNetworkSourceProxy> remoteProxy() const { return nullptr; }

    // In bytes per second.
    virtual double estimatedTransferRate() const;
    double recordedTransferRate() const { return m_recordedTransferRate; }
    void setRecordedTransferRate(double rate) { m_recordedTransferRate = rate; }

    // Users and groups

    /// Null after three attempts, which block the caller for ten seconds.
    std::shared_ptr<PVDBAccess> defaultDatabase() const;
    /// Each is a PVDralUser_Daemon, except on a PC.
    Users allUsers() const override;
    /// Each is a PVGroup_Daemon.
    Groups allGroups() const override;
    /// The system's own accounts.
    Users hiddenSystemUsers() const;
    /// The short names of those who may unlock the encrypted disk.
    virtual std::set<std::string> fdeSignedUsers() const { return {}; }
    /// Reads the groups anew. May answer noFreeGroupID.
    std::uint32_t nextAvailableGroupID();
    bool isUserAnAdmin(const PVUser& user) const;
    bool isUserInGroup(const PVUser& user, const PVGroup& group) const;
    std::set<std::string> quinvoCloudNamesInUserRecordNames() const;

    /// Blocks until the homes of the migratable users are sized; encrypted ones only if asked.
    void sizeAllUsersWithPather(PVPaths& pather, bool includingVaultUsers,
                                const SizingCallback& callback) const;
    virtual void cancelSizing() {}
    /// Null for a system that was not made for a path.
    std::shared_ptr<PVPathsUserHomeSizer> userHomeSizer() const { return m_userHomeSizer.get(); }
    void setUserHomeSizer(std::shared_ptr<PVPathsUserHomeSizer> sizer);

    // Facts from its files

    void evaluateServerType() override;
    std::optional<std::string> serverVersionOnSystem() const { return migrationServerVersion(); }
    /// Whether the system is both a directory master and a storage-area-network controller.
    static bool needBackupLDAPForSanvia(const Path& userContentRoot);

    std::optional<Dictionary> networkPreferences() const;
    std::optional<Dictionary> networkInterfaces() const;
    std::optional<std::string> macAddress() const;
    virtual std::optional<std::string> autoLoginShortName() const;
    bool slashUsersIsASymlink() const;

    // Incompatible software. The questions find nothing until the list has been prepared.

    /// Blocks while the list is updated and, the first time, while the system is searched.
    virtual void prepareIncompatibleApplicationsList();
    std::shared_ptr<PVCollectIncompatibleApps> incompatibleAppsListedPaths() const;
    bool isPathInIncompatibleApplicationsList(const Path& path) const;
    std::vector<Path> incompatiblePathsUnderPath(const Path& path) const;
    Array incompatibleAppData() const;

    // Icons and texts

    virtual Icon displayIcon() const;
    virtual std::optional<Icon> volumeIcon() const;
    virtual std::optional<Icon> modelIcon() const;
    virtual std::optional<Icon> warningBadge() const { return std::nullopt; }
    virtual std::string accessibilityDescription() const;

    std::string description() const override;
    virtual std::string terseDescription() const { return description(); }
    virtual std::string extendedDescription() const { return {}; }
    void printSystemHasChanged(std::string_view change) const;
    // For the request's description and the analytics.
    virtual std::string getTypeDescription() const { return "Local Volume"; }
    virtual std::string getVersionDescription() const;
    virtual std::string getTransferMediumDescription() const { return "Local Media"; }

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    PVSystem_Daemon() = default;

    /// Makes it a mounted system with file access and a home sizer. Not for a constructor: the
    /// object must be held by its shared pointer.
    void initWithPath(std::optional<Path> path);
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;
    /// "10.15.7" gives "10.15", and "11" gives "11.0".
    static std::string majorAndMinorOf(std::string_view version);

    /// The pointer that holds this object.
    template <typename Kind = PVSystem_Daemon>
    std::shared_ptr<Kind> self() {
        return std::static_pointer_cast<Kind>(shared_from_this());
    }

private:
    /// What has been read of the accounts since they were last invalidated.
    struct AccountCache {
        std::optional<Users> users;
        std::optional<Groups> groups;
        /// Keeps a list that was being read during an invalidation out of the cache.
        unsigned generation = 0;
    };

    static std::shared_ptr<PVSystem_Daemon> createForDictionary(PVSystemClass systemClass,
                                                                const Value& dictionary);

    /// Keeps what `read` answers, unless it fails or another thread was faster.
    template <typename List>
    List cachedAccounts(std::optional<List> AccountCache::* slot,
                        std::optional<List> (PVSystem_Daemon::*read)() const) const;
    std::shared_ptr<PVDBAccess> locateDatabase() const;
    std::optional<Users> readUsers() const;
    std::optional<Groups> readGroups() const;

    void adoptServerTypeOfListedSystem();
    PVMigrationServerType evaluateServerSoftware();
    PVMigrationServerType evaluateServerApplication(const Path& root);
    PVMigrationServerType evaluateMixedLegacyServer(const Path& root);
    PVMigrationServerType evaluateLegacyServer(const Path& root);
    PVMigrationServerType evaluateSanviaController();

    std::atomic<bool> m_selected = false;
    std::atomic<bool> m_forceNonDVEnumeration = false;
    std::atomic<bool> m_ineligible = false;
    std::atomic<bool> m_forceUnlock = false;
    std::atomic<bool> m_systemPrepared = false;
    std::atomic<double> m_recordedTransferRate = 0;
    std::atomic<std::int64_t> m_enrolledBetaProgram = 0;
    Guarded<std::optional<std::string>> m_ineligibleReasonKey;
    Guarded<std::optional<std::string>> m_volumeName;
    Guarded<std::optional<std::string>> m_zaDiskID;
    Guarded<std::optional<Url>> m_remoteDiskID;
    Guarded<std::optional<PVLongTermIdentifier>> m_exlongTermIdentifier;
    Guarded<std::weak_ptr<PVSystemScanner_DiscoveryPlugin>> m_generatedByScannerPlugin;
    Guarded<std::shared_ptr<PVSystem_FileManagerProtocol>> m_fileSystem;
    Guarded<std::shared_ptr<PVPathsUserHomeSizer>> m_userHomeSizer;

    std::mutex m_incompatibleAppsMutex;
    Guarded<std::shared_ptr<PVCollectIncompatibleApps>> m_incompatibleApps;

    mutable Guarded<std::optional<std::string>> m_systemName;
    mutable Guarded<std::optional<std::string>> m_productVersion;
    mutable Guarded<std::optional<std::string>> m_buildVersion;
    mutable Guarded<std::shared_ptr<PVDBAccess>> m_dsdb;
    mutable Guarded<AccountCache> m_accounts;
};

} // namespace portavo
