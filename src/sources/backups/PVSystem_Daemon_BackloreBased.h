#pragma once

#include "platform/backup/BLSession.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// One of the dated backups of a volume.
struct PVBackupListEntry {
    Date backupDate;
    /// The backup's volume store, which is the primary identifier of its system.
    Url volumeInfo;
    Path mountPoint;
    std::optional<std::string> zaDiskID;
    /// Only for a backup on a network share.
    std::optional<Url> remoteDiskID;
    bool isLatest = false;

    /// With the keys "backup_date", "volume_info", "mount_point", "zaDisk_id", and
    /// "remoteDisk_id" and "is_latest" where they apply.
    Dictionary toDictionary() const;
};

/// One backed-up volume of one computer, as one backup holds it: a source that is born mounted,
/// read-only, with the dated list of every backup of the same volume. Thread-safe.
class PVSystem_Daemon_BackloreBased : public PVSystem_Daemon {
public:
    struct Origin {
        std::shared_ptr<BLSession> session;
        BLVolumeStoreInfo volumeStore;
        BLMachineStoreInfo machineStore;
        /// Of the backup data volume.
        Path mountPoint;
        std::optional<std::string> zaDiskID;
        /// The disk image that holds the backup volume, where one does.
        std::optional<Url> remoteDiskID;
    };

    /// `ineligibilityReason` is a string-table key.
    static std::shared_ptr<PVSystem_Daemon_BackloreBased>
    create(Origin origin, bool isFinalSelectedSystem, bool isLatestBackup,
           std::optional<std::string> ineligibilityReason);

    static PVScannerStateMask requiredScannerState();

    PVSystemClass systemClass() const override { return PVSystemClass::BackloreBased; }
    PVSystemType systemType() const override { return PVSystemType::BackloreBackup; }
    bool isInternal() const override { return false; }
    bool isCaseSensitive() const override { return false; }
    PVFileSystemType filesystemType() const override { return m_filesystemType; }
    bool isOverNetworkedFS() const override;
    double estimatedTransferRate() const override;

    std::string description() const override;
    std::string terseDescription() const override;
    std::string getTypeDescription() const override;
    std::string getVersionDescription() const override;
    std::optional<std::string> displayState() const;
    std::optional<Icon> volumeIcon() const override;
    std::string accessibilityDescription() const override;

    std::optional<std::string> productVersion() const override { return m_backupProductVersion; }
    std::optional<std::string> buildVersion() const override { return m_backupBuildVersion; }
    std::optional<std::string> systemVersion() const override;

    // The backup

    /// Of the backup data volume.
    std::optional<Path> mountPoint() const { return m_mountPoint; }
    std::optional<std::string> machineName() const { return m_machineName; }
    /// The backup data volume's mount point, as its session has it.
    std::optional<std::string> storageVolume() const { return m_storageVolume; }
    std::optional<Date> backupCompletedDate() const { return m_backupCompletedDate; }
    /// Whether this is the newest backup of its volume.
    virtual bool isLatestBackup() const { return m_isLatestBackup; }
    /// Whether the backup was made in the light mode, without a whole system.
    virtual bool isLiteBackup() const { return m_isLiteBackup; }
    void setIsLiteBackup(bool isLite);
    const std::shared_ptr<BLSession>& backloreSession() const { return m_session; }
    const std::optional<BLVolumeStoreInfo>& volumeStoreInfo() const { return m_volumeStore; }
    const std::optional<BLMachineStoreInfo>& machineStoreInfo() const { return m_machineStore; }

    /// Every backup of the same volume, newest first; empty for an ineligible backup. Read once.
    virtual std::vector<PVBackupListEntry> retrieveBackups();
    std::string backupsDescription() const;

    // Its life

    /// Whether the disk or share that holds the backup has gone.
    virtual bool hasDisconnected();
    void hasBeenFinalizedAsMigrationSource() override;
    /// Only a backup on a network share is unmounted; a local one stays.
    void unmount() override;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    /// For a stand-in that has no session.
    explicit PVSystem_Daemon_BackloreBased(std::optional<Path> mountPoint = {})
        : m_mountPoint(std::move(mountPoint)) {}

private:
    explicit PVSystem_Daemon_BackloreBased(Origin& origin, bool isLatestBackup);

    /// The version file's value of `key`, or else the volume store's attribute of that name;
    /// `name` says which version it is in the log.
    std::optional<std::string> readVersion(std::string_view key, std::string_view name) const;
    void determineEnrolledBetaProgram();
    Array backupsArray();

    const std::optional<Path> m_mountPoint;
    const std::shared_ptr<BLSession> m_session;
    const std::optional<BLVolumeStoreInfo> m_volumeStore;
    const std::optional<BLMachineStoreInfo> m_machineStore;
    const std::optional<std::string> m_machineName;
    const std::optional<std::string> m_storageVolume;
    const std::optional<Date> m_backupCompletedDate;
    const PVFileSystemType m_filesystemType = PVFileSystemType::OLFS;
    const bool m_isLatestBackup = false;
    std::atomic<bool> m_isLiteBackup = false;
    std::optional<std::string> m_backupProductVersion;
    std::optional<std::string> m_backupBuildVersion;

    mutable std::mutex m_backupsMutex;
    std::optional<std::vector<PVBackupListEntry>> m_backups;
    std::string m_backupsDescription;
};

} // namespace portavo
