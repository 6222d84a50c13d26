#pragma once

#include "platform/files/Path.h"

namespace portavo {

/// What the backup service takes a mounted volume for.
enum class BLVolumeType { Other = 0, LocalData = 2, ImageData = 3 };

/// One dated backup of one volume.
// TODO(backups): its name, file system and date.
struct BLVolumeStoreInfo {
    /// The root of the backed-up volume.
    Path url;
    /// Of the volume that was backed up, whatever holds the backup.
    bool isCaseSensitive = false;
};

/// Reads the backups on one backup data volume. Thread-safe.
// TODO(backups): recognise backup volumes, open a session and list what it holds.
class BLSession {
public:
    static BLVolumeType volumeTypeForMountPoint(const Path& /*mountPoint*/) {
        return BLVolumeType::Other;
    }
};

} // namespace portavo
