#include "sources/PVConnectionFamilyTransformers.h"

#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"

namespace portavo {

std::string PVConnectionFamilyNameTransformer::name(PVConnectionMethod method) const {
    return localized(keyFor(method));
}

std::optional<std::string>
PVConnectionFamilyNameTransformer::transformedValue(const Value& value) const {
    // A negative number, or one too large for a mask, is shown as an unknown link.
    std::optional<std::uint64_t> mask;
    if (const auto text = value.asString()) {
        if (const std::int64_t number = text::leadingInteger(*text); number >= 0)
            mask = static_cast<std::uint64_t>(number);
    } else if (value.isNumber()) {
        mask = value.asUnsigned();
    } else {
        mask = 0;
    }
    return mask ? name(static_cast<PVConnectionMethod>(*mask))
                : localized("RECOMMENDATION_FAMILY_UNKNOWN");
}

std::string_view PVConnectionFamilyNameTransformer::keyFor(PVConnectionMethod method) const {
    using enum PVConnectionMethod;
    const bool useArticles = m_useArticles;
    const bool detailed = m_detailed;
    switch (displayFamily(method)) {
    case WiFi:
        return "RECOMMENDATION_FAMILY_WIFI";
    case SWAP:
        return detailed ? "RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER_SWAP"
                        : "RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER";
    case QWDL:
        return detailed ? "RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER_QWDL"
                        : "RECOMMENDATION_FAMILY_WIFI_PEER_TO_PEER";
    case Ethernet:
        return useArticles ? "RECOMMENDATION_FAMILY_ETHERNET_ARTICLE"
                           : "RECOMMENDATION_FAMILY_ETHERNET";
    case Tethra:
        return useArticles ? "RECOMMENDATION_FAMILY_TETHRA_ARTICLE"
                           : "RECOMMENDATION_FAMILY_TETHRA";
    case Thunderbolt:
        return useArticles ? "RECOMMENDATION_FAMILY_THUNDERBOLT_ARTICLE"
                           : "RECOMMENDATION_FAMILY_THUNDERBOLT";
    case Loopback:
        return "RECOMMENDATION_FAMILY_LOOPBACK";
    default:
        return method == None ? "RECOMMENDATION_FAMILY_NONE" : "RECOMMENDATION_FAMILY_UNKNOWN";
    }
}

PVConnectionFamilyIconType
PVConnectionFamilyIconTypeTransformer::transformedValue(PVConnectionMethod method) {
    switch (displayFamily(method)) {
    case PVConnectionMethod::WiFi:
    case PVConnectionMethod::QWDL:
        return PVConnectionFamilyIconType::Wireless;
    case PVConnectionMethod::Ethernet:
        return PVConnectionFamilyIconType::Ethernet;
    case PVConnectionMethod::Tethra:
        return PVConnectionFamilyIconType::Tethra;
    case PVConnectionMethod::Thunderbolt:
        return PVConnectionFamilyIconType::Thunderbolt;
    case PVConnectionMethod::Loopback:
        return PVConnectionFamilyIconType::Loopback;
    default:
        return PVConnectionFamilyIconType::None;
    }
}

std::optional<Icon> PVConnectionFamilyIconTransformer::transformedValue(PVConnectionMethod method) {
    return PVConnectionFamilyIcons::imageForFamilyIcon(
        PVConnectionFamilyIconTypeTransformer::transformedValue(method));
}

} // namespace portavo
