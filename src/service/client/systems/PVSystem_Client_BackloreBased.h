#pragma once

#include "platform/base/values/Value.h"
#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of one backup. Thread-safe.
class PVSystem_Client_BackloreBased : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BackloreBased; }
    std::uint64_t defaultUIRank() const override { return 8; }

    bool isLiteBackup() const { return m_isLiteBackup; }
    void setIsLiteBackup(bool isLite);
    bool isLatestBackup() const { return m_isLatestBackup; }
    void setIsLatestBackup(bool isLatest);
    std::optional<std::string> machineName() const { return m_machineName.get(); }
    void setMachineName(std::optional<std::string> name);
    std::optional<std::string> storageVolume() const { return m_storageVolume.get(); }
    void setStorageVolume(std::optional<std::string> volume);
    std::optional<Date> backupCompletedDate() const { return m_backupCompletedDate.get(); }
    void setBackupCompletedDate(std::optional<Date> date);
    /// Every dated backup of the same volume, newest first, as the daemon lists them: each a
    /// dictionary with "backup_date", "volume_info", "mount_point", "zaDisk_id", and
    /// "remoteDisk_id" and "is_latest" where they apply.
    Array backups() const { return m_backups.get(); }
    void setBackups(Array backups);
    std::optional<Icon> volumeIcon() const { return m_volumeIcon.get(); }
    void setVolumeIcon(std::optional<Icon> icon);

    std::optional<Icon> displayIcon() const override { return volumeIcon(); }
    std::string displayName() const override;
    std::optional<std::string> displayState() const override;
    std::optional<std::string> volumeIconAccesibilityLabel() const override;

    std::optional<PVProperty> property(std::string_view key) override;

private:
    std::atomic<bool> m_isLiteBackup = false;
    std::atomic<bool> m_isLatestBackup = false;
    Guarded<std::optional<std::string>> m_machineName;
    Guarded<std::optional<std::string>> m_storageVolume;
    Guarded<std::optional<Date>> m_backupCompletedDate;
    Guarded<Array> m_backups;
    Guarded<std::optional<Icon>> m_volumeIcon;
};

} // namespace portavo
