#include "platform/system/network/NetworkInterfaces.h"

#include "platform/base/ScopeGuard.h"

#include <fmt/format.h>

#include <ifaddrs.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

namespace portavo {

namespace {

std::optional<std::string> hardwareAddressOf(const sockaddr_ll& link) {
    if (link.sll_hatype != ARPHRD_ETHER || link.sll_halen != ETH_ALEN)
        return std::nullopt;
    return fmt::format("{:02x}", fmt::join(link.sll_addr, link.sll_addr + ETH_ALEN, ":"));
}

class KernelInterfaces final : public NetworkInterfaces {
public:
    std::vector<NetworkInterface> all() const override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return {};
        ScopeGuard release([list] { freeifaddrs(list); });

        std::vector<NetworkInterface> interfaces;
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr)
                interfaces.push_back({entry->ifa_name});
            else if (entry->ifa_addr->sa_family == AF_PACKET)
                interfaces.push_back(
                    {entry->ifa_name,
                     hardwareAddressOf(*reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr))});
        }
        return interfaces;
    }
};

} // namespace

std::shared_ptr<NetworkInterfaces> NetworkInterfaces::createDefault() {
    return std::make_shared<KernelInterfaces>();
}

std::optional<std::string> CopyPrimaryNetworkInterfaceHardwareAddressString() {
    for (const NetworkInterface& interface : NetworkInterfaces::shared()->all()) {
        if (interface.hardwareAddress)
            return interface.hardwareAddress;
    }
    return std::nullopt;
}

} // namespace portavo
