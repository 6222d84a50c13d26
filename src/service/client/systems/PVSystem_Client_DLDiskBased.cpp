#include "service/client/systems/PVSystem_Client_DLDiskBased.h"

#include "platform/base/text/Localization.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/protocol/PVPropertyTable.h"
#include "utils/PVLogging.h"

namespace portavo {

using Volume = PVSystem_Client_DLDiskBased;

std::uint64_t Volume::uiRank() const {
    if (ineligible())
        return 10;
    return isPasswordLocked() ? 7 : 6;
}

std::string Volume::availableActionLabel() const {
    return availableAction() ? localized("BACKUP_SOURCE_CONNECT_SHEET_UNLOCK_BUTTON")
                             : std::string();
}

std::optional<std::string> Volume::displayState() const {
    if (ineligible())
        return ineligibleReasonKey();
    if (isPasswordLocked())
        return localized("VOLUME_LOCKED_STRING_STATE", volumeName().value_or(""));
    return std::nullopt;
}

std::string Volume::displayName() const {
    if (isPasswordLocked())
        return localized("SYSTEMINFO_DISPLAY_NAME_NOVOLUME_FORMAT", volumeName().value_or(""));
    if (auto name = volumeName())
        return *name;
    return PVSystem_Client::displayName();
}

std::optional<std::string> Volume::volumeIconAccesibilityLabel() const {
    if (isPasswordLocked())
        return localized("ICON_VOCALIS_DESC_LOCKED_DISK");
    const auto bus = protocol();
    if (bus == "USB")
        return localized("ICON_VOCALIS_DESC_USB_DISK");
    if (bus == "IEEE 1394")
        return localized("ICON_VOCALIS_DESC_TETHRA_DISK");
    return localized("ICON_VOCALIS_DESC_INTERNAL_DISK");
}

void Volume::pressedActionButton(const VolumeUnlockWindow::Frame& senderWindow) {
    if (!availableAction())
        return;
    const auto identifier = primaryIdentifier();
    const std::string name = identifier ? identifier->description() : std::string();
    PVLogging::info("Will try to unlock disk: {}", name);
    Queue::global().async([name, senderWindow] {
        if (VolumeUnlockWindow::shared()->unlockVolume(name, senderWindow))
            PVLogging::info("Successfully unlocked disk: {}", name);
        else
            PVLogging::info("Did not unlock disk: {}", name);
    });
}

bool Volume::validateFDEPassword(const std::string& password) const {
    const auto* proxy = PVSystemScanner_Client::sharedScannerClient()->daemonProxy();
    if (!proxy)
        return false;
    auto answer = proxy->call<&PortavoDaemonProtocol::validateFDEPassword>(password, systemID());
    return answer && *answer;
}

void Volume::setIsPasswordLocked(bool isLocked) {
    store(m_isPasswordLocked, isLocked, "isPasswordLocked");
}

void Volume::setIsEncrypted(bool isEncrypted) {
    store(m_isEncrypted, isEncrypted, "isEncrypted");
}

void Volume::setIsDefaultEffaceable(bool isEffaceable) {
    store(m_isDefaultEffaceable, isEffaceable, "isDefaultEffaceable");
}

void Volume::setIsCryptwell(bool isCryptwell) {
    store(m_isCryptwell, isCryptwell, "isCryptwell");
}

void Volume::setSystemAndDataMounted(bool isMounted) {
    store(m_systemAndDataMounted, isMounted, "systemAndDataMounted");
}

void Volume::setProtocol(std::optional<std::string> protocol) {
    store(m_protocol, std::move(protocol), "protocol");
}

std::optional<PVProperty> Volume::property(std::string_view key) {
    static const PVPropertyTable<Volume> table{
        {"isPasswordLocked", &Volume::isPasswordLocked, &Volume::setIsPasswordLocked},
        {"isEncrypted", &Volume::isEncrypted, &Volume::setIsEncrypted},
        {"isDefaultEffaceable", &Volume::isDefaultEffaceable, &Volume::setIsDefaultEffaceable},
        {"isCryptwell", &Volume::isCryptwell, &Volume::setIsCryptwell},
        {"systemAndDataMounted", &Volume::systemAndDataMounted, &Volume::setSystemAndDataMounted},
        {"protocol", &Volume::protocol, &Volume::setProtocol},
        {"volumeIconAccesibilityLabel", &Volume::volumeIconAccesibilityLabel},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

std::vector<std::string_view> Volume::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Client::keysAffectedBy(key);
    if (key == "isPasswordLocked")
        keys.insert(keys.end(),
                    {"uiRank", "displayState", "availableAction", "availableActionLabel",
                     "displayName", "volumeIconAccesibilityLabel"});
    else if (key == "ineligible")
        keys.push_back("uiRank");
    else if (key == "volumeName")
        keys.insert(keys.end(), {"displayName", "volumeIconAccesibilityLabel"});
    return keys;
}

} // namespace portavo
