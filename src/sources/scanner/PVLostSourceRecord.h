#pragma once

#include "sources/PVLongTermIdentifier.h"

namespace portavo {

/// Who the finally chosen source is: enough to know it again when it has been away.
struct PVLostSourceRecord {
    /// What holds a source that is a backup.
    struct ParentInfo {
        /// The disk image or the backup disk.
        std::optional<PVLongTermIdentifier> longTermID;
        /// Under which a backup disk was known while it was locked.
        std::optional<PVLongTermIdentifier> exLongTermID;
        /// The share that holds a disk image.
        std::optional<PVLongTermIdentifier> grandParentLongTermID;
        /// The device that offers that share.
        std::optional<PVLongTermIdentifier> greatGrandParentLongTermID;
    };

    bool lost = false;
    /// None until a source has been chosen.
    std::optional<PVLongTermIdentifier> longTermID;
    // Only for a backup.
    std::optional<Path> mountPoint;
    bool isLatestBackup = false;
    ParentInfo parentInfo;

    std::string description() const;
};

} // namespace portavo
