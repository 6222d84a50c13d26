/*
 * Gives each connection family a fixed number and offers a stateless lookup from a family to its
 * icon, if any.
 */
#pragma once

#include "platform/base/Icon.h"

#include <cstdint>

namespace portavo {

enum class PVConnectionFamilyIconType : std::uint64_t {
    None = 0,
    Ethernet = 1,
    Wireless = 2,
    Tethra = 3,
    Thunderbolt = 4,
    Loopback = 5,
};

class PVConnectionFamilyIcons {
public:
    PVConnectionFamilyIcons() = delete;

    static std::optional<Icon> imageForFamilyIcon(PVConnectionFamilyIconType type);
};

} // namespace portavo
