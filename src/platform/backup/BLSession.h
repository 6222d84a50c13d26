#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/files/Anchor.h"
#include "platform/files/Path.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The backups that the backup service left on a volume, as docs/backups.md lays them out. Nothing
// here writes to a backup: every dated volume is read through an anchor of its own, read-only.

namespace portavo {

/// What the backup service takes a mounted volume for.
enum class BLVolumeType {
    Other = 0,
    /// A disk, a folder or a share that holds backups.
    LocalData = 2,
    /// The volume of an attached backup disk image.
    ImageData = 3,
};

/// One backed-up computer.
struct BLMachineStoreInfo {
    /// Its folder, which identifies it within its backup volume.
    Path url;
    /// The computer's name; the folder's name where nothing tells it.
    std::string name;
    std::optional<std::string> hardwareModelIdentifier;

    bool operator==(const BLMachineStoreInfo& other) const { return url == other.url; }
};

/// One volume of one computer, as one dated backup holds it.
struct BLVolumeStoreInfo {
    /// The root of the backed-up volume: a system root. It names this dated backup, and stays the
    /// same when the backup volume is mounted again.
    Path url;
    /// The backed-up volume's name.
    std::string name;
    /// "xvfs" or "olfs", as the volume's description says.
    std::string fileSystemType = "xvfs";
    /// None for a backup that never completed.
    std::optional<Date> dateBackupCompleted;
    /// Of the volume that was backed up, whatever holds the backup.
    bool isCaseSensitive = false;
    /// What every dated backup of the same volume shares: its UUID, or else its name.
    std::string volumeIdentifier;
    /// Keeps `url` read-only, and links in it inside it, for as long as any copy of this lives.
    /// Null when it was made by hand.
    std::shared_ptr<const files::Anchor> anchor;

    bool operator==(const BLVolumeStoreInfo& other) const { return url == other.url; }
};

/// Reads the backups on one backup data volume. It reads the disk anew on each call, and copies of
/// the store informations it gives out may outlive it. Thread-safe.
class BLSession {
public:
    /// Whether the volume mounted there holds backups, and on what.
    static BLVolumeType volumeTypeForMountPoint(const Path& mountPoint);
    /// Whether a volume is still mounted there, as the backups on it were found.
    static bool isValidMountPoint(const Path& mountPoint);

    /// Fails for a volume that holds no backups.
    static Result<std::shared_ptr<BLSession>>
    migrationSessionForBLVolumeMountPoint(const Path& mountPoint);

    /// As the session was opened, with its trailing "/".
    const Path& dataVolumeMountPoint() const { return m_mountPoint; }

    /// Every computer that has backups here, in the order of their folders' names.
    Result<std::vector<BLMachineStoreInfo>> machineStoreInfoEnumerator() const;
    /// For each volume of the computer, its newest completed backup.
    Result<std::vector<BLVolumeStoreInfo>>
    latestVolumeStoreInfoEnumeratorForMachineStoreInfo(const BLMachineStoreInfo& machine) const;
    /// Every dated backup of the same volume of the same computer, the given one included, in no
    /// promised order. Backups that never completed are left out.
    Result<std::vector<BLVolumeStoreInfo>>
    enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(const BLVolumeStoreInfo& store) const;

private:
    explicit BLSession(Path mountPoint) : m_mountPoint(std::move(mountPoint)) {}

    /// Every completed dated backup of every volume of the computer.
    Result<std::vector<BLVolumeStoreInfo>> volumeStores(const Path& machine) const;

    const Path m_mountPoint;
};

} // namespace portavo
