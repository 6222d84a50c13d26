#pragma once

#include "platform/base/text/Url.h"

#include <optional>
#include <vector>

// What backups need to know of mount points. Thread-safe.

namespace portavo {

/// The address of the share that holds a path, whether it is the share's mount point or lies
/// inside it; none for a path of a local volume. A host in ".local" is given its final dot.
std::optional<Url> serverURLForNetworkMountPoint(const Path& path);
/// The address with ".local." for a host that ends in ".local" before its path; any other as it is.
Url fixupURL(Url url);

/// The disk image whose volume holds that path, its mount point or a path inside it; none for
/// any other.
std::optional<Path> URLForImageBackingMountpoint(const Path& mountPoint);
/// The address of the share that holds the disk image behind a path (a mount point or a path
/// inside a volume); none when no image is behind it, or the image lies on a local volume.
std::optional<Url> URLForDiskBackingMountpoint(const Path& path);
/// Whether the path lies in a backup disk image ("sparsebundle" or "backupbundle") that is on an
/// SMB or DFP share, or on no share at all.
bool mountpointAppearsToBelongToSparsebundleBackupOnVaultbox(const Path& path);
/// The test behind it, for an image and the share that holds it, if any.
bool isSparsebundleBackupOnVaultbox(const Path& image, const std::optional<Url>& share);

/// The backup disk images at the top of a volume: folders ending in ".sparsebundle" or
/// ".backupbundle" that hold a machine's property list (docs/backups.md).
std::vector<Path> backupImagesOnVolume(const Path& mountPoint);

/// An extended attribute of an item as UTF-8 text; none when it is missing, empty or unreadable.
std::optional<std::string> stringValueForExtendedAttribute(const Path& path, std::string_view name);

/// Unmounts the volume at a mount point: a share, or else a disk, which is ejected. True when it
/// was unmounted.
bool ejectMountPoint(const Path& mountPoint);
/// Unmounts the share mounted there, even while files on it are open.
bool ejectNetworkMountPoint(const Path& mountPoint);

} // namespace portavo
