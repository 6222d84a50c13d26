#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// One of the dated backups of a volume.
struct PVBackupListEntry {
    Date backupDate;
    /// The backup's volume store, which is the primary identifier of its system.
    Url volumeInfo;
    Path mountPoint;
    std::optional<std::string> zaDiskID;
    /// Only for a backup on a network share.
    std::optional<Url> remoteDiskID;
    bool isLatest = false;
};

/// One backed-up volume of one computer, as one backup holds it. Thread-safe.
// TODO(backups): making one from a backup session, its facts, its list and unmounting.
class PVSystem_Daemon_BackloreBased : public PVSystem_Daemon {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BackloreBased; }
    PVSystemType systemType() const override { return PVSystemType::BackloreBackup; }
    bool isInternal() const override { return false; }

    /// Of the backup data volume.
    std::optional<Path> mountPoint() const { return m_mountPoint; }
    /// Every backup of the same volume, newest first.
    virtual std::vector<PVBackupListEntry> retrieveBackups() { return {}; }
    /// Whether this is the newest backup of its volume.
    virtual bool isLatestBackup() const { return true; }
    /// Whether the backup was made in the light mode, without a whole system.
    virtual bool isLiteBackup() const { return false; }
    /// Whether the disk or share that holds the backup has gone.
    virtual bool hasDisconnected() { return !valid(); }

protected:
    explicit PVSystem_Daemon_BackloreBased(std::optional<Path> mountPoint = {})
        : m_mountPoint(std::move(mountPoint)) {}

private:
    const std::optional<Path> m_mountPoint;
};

} // namespace portavo
