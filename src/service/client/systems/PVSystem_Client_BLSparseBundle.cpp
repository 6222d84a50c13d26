#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

using Image = PVSystem_Client_BLSparseBundle;

std::string Image::displayName() const {
    if (remoteDiskID())
        return localized("SYSTEMINFO_DISPLAY_NAME_NOVOLUME_FORMAT", systemName().value_or(""));
    return PVSystem_Client::displayName();
}

std::string Image::availableActionLabel() const {
    return localized(encryptedBundle() ? "BACKUP_SOURCE_CONNECT_SHEET_UNLOCK_BUTTON"
                                       : "BACKUP_SOURCE_CONNECT_SHEET_MOUNT_BUTTON");
}

std::optional<std::string> Image::displayState() const {
    const std::optional<std::string> reason = stateErrorReasonKey();
    switch (state()) {
    case PVSystemState::NotMounted:
        return encryptedBundle() ? localized("BACKUP_SOURCE_CLICK_TO_UNLOCK") : std::string();
    case PVSystemState::Mounting:
    case PVSystemState::MountingBackups:
        return localized("BACKUP_SOURCE_CONNECT_SHEET_MOUNTING");
    case PVSystemState::Mounted: {
        const std::int64_t found = foundSystems();
        const std::int64_t total = totalSystems();
        if (found == 1) {
            const auto children = childSystems();
            return children.empty() ? std::nullopt : children.back()->displayState();
        }
        if (found == 0)
            return reason ? *reason : localized("BACKUP_SOURCE_CONNECT_SHEET_MOUNTING");
        if (found == total)
            return localized("BACKED_UP_VOLUME_FOUND_ALL_FORMAT", total);
        return localized("BACKED_UP_VOLUME_FOUND_SOME_AND_STILL_FINDING_FORMAT", found, total);
    }
    case PVSystemState::MountFailed:
        return reason ? *reason : localized("BACKED_UP_VOLUME_FOUND_ZERO");
    }
    return localized("BACKED_UP_VOLUME_FOUND_ZERO");
}

void Image::pressedActionButton(const VolumeUnlockWindow::Frame&) {
    mount();
}

std::optional<PVProperty> Image::property(std::string_view key) {
    static const PVPropertyTable<Image> table{
        {"encryptedBundle", &Image::encryptedBundle,
         [](Image& self, bool encrypted) {
             self.store(self.m_encryptedBundle, encrypted, "encryptedBundle");
         }},
        {"foundSystems", &Image::foundSystems,
         [](Image& self, std::int64_t found) {
             self.store(self.m_foundSystems, found, "foundSystems");
         }},
        {"totalSystems", &Image::totalSystems,
         [](Image& self, std::int64_t total) {
             self.store(self.m_totalSystems, total, "totalSystems");
         }},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

std::vector<std::string_view> Image::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Client::keysAffectedBy(key);
    if (key == "state" || key == "childSystems" || key == "foundSystems" || key == "totalSystems" ||
        key == "stateErrorReasonKey")
        keys.push_back("displayState");
    if (key == "encryptedBundle")
        keys.push_back("availableActionLabel");
    return keys;
}

} // namespace portavo
