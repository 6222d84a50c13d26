#pragma once

#include <cstdint>

namespace portavo {

/// A kind of link between two computers. Each is one bit, and a computer's capabilities are a
/// mask of them. The first of each family also stands for the whole family.
enum class PVConnectionMethod : std::uint64_t {
    None = 0,
    WiFi = 0x1,
    WiFiFast = 0x2,
    WiFiFastest = 0x4,
    /// A software access point that one of the two computers hosts.
    SWAP = 0x40,
    /// A direct peer-to-peer wireless link.
    QWDL = 0x80,
    Ethernet = 0x100,
    EthernetFast = 0x200,
    EthernetGigabit = 0x400,
    Tethra = 0x1'0000,
    Tethra400 = 0x2'0000,
    Tethra800 = 0x4'0000,
    Thunderbolt = 0x100'0000,
    EthernetTenGigabit = 0x1'0000'0000,
    Loopback = 0x100'0000'0000,
};

/// The family under which a link is shown to people; None for one that is shown under no family.
constexpr PVConnectionMethod displayFamily(PVConnectionMethod method) {
    using enum PVConnectionMethod;
    switch (method) {
    case WiFi:
    case WiFiFast:
    case WiFiFastest:
        return WiFi;
    case Ethernet:
    case EthernetFast:
    case EthernetGigabit:
        return Ethernet;
    case Tethra:
    case Tethra400:
    case Tethra800:
        return Tethra;
    case SWAP:
    case QWDL:
    case Thunderbolt:
    case Loopback:
        return method;
    default:
        return None;
    }
}

} // namespace portavo
