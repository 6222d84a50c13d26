#include "sources/backups/PVBLExtensions.h"

#include "platform/backup/BLSparsebundle.h"
#include "platform/base/text/Text.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/NetworkShares.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "utils/PVLogging.h"

namespace portavo {

std::optional<Url> serverURLForNetworkMountPoint(const Path& path) {
    if (const auto server = NetworkShares::shared()->serverURLForMountPoint(path))
        return fixupURL(*server);
    // A local volume has no server; a path on no volume at all has nothing to ask.
    if (!DLManager::shared()->diskForPath(path))
        PVLogging::error("Failed to obtain Server URL for Mount Point {} ({})", path,
                         "it lies on no mounted volume");
    return std::nullopt;
}

Url fixupURL(Url url) {
    // As the absolute address has it: ".local/" becomes ".local./".
    if (url.host.ends_with(".local") && !url.port && !url.path.empty())
        url.host += '.';
    return url;
}

std::optional<Path> URLForImageBackingMountpoint(const Path& mountPoint) {
    return BLSparsebundle::imageAttachedAt(mountPoint);
}

std::optional<Url> URLForDiskBackingMountpoint(const Path& path) {
    const auto image = URLForImageBackingMountpoint(path);
    return image ? serverURLForNetworkMountPoint(*image) : std::nullopt;
}

bool mountpointAppearsToBelongToSparsebundleBackupOnVaultbox(const Path& path) {
    const auto image = URLForImageBackingMountpoint(path);
    return image && isSparsebundleBackupOnVaultbox(*image, serverURLForNetworkMountPoint(*image));
}

bool isSparsebundleBackupOnVaultbox(const Path& image, const std::optional<Url>& share) {
    if (share) {
        const std::string scheme = text::lowercased(share->scheme);
        if (scheme != "dfp" && scheme != "smb")
            return false;
    }
    const std::string extension = image.withoutTrailingSlash().extension();
    return extension == "sparsebundle" || extension == "backupbundle";
}

std::vector<Path> backupImagesOnVolume(const Path& mountPoint) {
    return BLSparsebundle::imagesOnVolume(mountPoint);
}

std::optional<std::string> stringValueForExtendedAttribute(const Path& path,
                                                           std::string_view name) {
    auto value = files::attribute(path, name);
    if (!value || value->empty()) {
        PVLogging::error("ERROR: Failed to read Xattribute: {}", name);
        return std::nullopt;
    }
    return *std::move(value);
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
