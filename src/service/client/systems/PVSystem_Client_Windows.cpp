#include "service/client/systems/PVSystem_Client_Windows.h"

#include "service/client/PVWindowsUser_Client.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

using Windows = PVSystem_Client_Windows;

void Windows::setDriveLetter(std::optional<std::string> letter) {
    store(m_driveLetter, std::move(letter), "driveLetter");
}

void Windows::setComponents(Array components) {
    store(m_components, std::move(components), "components");
}

void Windows::setVolumeIcon(std::optional<Icon> icon) {
    store(m_volumeIcon, std::move(icon), "volumeIcon");
}

std::shared_ptr<PVUser_Client> Windows::userFromQpcDictionary(const Dictionary& dictionary) const {
    return PVWindowsUser_Client::create(dictionary,
                                        std::const_pointer_cast<PVSystem>(shared_from_this()));
}

std::optional<PVProperty> Windows::property(std::string_view key) {
    static const PVPropertyTable<Windows> table{
        {"driveLetter", &Windows::driveLetter, &Windows::setDriveLetter},
        {"components", &Windows::components, &Windows::setComponents},
        {"volumeIcon", &Windows::volumeIcon, &Windows::setVolumeIcon},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client_Network::property(key);
}

} // namespace portavo
