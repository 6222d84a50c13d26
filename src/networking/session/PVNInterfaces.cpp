#include "networking/session/PVNInterfaces.h"

#include "platform/base/Preferences.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <utility>

namespace portavo::PVNInterfaces {

namespace {

constexpr std::array<std::pair<std::string_view, PVNetworkInterfaceType>, 7> namedTypes{{
    {"Ethernet", PVNetworkInterfaceType::Ethernet},
    {"WiFi", PVNetworkInterfaceType::WiFi},
    {"Tethra", PVNetworkInterfaceType::Tethra},
    {"Thunderbolt", PVNetworkInterfaceType::Thunderbolt},
    {"Loopback", PVNetworkInterfaceType::Loopback},
    {"QWDL", PVNetworkInterfaceType::QWDL},
    {"SWAP", PVNetworkInterfaceType::SWAP},
}};

std::string addressText(const sockaddr* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!bytes || !inet_ntop(address->sa_family, bytes, text.data(), text.size()))
        return {};
    return text.data();
}

} // namespace

std::string interfaceOfAddress(const std::string& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string name;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && addressText(entry->ifa_addr) == address) {
            name = entry->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

PVNetworkInterfaceType typeOfInterface(const std::string& interface) {
    if (interface.empty())
        return PVNetworkInterfaceType::Other;
    const Value setting = Preferences::platform().value(linkTypesSetting)[interface];
    if (auto named = setting.asString())
        for (const auto& [text, type] : namedTypes)
            if (*named == text)
                return type;
    if (interface == "lo")
        return PVNetworkInterfaceType::Loopback;
    struct stat status{};
    if (::stat(("/sys/class/net/" + interface + "/wireless").c_str(), &status) == 0)
        return PVNetworkInterfaceType::WiFi;
    return PVNetworkInterfaceType::Ethernet;
}

PVNetworkInterfaceType typeOfLocalAddress(const std::string& address) {
    std::string interface = interfaceOfAddress(address);
    // An IPv4 address seen through an IPv6 socket.
    if (interface.empty() && address.starts_with("::ffff:"))
        interface = interfaceOfAddress(address.substr(7));
    return typeOfInterface(interface);
}

} // namespace portavo::PVNInterfaces
