/*
 * Maps a connection family to the name of its icon. The switch has no default, so a value outside
 * the enumerators leaves it as None does and gives no icon.
 */
#include "utils/PVConnectionFamilyIcons.h"

namespace portavo {

std::optional<Icon> PVConnectionFamilyIcons::imageForFamilyIcon(PVConnectionFamilyIconType type) {
    using enum PVConnectionFamilyIconType;
    switch (type) {
    case Ethernet:
        return Icon{"connection-ethernet"};
    case Wireless:
        return Icon{"connection-wireless"};
    case Tethra:
        return Icon{"connection-tethra"};
    case Thunderbolt:
        return Icon{"connection-thunderbolt"};
    case Loopback:
        return Icon{"connection-loopback"};
    case None:
        break;
    }
    return std::nullopt;
}

} // namespace portavo
