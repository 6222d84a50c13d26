#pragma once

#include "rig/sample/Computers.h"

/// Backup volumes with dated backups of a sample computer, laid out as docs/backups.md says.
namespace portavo::sample {

struct DatedBackup {
    /// Its folder below the computer's.
    std::string folder;
    Date completed;
    /// Only the directory database and the homes, and no version file.
    bool isLite = false;
    /// The backed-up volume: a system root.
    Path volume;
};

struct BackupDisk {
    std::string volumeName;
    /// The computer that was backed up, as it was at the latest backup.
    Computer computer;
    /// Oldest first.
    std::vector<DatedBackup> backups;

    const DatedBackup& oldest() const { return backups.front(); }
    const DatedBackup& latest() const { return backups.back(); }
};

/// The file that only the oldest backup holds, in anna's home: she threw it away later.
inline constexpr std::string_view onlyInOldestBackup = "Documents/Old plan.txt";

/// "Backup Disk": the old computer ("Old Computer", volume "Old Disk") backed up three times, in
/// full on 6 December 2026, lite on 13 December and in full on 20 December, each at 09:30 UTC.
/// The folder is made if need be and must be empty.
Result<BackupDisk> makeBackupDisk(const HostPath& folder);
/// The same in the empty folder at the top of a volume that is open already.
Result<BackupDisk> makeBackupDisk(const Path& top);

} // namespace portavo::sample
