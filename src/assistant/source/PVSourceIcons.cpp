/*
 * Chooses an icon name for a source and turns it into a pixmap. Eligible systems are mapped by
 * type alone; ineligible ones may bring their own icon name, which is checked first and replaced
 * by the unavailable icon if it is refused or has no picture.
 */
#include "assistant/source/PVSourceIcons.h"

#include "assistant/PVAssistantIcons.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_Ineligible.h"

namespace portavo {
namespace {

constexpr std::string_view unavailable = "source-unavailable";
constexpr std::string_view svgSuffix = ".svg";

/// The icon resource that a placeholder names, such as "SadDralmontLaptop.svg": one file of the
/// icons, and nothing that could lead out of them.
std::optional<std::string> ownIconName(const PVSystem_Client& system) {
    const auto* placeholder = dynamic_cast<const PVSystem_Client_Ineligible*>(&system);
    const auto icon = placeholder ? placeholder->overrideIcon() : std::nullopt;
    if (!icon || !icon->name.ends_with(svgSuffix))
        return std::nullopt;
    std::string name = icon->name.substr(0, icon->name.size() - svgSuffix.size());
    // "SadDralmontLaptop.svg" gives "SadDralmontLaptop"; ".svg" leaves nothing and "../disk.svg"
    // starts with a dot, so both are refused. Either kind of slash is refused on every platform.
    if (name.empty() || name.starts_with('.') || name.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    return name;
}

} // namespace

std::string sourceIconName(const PVSystem_Client& system) {
    // Eligibility is tested before the type, so an ineligible system gets its own icon or the
    // unavailable one whatever its type says.
    if (system.ineligible())
        return ownIconName(system).value_or(std::string(unavailable));
    switch (system.systemType()) {
    case PVSystemType::EncryptedLocalVolume:
        // Only a locked volume is of this kind.
        return "disk-lock";
    case PVSystemType::LocalVolume:
    case PVSystemType::ArchiveAndInstall:
    case PVSystemType::ManualMount:
        return "source-disk";
    case PVSystemType::BackloreDisk:
    case PVSystemType::BackloreBackup:
    case PVSystemType::BackloreSparseBundle:
        return "source-backup";
    case PVSystemType::NetworkVolume:
    case PVSystemType::Vaultbox:
    case PVSystemType::RemoteDiskShare:
        return "source-network";
    case PVSystemType::NetworkSource:
        return "source-computer";
    case PVSystemType::Windows:
        return "source-windows";
    // These leave the switch for the common fallback below, as would a type value that has no case
    // here.
    case PVSystemType::Ineligible:
    case PVSystemType::WindowsIneligible:
        break;
    }
    return std::string(unavailable);
}

QPixmap sourcePixmap(const PVSystem_Client& system, int size, qreal devicePixelRatio) {
    QPixmap pixmap = assistantPixmap(sourceIconName(system), size, devicePixelRatio);
    // A placeholder's icon name passed only a check of its form, so there may be no picture for
    // it. For an eligible system a null pixmap is returned as it is.
    if (pixmap.isNull() && system.ineligible())
        return assistantPixmap(unavailable, size, devicePixelRatio);
    return pixmap;
}

QPixmap sourcePixmap(const Icon& icon, int size, qreal devicePixelRatio) {
    // The match is case-sensitive and may fall anywhere in the name; a name without "folder" in it
    // gets the disk.
    const bool folder = icon.name.contains("folder");
    return assistantPixmap(folder ? "source-folder" : "source-disk", size, devicePixelRatio);
}

} // namespace portavo
