#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

class DLDisk;

/// The domain of the errors that attach() answers.
inline constexpr std::string_view BLSparsebundleErrorDomain = "com.quinvo.backlore.sparsebundle";

namespace BLSparsebundleError {
/// The keychain holds no password for an encrypted image, or one that opens none of its slots.
inline constexpr std::int64_t authentication = 25;
/// The image is attached already, by this process or another.
inline constexpr std::int64_t busy = 35;
} // namespace BLSparsebundleError

/// What the disk-image service tells of an encrypted image without attaching it.
struct DiskImageEncryptionStatus {
    /// The UUID of its key slots, upper case.
    std::string encryptionUUID;
};

/// A backup disk image: a folder whose name ends in ".sparsebundle" or ".backupbundle", with
/// "com.quinvo.Backlore.MachineID.plist" at its top and an ext4 image inside, which holds a backup
/// data volume (docs/backups.md). Attaching it puts that volume, read-only, on a loop device and
/// plugs it into the DLManager at a mount point that is the same at every attach. Nothing here
/// ever writes to the bundle. Thread-safe; attach, unmount and eject block until they are done.
class BLSparsebundle {
public:
    /// The name of the property list that marks a bundle as a backup image.
    static constexpr std::string_view machineIDFileName = "com.quinvo.Backlore.MachineID.plist";

    /// Whether the path ends in one of the two extensions and the folder holds the property list.
    static bool isBackupImage(const Path& bundle);
    /// The backup images at the top of a mounted volume or share, by name.
    static std::vector<Path> imagesOnVolume(const Path& mountPoint);
    /// The bundle of the image whose attached volume holds the path, which may be its mount
    /// point or lie inside it; none for any other path.
    static std::optional<Path> imageAttachedAt(const Path& path);
    /// The disk-image service's encrypted-status query: none for an image that is not encrypted,
    /// or that cannot be read.
    static std::optional<DiskImageEncryptionStatus> encryptionStatus(const Path& bundle);

    explicit BLSparsebundle(Path bundle);
    BLSparsebundle(const BLSparsebundle&) = delete;
    BLSparsebundle& operator=(const BLSparsebundle&) = delete;
    /// Leaves the image attached: only eject() detaches it.
    ~BLSparsebundle();

    const Path& url() const { return m_bundle; }
    /// The bundle's name without its extension.
    std::string name() const;
    /// The property list at the bundle's top; an empty dictionary when it is missing or damaged.
    Dictionary machineIDProperties() const;

    /// That of the key slots. Fails for an image that is not encrypted.
    Result<std::string> encryptionUUID() const;

    /// The only file mode there is: read-only.
    static constexpr int readOnlyFileMode = 3;
    /// Attaches the image read-only and, with `autoMount`, mounts its volume; an image that is
    /// attached by this object already succeeds again at once. An encrypted image is opened with
    /// the system keychain's password for the account of its encryption UUID under the service of
    /// its name (stored there first by the caller, as the backup system's name). An ext4 file
    /// system that was not cleanly unmounted is mounted without replaying its journal. Fails with
    /// BLSparsebundleError::authentication or ::busy, or with another error for a damaged image; a
    /// failed attach leaves nothing attached or mounted.
    Result<void> attach(int fileMode, bool autoMount);
    /// Where the attached volume is mounted; none while it is not.
    std::optional<Path> vovazuDiskMountPoint() const;
    /// The attached volume's disk; null while none is attached.
    std::shared_ptr<DLDisk> disk() const;
    /// Unmounts the volume, at once even while files are open when forced. True when nothing of
    /// the image is mounted any more.
    bool unmountForce(bool force);
    /// Unmounts the volume if it is still mounted and detaches the image.
    void eject();

    /// The mount point of a volume that is this image's, for as long as it is attached. Linux
    /// cannot rename a mount point, so a move shifts the mount and its anchor. Fails, and leaves
    /// the volume where it was, when nothing is attached or `to` is taken.
    Result<void> moveMountPoint(const Path& to);

    /// The mount point that an attach uses: below "/Volumes/.backlore-images/", named for the
    /// image's file system, so that it does not depend on where the bundle lies.
    static Result<Path> stableMountPointFor(const Path& bundle);

private:
    struct Attachment;

    const Path m_bundle;
    Guarded<std::shared_ptr<Attachment>> m_attachment;
};

} // namespace portavo
