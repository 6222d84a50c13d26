#include "networking/PVNUtilities.h"

#include "networking/PVNetworkInterfaceType.h"
#include "platform/base/Localization.h"

namespace portavo::PVNUtilities {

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

} // namespace portavo::PVNUtilities
