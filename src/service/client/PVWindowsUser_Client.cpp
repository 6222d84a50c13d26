#include "service/client/PVWindowsUser_Client.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

std::shared_ptr<PVWindowsUser_Client>
PVWindowsUser_Client::create(const Dictionary& dictionary, std::weak_ptr<PVSystem> sourceSystem) {
    std::shared_ptr<PVWindowsUser_Client> user(new PVWindowsUser_Client);
    user->applyDictionary(dictionary, std::move(sourceSystem));
    user->setUserConflictResolutionOptions(0);
    return user;
}

bool PVWindowsUser_Client::allowOverwriteOfConflictedShortName() const {
    return userConflictResolutionOptions() & PVUserConflictResolutionOptions::allowOverwrite;
}

std::optional<std::string> PVWindowsUser_Client::displayExtraInfo() {
    if (!canTransfer())
        return localized("LOGIN_TO_TRANSFER_SMALL");
    return PVUser_Client::displayExtraInfo();
}

std::optional<PVProperty> PVWindowsUser_Client::property(std::string_view key) {
    using Self = PVWindowsUser_Client;
    static const PVPropertyTable<Self> table{
        {"components", &Self::components, &Self::setComponents},
        {"canTransfer", &Self::canTransfer,
         [](Self& self, bool canTransfer) { self.m_canTransfer = canTransfer; }},
        {"windowsSID", &Self::windowsSID,
         [](Self& self, std::optional<std::string> sid) { self.m_windowsSID.set(std::move(sid)); }},
    };
    auto own = table.find(*this, key);
    return own ? own : PVUser::property(key);
}

} // namespace portavo
