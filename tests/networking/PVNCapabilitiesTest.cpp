#include "networking/PVNNetworkCapabilities.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using enum PVConnectionMethod;
namespace caps = PVNNetworkCapabilities;

std::uint64_t mask(std::initializer_list<PVConnectionMethod> methods) {
    std::uint64_t bits = 0;
    for (auto method : methods)
        bits |= static_cast<std::uint64_t>(method);
    return bits;
}

TEST(PVNNetworkCapabilities, familiesAreFilledInAndEthernetRanksAboveItsPlainBit) {
    // Each present family gains its own bit, or families could not be compared.
    EXPECT_EQ(caps::fillInPotentialCapabilitiesFrom(mask({WiFiFast, EthernetGigabit, Tethra800})),
              mask({WiFi, WiFiFast, Ethernet, EthernetGigabit, Tethra, Tethra800}));
    EXPECT_EQ(caps::fillInPotentialCapabilitiesFrom(mask({SWAP})), mask({SWAP}));
    struct Case {
        PVConnectionMethod family;
        std::uint64_t capabilities;
        PVConnectionMethod fastest;
    };
    for (const auto& [family, capabilities, fastest] : std::vector<Case>{
             {Ethernet, mask({Ethernet}), EthernetFast},
             {Ethernet, mask({Ethernet, EthernetTenGigabit}), EthernetGigabit},
             {WiFi, mask({WiFi, WiFiFastest}), WiFiFastest},
             {Tethra, mask({Tethra, Tethra400}), Tethra400},
             {Thunderbolt, mask({WiFi}), None},
         }) {
        EXPECT_EQ(caps::fastestMethodForFamily(family, capabilities), fastest);
    }
    EXPECT_GT(caps::speedRank(EthernetFast), caps::speedRank(WiFiFast));
    EXPECT_EQ(caps::speedRank(Ethernet), 0);
}

TEST(PVNNetworkCapabilities, interfaceTypesMapToTheirMethods) {
    struct Case {
        PVNetworkInterfaceType type;
        PVConnectionMethod method;
    };
    for (const auto& [type, method] : std::vector<Case>{
             {PVNetworkInterfaceType::WiFi, WiFi},
             {PVNetworkInterfaceType::Ethernet, Ethernet},
             {PVNetworkInterfaceType::Tethra, Tethra},
             {PVNetworkInterfaceType::Thunderbolt, Thunderbolt},
             {PVNetworkInterfaceType::Loopback, Loopback},
             {PVNetworkInterfaceType::QWDL, QWDL},
             {PVNetworkInterfaceType::SWAP, SWAP},
             {PVNetworkInterfaceType::None, None},
             {PVNetworkInterfaceType::Other, None},
             {static_cast<PVNetworkInterfaceType>(9), None},
         }) {
        EXPECT_EQ(PVSystem_Daemon_Network::alInterfaceToPVInterface(type), method);
        EXPECT_EQ(caps::methodForInterfaceType(type), method);
    }
}

} // namespace
} // namespace portavo::test
