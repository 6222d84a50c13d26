#pragma once

#include "platform/disks/DiskMedium.h"
#include "platform/disks/KeySlots.h"

#include <memory>
#include <string_view>

namespace portavo {

/// An encrypted volume: a folder of an ext4 file system that has a v2 encryption policy, with the
/// key slots of its key in a header file beside it (docs/volumes.md). The top that holds both
/// also holds ".volume.plist", so that a locked volume can still be named. Only file contents and
/// names are encrypted: extended attributes, sizes, times and owners are not.
namespace encryptedvolume {

/// At the volume's top, beside the encrypted folder.
inline constexpr std::string_view keySlotsName = ".volume.keys";
/// The encrypted folder: the volume's own root.
inline constexpr std::string_view contentsName = "Encrypted";

/// Whether the folder of the host is the top of an encrypted volume.
bool isEncryptedVolume(const HostPath& top);

/// Makes an encrypted volume in `top`, a folder of an ext4 file system that allows encryption
/// ("mkfs.ext4 -O encrypt"), with one account that can unlock it. Its key slots go to `keySlots`,
/// or beside the encrypted folder when that is none. Leaves it unlocked, for the caller to fill
/// through the returned folder, until removeKey().
Result<HostPath> create(const HostPath& top, const std::string& shortName,
                        const std::string& password, const KeyDerivation& derivation,
                        const std::optional<HostPath>& keySlots = {});

/// Takes the key of the folder out of its file system. Files that are open stay readable until
/// they are closed.
Result<void> removeKey(const HostPath& contents);

/// A volume whose top is in `holder`. It starts locked; unlocking takes a password of one of its
/// key slots, which lie at `keySlots`, or beside the encrypted folder when that is none. It stays
/// unlocked until it is unplugged, and is locked again when the process exits.
Result<std::unique_ptr<DiskMedium>> open(std::unique_ptr<DiskMedium> holder,
                                         std::optional<HostPath> keySlots = {});

} // namespace encryptedvolume

} // namespace portavo
