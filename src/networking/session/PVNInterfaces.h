#pragma once

#include "networking/PVNetworkInterfaceType.h"

#include <string>

namespace portavo {

/// What the network interfaces of this computer are. Thread-safe.
namespace PVNInterfaces {

/// The platform setting that gives an interface its link type, a dictionary from interface
/// name to "Ethernet", "WiFi", "Tethra", "Thunderbolt", "Loopback", "QWDL" or "SWAP": so that
/// an interface that Linux cannot tell apart (a veth pair) can stand for any link.
inline constexpr char linkTypesSetting[] = "NetworkInterfaceLinkTypes";

/// The name of the interface that holds this numeric address; empty when none does.
std::string interfaceOfAddress(const std::string& address);
/// The setting when it names the interface, else what the kernel tells: loopback, a wireless
/// interface, or Ethernet for any other.
PVNetworkInterfaceType typeOfInterface(const std::string& interface);
PVNetworkInterfaceType typeOfLocalAddress(const std::string& address);

} // namespace PVNInterfaces

} // namespace portavo
