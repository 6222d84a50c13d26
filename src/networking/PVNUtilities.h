#pragma once

#include <cstdint>
#include <string>

namespace portavo::PVNUtilities {

/// What people call a kind of interface (PVNetworkInterfaceType, as its number), in their
/// words; a number that names no kind is an unknown connection.
std::string UIReadableInterfaceType(std::int32_t type);

} // namespace portavo::PVNUtilities
