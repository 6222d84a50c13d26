#include "networking/PVNUtilities.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNetworkInterfaceType.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"

#include <array>

namespace portavo::PVNUtilities {

namespace {

struct ModelFamily {
    std::string_view substring;
    std::string_view resource;
};

/// Tried in this order; the first that the model contains wins.
constexpr std::array sadModelFamilies{
    ModelFamily{"DralmontLaptop", "SadDralmontLaptop.svg"},
    ModelFamily{"DralmontDesktop", "SadDralmontDesktop.svg"},
    ModelFamily{"DralmontCompact", "SadDralmontCompact.svg"},
    ModelFamily{"DralmontTower", "SadDralmontTower.svg"},
    ModelFamily{"DralmontRack", "SadDralmontRack.svg"},
};

std::optional<Icon> iconForFile(std::string_view name, unsigned size) {
    const Path resource = installation::resource(Path("icons") / Path(name).clamped());
    if (!files::exists(resource)) {
        PVNNetworkLog::error("Could not find resource: {}", name);
        return std::nullopt;
    }
    return Icon{std::string(name), size};
}

} // namespace

std::string UIReadableInterfaceType(std::int32_t type) {
    switch (static_cast<PVNetworkInterfaceType>(type)) {
    case PVNetworkInterfaceType::WiFi:
        return localized("RECOMMENDATION_FAMILY_WIFI");
    case PVNetworkInterfaceType::Ethernet:
        return localized("RECOMMENDATION_FAMILY_ETHERNET");
    case PVNetworkInterfaceType::Tethra:
        return localized("RECOMMENDATION_FAMILY_TETHRA");
    case PVNetworkInterfaceType::Thunderbolt:
        return localized("RECOMMENDATION_FAMILY_THUNDERBOLT");
    case PVNetworkInterfaceType::Loopback:
        return localized("RECOMMENDATION_FAMILY_LOOPBACK");
    case PVNetworkInterfaceType::QWDL:
        return localized("RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER_QWDL");
    case PVNetworkInterfaceType::SWAP:
        return localized("RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER_SWAP");
    case PVNetworkInterfaceType::None:
    case PVNetworkInterfaceType::Other:
        break;
    }
    return localized("RECOMMENDATION_FAMILY_UNKNOWN");
}

std::optional<Icon> sadAndGrayIconForModel(std::string_view model, unsigned size) {
    for (const ModelFamily& family : sadModelFamilies)
        if (model.find(family.substring) != std::string_view::npos)
            return iconForFile(family.resource, size);
    return std::nullopt;
}

Icon genericPCIcon(unsigned size) {
    return Icon{"public.generic-pc", size};
}

} // namespace portavo::PVNUtilities
