#include "service/client/systems/PVSystem_Client_Ineligible.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"

namespace portavo {

using Ineligible = PVSystem_Client_Ineligible;

std::uint64_t Ineligible::uiRank() const {
    return systemType() == PVSystemType::WindowsIneligible ? 5 : 10;
}

std::string Ineligible::displayName() const {
    if (path() || location())
        return localized("SYSTEMINFO_DISPLAY_NAME_NOVOLUME_FORMAT", systemName().value_or(""));
    return PVSystem_Client::displayName();
}

std::optional<Icon> Ineligible::displayIcon() const {
    if (auto icon = overrideIcon())
        return icon;
    return PVSystem_Client::displayIcon();
}

void Ineligible::setOverrideIcon(std::optional<Icon> icon) {
    store(m_overrideIcon, std::move(icon), "overrideIcon");
}

std::optional<PVProperty> Ineligible::property(std::string_view key) {
    static const PVPropertyTable<Ineligible> table{
        {"overrideIcon", &Ineligible::overrideIcon, &Ineligible::setOverrideIcon},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Client::property(key);
}

} // namespace portavo
