/*
 * Turns the interfaces of this computer into a mask of link methods and finds the fastest method
 * of a family in such a mask. Two constant tables steer this: families says which bits belong
 * together, speedOrder which method beats another. Nothing is kept between calls, so a mask is as
 * current as the call that made it.
 */
#include "networking/PVNNetworkCapabilities.h"

#include "networking/session/PVNInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <array>
#include <fstream>
#include <set>
#include <string>

namespace portavo::PVNNetworkCapabilities {

namespace {

using enum PVConnectionMethod;

// speedRank() takes the rank from the position, counted from 1: WiFi is 1, WiFiFastest 4,
// Thunderbolt 9. Ethernet, EthernetTenGigabit and Tethra are not listed and rank 0.
constexpr std::array speedOrder{WiFi,      WiFiFast,  EthernetFast,    WiFiFastest, QWDL,
                                Tethra400, Tethra800, EthernetGigabit, Thunderbolt};

constexpr std::uint64_t bit(PVConnectionMethod method) {
    return static_cast<std::uint64_t>(method);
}

struct Family {
    PVConnectionMethod family;
    std::uint64_t members;
};
// Each family's own bit is among its members, so a mask with just the plain bit still counts as
// having the family.
constexpr std::array families{
    Family{WiFi, bit(WiFi) | bit(WiFiFast) | bit(WiFiFastest)},
    Family{Ethernet,
           bit(Ethernet) | bit(EthernetFast) | bit(EthernetGigabit) | bit(EthernetTenGigabit)},
    Family{Tethra, bit(Tethra) | bit(Tethra400) | bit(Tethra800)},
    Family{Thunderbolt, bit(Thunderbolt)},
};

PVConnectionMethod ethernetBySpeed(const std::string& interface) {
    // Stays 0 when the file cannot be opened, which ends in plain Ethernet. Speeds in between fall
    // to the step below: 2500 gives EthernetGigabit.
    long megabits = 0;
    std::ifstream("/sys/class/net/" + interface + "/speed") >> megabits;
    if (megabits >= 10000)
        return EthernetTenGigabit;
    if (megabits >= 1000)
        return EthernetGigabit;
    if (megabits >= 100)
        return EthernetFast;
    return Ethernet;
}

} // namespace

std::uint64_t localCapabilities() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    // getifaddrs() can list an interface once for each address, so the set keeps each name once.
    // The names are copied, since freeifaddrs() releases the list's own.
    std::set<std::string> interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK))
            interfaces.insert(entry->ifa_name);
    freeifaddrs(list);
    std::uint64_t capabilities = 0;
    for (const auto& interface : interfaces) {
        const auto type = PVNInterfaces::typeOfInterface(interface);
        if (type == PVNetworkInterfaceType::Loopback)
            continue;
        const auto method = type == PVNetworkInterfaceType::Ethernet ? ethernetBySpeed(interface)
                                                                     : methodForInterfaceType(type);
        capabilities |= bit(method);
    }
    return capabilities;
}

std::uint64_t fillInPotentialCapabilitiesFrom(std::uint64_t capabilities) {
    for (const auto& [family, members] : families)
        if (capabilities & members)
            capabilities |= bit(family);
    return capabilities;
}

PVConnectionMethod fastestMethodForFamily(PVConnectionMethod family, std::uint64_t capabilities) {
    for (const auto& [candidate, members] : families) {
        if (candidate != family || !(capabilities & members))
            continue;
        // Ethernet is capped: a ten-gigabit bit is answered with EthernetGigabit too, and the
        // plain bit alone with EthernetFast.
        if (family == Ethernet)
            return capabilities & (bit(EthernetGigabit) | bit(EthernetTenGigabit)) ? EthernetGigabit
                                                                                   : EthernetFast;
        // The family is the answer unless a present member ranks higher. For Tethra it starts at
        // rank 0, so either listed member wins; WiFi with WiFiFastest goes from rank 1 to 4.
        PVConnectionMethod fastest = family;
        for (PVConnectionMethod method : speedOrder)
            if ((capabilities & members & bit(method)) && speedRank(method) > speedRank(fastest))
                fastest = method;
        return fastest;
    }
    return None;
}

int speedRank(PVConnectionMethod method) {
    for (std::size_t index = 0; index < speedOrder.size(); ++index)
        if (speedOrder[index] == method)
            return static_cast<int>(index) + 1;
    return 0;
}

PVConnectionMethod methodForInterfaceType(PVNetworkInterfaceType type) {
    switch (type) {
    case PVNetworkInterfaceType::WiFi:
        return WiFi;
    case PVNetworkInterfaceType::Ethernet:
        return Ethernet;
    case PVNetworkInterfaceType::Tethra:
        return Tethra;
    case PVNetworkInterfaceType::Thunderbolt:
        return Thunderbolt;
    case PVNetworkInterfaceType::Loopback:
        return Loopback;
    case PVNetworkInterfaceType::QWDL:
        return QWDL;
    case PVNetworkInterfaceType::SWAP:
        return SWAP;
    default:
        return None;
    }
}

} // namespace portavo::PVNNetworkCapabilities
