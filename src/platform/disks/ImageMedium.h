#pragma once

#include "platform/disks/DiskMedium.h"

#include <memory>

namespace portavo {

/// What the superblock of an ext4 image tells without mounting it.
struct Ext4Superblock {
    /// Upper case.
    std::string uuid;
    std::optional<std::string> label;
    /// Not cleanly unmounted: its journal would have to be replayed, which a read-only device
    /// cannot have.
    bool needsRecovery = false;
};

/// Fails with PlatformError::Malformed for a file that holds no ext4 file system.
Result<Ext4Superblock> readExt4Superblock(const HostPath& image);

/// An ext4 image file, read-only on a loop device of its own that clears itself when the file
/// system is unmounted. It is mounted "ro,nosuid,nodev" (with "noload" when it needs recovery) in
/// a folder of the host that only root can enter, and counts as a disk image.
class ImageMedium final : public DiskMedium {
public:
    /// Attaches and mounts it, since its description lies inside. `name` is the volume's name
    /// unless the image says another. A failure leaves nothing attached.
    static Result<std::unique_ptr<ImageMedium>> open(const HostPath& image,
                                                     const std::string& name);
    /// Whether the file backs a loop device already, in this process or another.
    static bool isAttached(const HostPath& image);

    ImageMedium(HostPath image, Ext4Superblock superblock);
    ImageMedium(const ImageMedium&) = delete;
    ImageMedium& operator=(const ImageMedium&) = delete;
    ~ImageMedium() override;

    const Ext4Superblock& superblock() const { return m_superblock; }

    DiskFacts facts() const override { return m_facts; }
    Result<HostPath> mount() override;
    Result<void> unmount(Unmount how) override;

private:
    const HostPath m_image;
    const Ext4Superblock m_superblock;
    DiskFacts m_facts;
    std::optional<HostPath> m_mountedAt;
    HostPath m_loopDevice; ///< "/dev/loopN" while mounted
};

} // namespace portavo
