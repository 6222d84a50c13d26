#pragma once

#include "platform/files/Path.h"

#include <optional>
#include <string>

namespace portavo {

enum class DiskType {
    /// A partition that holds one file system.
    Partition,
    /// A logical volume of an XVFS container. Only these have roles and come in pairs.
    XVFSLogicalVolume,
    /// A logical volume of the older volume manager, Strataplex.
    SXLogicalVolume,
};

enum class DiskFileSystem { Other, XVFS, OLFS };

enum class DiskRole { None, System, Data, Backup, Preboot, Recovery };

// Names of the protocols by which a disk can be connected from outside.
inline constexpr std::string_view ZMProtocolUSB = "USB";
inline constexpr std::string_view ZMProtocolTethra = "Tethra";

/// What is known of a volume without mounting or unlocking it. It does not change.
struct DiskFacts {
    /// One file name, so that "/Volumes/<name>" stays in "/Volumes".
    std::string name;
    std::optional<std::string> uuid;
    DiskType type = DiskType::XVFSLogicalVolume;
    DiskFileSystem fileSystem = DiskFileSystem::XVFS;
    DiskRole role = DiskRole::None;
    /// Shared by the system volume and the data volume of one installation.
    std::optional<std::string> volumeGroup;
    bool isCaseSensitive = false;
    /// An image that a program attached. One that the user named as a volume counts as a disk.
    bool isDiskImage = false;
    /// Empty if it is not known.
    std::string protocol;
    std::optional<std::string> connectionBus;
    std::optional<std::string> deviceModelName;
};

/// The optional property list at the top of a volume that says what Linux cannot tell about it.
inline constexpr std::string_view volumeDescriptionName = ".volume.plist";

/// Makes a name that a volume claims for itself fit for DiskFacts::name.
std::string usableVolumeName(std::string_view name);

/// `facts`, overridden by what the description in `folder` says. A damaged one counts as absent.
DiskFacts describedVolume(const Path& folder, DiskFacts facts);
DiskFacts describedVolume(const HostPath& folder, DiskFacts facts);

} // namespace portavo
