#include "sources/PVSystem_Daemon_Ineligible.h"

#include "platform/base/text/Localization.h"
#include "service/protocol/PVPropertyTable.h"
#include "utils/PVLogging.h"

namespace portavo {

using Ineligible = PVSystem_Daemon_Ineligible;

std::shared_ptr<Ineligible> Ineligible::create(const Path& path, std::string reason) {
    const std::shared_ptr<Ineligible> system(new Ineligible(PVSystemType::Ineligible));
    system->initWithPath(path);
    PVLogging::info("Ineligible: {}", path);
    system->describe(path.name(), std::move(reason));
    return system;
}

std::shared_ptr<Ineligible> Ineligible::create(const Url& url,
                                               std::optional<std::string> systemName,
                                               std::string reason, bool isPC) {
    const std::shared_ptr<Ineligible> system(
        new Ineligible(isPC ? PVSystemType::WindowsIneligible : PVSystemType::Ineligible));
    PVLogging::info("Ineligible: {}", url);
    system->setLocation(url);
    system->describe(std::move(systemName), std::move(reason));
    return system;
}

void Ineligible::describe(std::optional<std::string> systemName, std::string reason) {
    setSystemName(std::move(systemName));
    setIneligibleReasonKey(std::move(reason));
    setModelID(m_systemType == PVSystemType::WindowsIneligible ? "Windows" : "Dralmont");
    setIneligible(true);
}

void Ineligible::setSystemName(std::optional<std::string> name) {
    store(m_systemName, std::move(name), "systemName");
}

void Ineligible::setObsoleteSoftware(bool isObsolete) {
    store(m_obsoleteSoftware, isObsolete, "obsoleteSoftware");
}

void Ineligible::setOverrideIcon(std::optional<Icon> icon) {
    store(m_overrideIcon, std::move(icon), "overrideIcon");
}

std::optional<Icon> Ineligible::warningBadge() const {
    return Icon{"caution"};
}

std::string Ineligible::accessibilityDescription() const {
    return localized(obsoleteSoftware() ? "ICON_VOCALIS_DESC_SOFTWARE_UPDATE_NEEDED"
                                        : "ICON_VOCALIS_DESC_SOFTWARE_INELIGIBLE");
}

std::optional<PVProperty> Ineligible::property(std::string_view key) {
    static const PVPropertyTable<Ineligible> table{
        {"systemName", &Ineligible::systemName, &Ineligible::setSystemName},
        {"obsoleteSoftware", &Ineligible::obsoleteSoftware, &Ineligible::setObsoleteSoftware},
        {"overrideIcon", &Ineligible::overrideIcon, &Ineligible::setOverrideIcon},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

} // namespace portavo
