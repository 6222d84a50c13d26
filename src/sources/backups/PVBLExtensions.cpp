#include "sources/backups/PVBLExtensions.h"

#include "platform/disks/DLManager.h"
#include "platform/disks/NetworkShares.h"
#include "platform/files/Files.h"
#include "utils/PVLogging.h"

namespace portavo {

std::optional<Url> serverURLForNetworkMountPoint(const Path& path) {
    return NetworkShares::shared()->serverURLForMountPoint(path);
}

// TODO(backups): the image service's look-up of the image attached at a mount point. Until it
// lands no mount point is known to be an image's, and a share is found only by its own.
std::optional<Path> URLForImageBackingMountpoint(const Path&) {
    return std::nullopt;
}

std::vector<Path> backupImagesOnVolume(const Path& mountPoint) {
    std::vector<Path> images;
    const auto entries = files::list(mountPoint);
    if (!entries)
        return images;
    for (const std::string& entry : *entries) {
        const Path image = mountPoint.asFolder() / Path(entry);
        if ((entry.ends_with(".sparsebundle") || entry.ends_with(".backupbundle")) &&
            files::isFolder(image))
            images.push_back(image.asFolder());
    }
    std::ranges::sort(images);
    return images;
}

bool ejectMountPoint(const Path& mountPoint) {
    if (serverURLForNetworkMountPoint(mountPoint))
        return ejectNetworkMountPoint(mountPoint);
    const auto disk = DLManager::shared()->diskForPath(mountPoint);
    if (!disk || !disk->mountPoint() || !disk->mountPoint()->isSameAs(mountPoint.asFolder())) {
        PVLogging::error("Couldn't get ref for {}, cannot unmount", mountPoint);
        return false;
    }
    if (const auto ejected = DLManager::shared()->eject(disk); !ejected) {
        PVLogging::error("Couldn't eject mountpoint {}, error details: {}", mountPoint,
                         ejected.error());
        return false;
    }
    PVLogging::info("Unmounted {}", mountPoint);
    return true;
}

bool ejectNetworkMountPoint(const Path& mountPoint) {
    auto shares = NetworkShares::shared();
    if (!shares->isMountPoint(mountPoint)) {
        PVLogging::error("  Couldn't get ref for {}, cannot unmount", mountPoint);
        return false;
    }
    if (const auto unmounted = shares->unmount(mountPoint, Unmount::Forced); !unmounted) {
        PVLogging::error("Couldn't unmount {}: {}", mountPoint, unmounted.error());
        return false;
    }
    PVLogging::info(". unmounted {}", mountPoint);
    return true;
}

} // namespace portavo
