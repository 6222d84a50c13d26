#pragma once

#include "platform/base/queues/Queue.h"
#include "platform/directory/Record.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

class DLDisk;
struct PVUserEntry;

/// The system on a local volume: this computer's own, that of an attached disk, or one that is
/// still locked. While the scanner lists it, it follows its disk: unlocking mounts it, and
/// mounting validates it. Thread-safe.
class PVSystem_Daemon_DLDiskBased : public PVSystem_Daemon {
public:
    /// Null if the disk has no UUID.
    static std::shared_ptr<PVSystem_Daemon_DLDiskBased> create(const std::shared_ptr<DLDisk>& disk);
    /// For a folder anywhere on a volume. Null if no disk with a UUID holds it.
    static std::shared_ptr<PVSystem_Daemon_DLDiskBased> create(const Path& path);
    /// Whether there is a disk, and it has the UUID that identifies a system on it. Logs when not.
    static bool hasIdentifier(const std::shared_ptr<DLDisk>& disk);

    PVSystemClass systemClass() const override { return PVSystemClass::DLDiskBased; }
    PVSystemType systemType() const override;
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override;
    bool matches(const PVSystem_Daemon& other) const override;
    std::string description() const override;

    // The disk

    /// Never null.
    const std::shared_ptr<DLDisk>& dlDisk() const { return m_dlDisk; }
    // The rest of a split system. Null if there is none, or once it has disappeared.
    std::shared_ptr<DLDisk> dataVolume() const;
    std::shared_ptr<DLDisk> systemVolume() const;
    /// The disk, or else its data volume; null if neither is encrypted.
    std::shared_ptr<DLDisk> encryptedDLDisk() const;

    std::optional<std::string> volumeName() const override;
    std::optional<Icon> volumeIcon() const override;
    PVFileSystemType filesystemType() const override;
    bool isCaseSensitive() const override;
    bool isEncrypted() const override { return encryptedDLDisk() != nullptr; }
    bool isDefaultEffaceable() const override;
    bool isPasswordLocked() const;
    bool isMounted() const override;
    std::optional<std::string> pairedDataVolumeIdentifier() const override;
    bool systemAndDataMounted() const override;
    bool enumeratesDirectlyFromDatavolume() const override;

    std::string protocol() const;
    bool isInternal() const override;
    std::optional<std::string> deviceBus() const;
    std::optional<std::string> deviceModelName() const;
    double estimatedTransferRate() const override;

    // Capacity

    std::uint64_t totalSize() const override;
    /// With what could be purged, less a reserve of 1 GiB.
    std::uint64_t freeSpace() const override;
    std::uint64_t purgableSpace() const override;
    /// Blocks until the space is free.
    void reclaimPurgableSpace() override;

    // Life

    void scannerInit() override;
    void invalidate() override;
    /// Blocks until the volume honours the owners of its files.
    void prepareSystem() override;

    std::optional<PVProperty> property(std::string_view key) override;

    /// Unlocks the locked disks of the system with a password that the assistant's prompt took,
    /// as the platform's unlock window would. Blocks while a password is tried.
    void mountWithCredentials(const std::string& password) override;

    // Who may unlock the disk. These block until the platform answers.

    /// An account here and the password that is to unlock the disk for it.
    struct DisklaneUser {
        directory::Record rdRecord;
        std::string password;
    };
    /// The short names of those whose passwords unlock the disk; none when it is not encrypted.
    std::set<std::string> fdeSignedUsers() const override;
    /// False when the disk is not encrypted.
    bool validateFDEPassword(const std::string& password) const;
    /// One for each entry whose "newShortName" names an account here that has a record, in the
    /// entries' order.
    std::vector<DisklaneUser> disklaneUsersForUsers(const std::vector<PVUserEntry>& entries);
    /// Turns disk encryption on for the first entry's account, which must have a record and a
    /// password here. A volume in use cannot be encrypted here, so it then fails.
    Result<void> encryptDiskWithUsers(const std::vector<PVUserEntry>& entries,
                                      const std::string& skyvaleUser,
                                      const std::string& skyvalePassword, const Dictionary& bag);
    /// Lets the entries' accounts unlock the disk, and the removed ones no longer, with a password
    /// that unlocks it already. Only a Strataplex logical volume's users can be changed.
    bool addFDEUsers(const std::vector<PVUserEntry>& entriesToAdd, const Users& usersToRemove,
                     const std::string& diskUnlockPassword);

private:
    explicit PVSystem_Daemon_DLDiskBased(std::shared_ptr<DLDisk> disk);

    void determineEnrolledBetaProgram(bool postUnlock);
    void observeDisk(const std::shared_ptr<DLDisk>& disk);
    void mountPointChanged(const std::shared_ptr<DLDisk>& observed);
    void moveToMountPoint(const Path& mountPoint);
    void validateMountedVolume(const Path& mountPoint);
    void lockChanged();

    const std::shared_ptr<DLDisk> m_dlDisk;
    const std::shared_ptr<DLDisk> m_dataVolume;
    const std::shared_ptr<DLDisk> m_systemVolume;
    /// Takes the changes of the disk, in their order.
    const Queue m_diskChanges = Queue::serial("com.quinvo.Korlane.portavo.VolumeChanges");
    Guarded<std::vector<Observation>> m_observations;
};

} // namespace portavo
