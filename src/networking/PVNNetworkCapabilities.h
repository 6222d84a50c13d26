#pragma once

#include "networking/PVConnectionMethod.h"
#include "networking/PVNetworkInterfaceType.h"

#include <cstdint>

namespace portavo {

/// What links this computer can make, as masks of PVConnectionMethod bits. Thread-safe.
namespace PVNNetworkCapabilities {

/// Of the interfaces that are up, each by the link type it has (PVNInterfaces): Ethernet by its
/// speed, loopback not at all.
std::uint64_t localCapabilities();
/// Adds the family's own bit (Wi-Fi, Ethernet, Tethra, Thunderbolt) for each family of which
/// any bit is present, so that families can be compared whatever bits a computer tells.
std::uint64_t fillInPotentialCapabilitiesFrom(std::uint64_t capabilities);
/// The fastest method of the family (one of the four family bits) that the mask holds; None
/// when it holds none of the family. Ethernet is never answered as its plain family bit, which
/// ranks below Wi-Fi: at least 0x200.
PVConnectionMethod fastestMethodForFamily(PVConnectionMethod family, std::uint64_t capabilities);
/// Where the method stands among the speeds, slowest first; 0 for one that has no place.
int speedRank(PVConnectionMethod method);
/// The method that a link of this interface type is; None for types that are none.
PVConnectionMethod methodForInterfaceType(PVNetworkInterfaceType type);

} // namespace PVNNetworkCapabilities

} // namespace portavo
