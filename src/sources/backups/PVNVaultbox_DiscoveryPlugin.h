#pragma once

#include "platform/base/queues/Queue.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/scanner/PVDiscoveryMailbox.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"

#include <functional>

namespace portavo {

class BLSession;
class PVSystem_Daemon_BackloreBased;
class PVSystem_Daemon_BLSparseBundle;
class PVSystem_Daemon_RemoteBLDiskShare;
class PVSystem_Daemon_Vaultbox;

/// Finds the network backup devices with their shares while the scanner asks for them, makes the
/// backup sources that lie on mounted disks and shares, keeps the chosen backup's ancestors in the
/// lost-source record and lets go of every other backup source once the migration starts.
///
/// Thread-safe. The device browser's callbacks run one at a time on the browser queue.
class PVNVaultbox_DiscoveryPlugin final : public PVSystemScanner_DiscoveryPlugin {
public:
    static constexpr char systemQueueLabel[] = "com.quinvo.Korlane.portavo.VaultboxSystems";
    static constexpr char browserQueueLabel[] = "com.quinvo.Korlane.portavo.VaultboxBrowser";
    static constexpr char mountingQueueLabel[] =
        "com.quinvo.Korlane.portavo.blSparsebundles.mounting";

    PVNVaultbox_DiscoveryPlugin();
    ~PVNVaultbox_DiscoveryPlugin() override;

    bool requiresSystemRetention() const override { return true; }
    PVScannerStateMask scannerState() const override { return PVScanningVaultbox; }
    /// Returns at once. The browser ends by itself within about a second of the scanner's state
    /// dropping its bit, and then removes every system of the list.
    void startDiscovery() override;
    void performFinalCleanup() override { unmountRemoteBLSharesExcluding(nullptr); }

    /// The queue on which disk images are attached, one at a time.
    const Queue& mountingSparsebundlesSerialQueue() const { return m_mountingQueue; }
    const Queue& browserQueue() const { return m_browserQueue; }

    // The device browser's callbacks

    /// Null when a lost source is looked for and this is not its device.
    std::shared_ptr<PVSystem_Daemon_Vaultbox>
    vaultboxAppeared(const std::string& host, const std::string& name,
                     const std::optional<std::string>& modelID);
    void remoteDiskAppeared(const std::shared_ptr<PVSystem_Daemon_Vaultbox>& vaultbox,
                            const Url& shareURL, const std::string& name, std::uint64_t flags);
    void modelIDFound(const std::string& host, const std::string& modelID);
    void vaultboxDisappeared(const std::string& name);

    /// Removes the device of that name, with its shares and what lies on them.
    void remoteShareDisappeared(const std::optional<std::string>& name);
    /// A backup set found its share gone: the device behind it goes.
    void remoteBackloreBasedSystemDisappeared(const Url& remoteDiskURL);

    /// The share that a mount point belongs to, directly or through the disk image mounted there.
    std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare> vaultboxParentOfMountPoint(const Path& path);
    /// Unmounts every share of the list except the one that holds `keep`. Null keeps none.
    void unmountRemoteBLSharesExcluding(const std::shared_ptr<PVSystem_Daemon>& keep);

    // The chosen source

    void
    updateLastKnownFinalSelectedSourceDiskDetails(PVLostSourceRecord& record, bool lost,
                                                  const std::shared_ptr<PVSystem_Daemon>& system,
                                                  bool wasRegained) override;
    /// Removes every device, share and disk image that is not on the finalized source's chain.
    void unmountEverythingThatIsNotTheFinalizedSource();

    // Backups on mounted disks and shares

    void scanMountedDisk(const std::shared_ptr<DLDisk>& disk) override;
    /// Answers the number of backup sets added.
    int addSystemsFromBLDataVolume(const Path& mountPoint, const std::optional<Url>& remoteDiskID,
                                   const std::optional<std::string>& zaDiskID,
                                   const std::optional<std::string>& localVolumeID);
    /// Answers the disk-image systems added.
    std::vector<std::shared_ptr<PVSystem_Daemon_BLSparseBundle>>
    addSystemsFromBLSparseBundles(const std::vector<Path>& images, const Path& volume,
                                  const std::optional<Url>& remoteDiskID,
                                  const std::optional<std::string>& zaDiskID);
    /// Answers the primary identifier of the backup set made, which is finalized as the source.
    std::optional<PVPrimaryIdentifier>
    createBLSystemforMountPoint(const Path& mountPoint, const std::optional<std::string>& zaDiskID,
                                const std::optional<Url>& remoteDiskID, const Path& volumeURL);
    /// Files a backup set on a backup data volume under the volume's backup disk, which it makes
    /// in place of the volume's own system the first time.
    void matchBackupToBLDisk(const std::shared_ptr<PVSystem_Daemon_BackloreBased>& set,
                             const std::optional<std::string>& localVolumeID);
    /// The system of the disk image on a backup device whose volume holds the path; null for a
    /// path of any other volume.
    std::shared_ptr<PVSystem_Daemon_BLSparseBundle>
    createContainingSparseBundleSystemForPath(const Path& path);

    // What the lost-source record says, whether or not the source is lost now.
    bool isLostSourceClassBLBased() const;
    bool isLostSourceALatestBackup() const;
    bool isLostSourceParentBLSparseBundleClass() const;

private:
    void runDiscovery();
    bool isDiscoveryWanted() const;
    /// Runs a callback of the browser's thread on the browser queue, in the order they come.
    void post(std::function<void()> callback);

    const Queue m_browserQueue = Queue::serial(browserQueueLabel);
    const Queue m_mountingQueue = Queue::serial(mountingQueueLabel);
    PVDiscoveryMailbox m_mailbox;
};

} // namespace portavo
