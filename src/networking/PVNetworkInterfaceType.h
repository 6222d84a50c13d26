#pragma once

#include <cstdint>

namespace portavo {

/// What one end of a connection is plugged into.
enum class PVNetworkInterfaceType : std::int32_t {
    None = 0,
    Other = 1,
    WiFi = 2,
    Ethernet = 3,
    Tethra = 4,
    Thunderbolt = 5,
    Loopback = 6,
    QWDL = 7,
    SWAP = 8,
};

} // namespace portavo
