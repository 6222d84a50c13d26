#include "service/client/systems/PVSystem_Client_BackloreBased.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/PVSystemTransformers.h"

namespace portavo {

using Backup = PVSystem_Client_BackloreBased;

std::string Backup::displayName() const {
    if (remoteDiskID())
        return localized("SYSTEMINFO_DISPLAY_NAME_BACKUP_FORMAT", volumeName().value_or(""));
    return machineName().value_or("");
}

std::optional<std::string> Backup::displayState() const {
    const auto date = backupCompletedDate();
    return date ? PVBackloreDateTransformer::label(*date) : std::string();
}

std::optional<std::string> Backup::volumeIconAccesibilityLabel() const {
    return localized("ICON_VOCALIS_DESC_BACKLORE_VOLUME");
}

void Backup::setIsLiteBackup(bool isLite) {
    store(m_isLiteBackup, isLite, "isLiteBackup");
}

void Backup::setIsLatestBackup(bool isLatest) {
    store(m_isLatestBackup, isLatest, "isLatestBackup");
}

void Backup::setMachineName(std::optional<std::string> name) {
    store(m_machineName, std::move(name), "machineName");
}

void Backup::setStorageVolume(std::optional<std::string> volume) {
    store(m_storageVolume, std::move(volume), "storageVolume");
}

void Backup::setBackupCompletedDate(std::optional<Date> date) {
    store(m_backupCompletedDate, date, "backupCompletedDate");
}

void Backup::setBackups(Array backups) {
    store(m_backups, std::move(backups), "backups");
}

void Backup::setVolumeIcon(std::optional<Icon> icon) {
    store(m_volumeIcon, std::move(icon), "volumeIcon");
}

std::optional<PVProperty> Backup::property(std::string_view key) {
    static const PVPropertyTable<Backup> table{
        {"isLiteBackup", &Backup::isLiteBackup, &Backup::setIsLiteBackup},
        {"isLatestBackup", &Backup::isLatestBackup, &Backup::setIsLatestBackup},
        {"machineName", &Backup::machineName, &Backup::setMachineName},
        {"storageVolume", &Backup::storageVolume, &Backup::setStorageVolume},
        {"backupCompletedDate", &Backup::backupCompletedDate, &Backup::setBackupCompletedDate},
        {"backups", &Backup::backups, &Backup::setBackups},
        {"volumeIcon", &Backup::volumeIcon, &Backup::setVolumeIcon},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

} // namespace portavo
