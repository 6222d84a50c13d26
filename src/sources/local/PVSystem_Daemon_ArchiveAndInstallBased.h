#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

class DLDisk;

/// A previous system that an archive-and-install kept in a folder of a volume. Thread-safe.
class PVSystem_Daemon_ArchiveAndInstallBased : public PVSystem_Daemon {
public:
    /// Null when the folder lies on no known disk, or on one without a UUID: without the disk's
    /// identifier it is no system.
    static std::shared_ptr<PVSystem_Daemon_ArchiveAndInstallBased>
    create(const Path& folder, const std::string& volumeName);

    /// The homes stayed at the top of the volume. This links "Users" in the folder to them.
    void fixUpSlashUsersDirectoryLocation();

    /// Never null.
    const std::shared_ptr<DLDisk>& dlDisk() const { return m_dlDisk; }

    PVSystemClass systemClass() const override { return PVSystemClass::ArchiveAndInstallBased; }
    PVSystemType systemType() const override { return PVSystemType::ArchiveAndInstall; }
    /// "<the volume's UUID>:/<the folder's name>"
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override;
    Icon displayIcon() const override;
    double estimatedTransferRate() const override;

private:
    explicit PVSystem_Daemon_ArchiveAndInstallBased(std::shared_ptr<DLDisk> disk)
        : m_dlDisk(std::move(disk)) {}

    const std::shared_ptr<DLDisk> m_dlDisk;
};

} // namespace portavo
