#include "service/client/systems/PVSystem_Client_RemoteBLDiskShare.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

using Share = PVSystem_Client_RemoteBLDiskShare;

std::string Share::displayName() const {
    return volumeName().value_or("");
}

bool Share::isMounting() const {
    return state() == PVSystemState::Mounting || state() == PVSystemState::MountingBackups;
}

std::optional<std::string> Share::volumeIconAccesibilityLabel() const {
    return localized("ICON_VOCALIS_DESC_REMOTE_DISK");
}

std::optional<std::string> Share::displayState() const {
    if (state() == PVSystemState::NotMounted)
        return std::string();
    if (isMounting())
        return localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECTING");
    if (state() == PVSystemState::Mounted && sharedSystems() == 1)
        return localized("BACKUP_SOURCE_FOUND_ONE");
    if (state() == PVSystemState::Mounted && sharedSystems() > 1)
        return localized("BACKUP_SOURCE_FOUND_MANY_FORMAT", sharedSystems());
    return localized("BACKUP_SOURCE_FOUND_ZERO");
}

std::string Share::availableActionLabel() const {
    switch (state()) {
    case PVSystemState::NotMounted:
        return localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECT_BUTTON");
    case PVSystemState::Mounted:
        return localized("BACKUP_SOURCE_CONNECT_SHEET_DISCONNECT_BUTTON");
    case PVSystemState::MountFailed:
        return localized("BACKUP_SOURCE_CONNECT_SHEET_TRY_AGAIN_BUTTON");
    default:
        return {};
    }
}

void Share::pressedActionButton(const VolumeUnlockWindow::Frame&) {
    switch (state()) {
    case PVSystemState::NotMounted:
    case PVSystemState::MountFailed:
        return mount();
    case PVSystemState::Mounted:
        return unmount();
    default:
        return;
    }
}

void Share::setShareName(std::optional<std::string> name) {
    store(m_shareName, std::move(name), "shareName");
}

void Share::setHumanName(std::optional<std::string> name) {
    store(m_humanName, std::move(name), "humanName");
}

std::optional<PVProperty> Share::property(std::string_view key) {
    static const PVPropertyTable<Share> table{
        {"sharedSystems", &Share::sharedSystems,
         [](Share& self, std::int64_t count) {
             self.store(self.m_sharedSystems, count, "sharedSystems");
         }},
        {"shareName", &Share::shareName, &Share::setShareName},
        {"humanName", &Share::humanName, &Share::setHumanName},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

std::vector<std::string_view> Share::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Client::keysAffectedBy(key);
    if (key == "shareName")
        keys.insert(keys.end(), {"volumeName", "displayName"});
    if (key == "state" || key == "childSystems" || key == "sharedSystems")
        keys.push_back("displayState");
    if (key == "state")
        keys.push_back("availableActionLabel");
    return keys;
}

} // namespace portavo
