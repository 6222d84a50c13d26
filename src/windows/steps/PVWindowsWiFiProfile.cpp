#include "windows/steps/PVWindowsWiFiProfile.h"

#include "platform/base/Format.h"
#include "platform/system/network/WirelessClient.h"

#include <map>

namespace portavo {

namespace {

std::uint64_t securityTypeNamed(const std::optional<std::string>& name) {
    static const std::map<std::string, std::uint64_t, std::less<>> types{
        {"open", PVWindowsWiFiProfile::openSecurityType},
        {"shared", 1},
        {"WPAPSK", 4},
        {"WPA", 8},
        {"WPA2PSK", 16},
        {"WPA2", 32},
    };
    const auto found = name ? types.find(*name) : types.end();
    return found == types.end() ? PVWindowsWiFiProfile::openSecurityType : found->second;
}

const Value& entry(const Dictionary& dictionary, std::string_view key) {
    static const Value none;
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? none : found->second;
}

} // namespace

PVWindowsWiFiProfile PVWindowsWiFiProfile::profileFromDictionary(const Dictionary& dictionary) {
    return PVWindowsWiFiProfile{
        .SSID = Data{entry(dictionary, "Ssid").asString().value_or("")},
        .password = entry(dictionary, "Password").asString().value_or(""),
        .securityType = securityTypeNamed(entry(dictionary, "SecurityType").asString()),
        .autoConnect = entry(dictionary, "AutoConnect").asBool().value_or(false),
    };
}

Result<void> PVWindowsWiFiProfile::addToInterface(WirelessClient& interface) const {
    const WirelessNetworkProfile profile{
        .ssid = SSID, .supportedSecurityTypes = securityType, .autoJoinDisabled = !autoConnect};
    if (interface.knownNetworkProfileMatching(profile))
        return {};

    // An open network has no password.
    if (securityType != openSecurityType) {
        interface.useSystemKeychainDomain();
        if (const int status = interface.setPasswordForNetwork(SSID, password); status != 0) {
            return fail(PVWindowsWiFiProfileImportDomain,
                        PVWindowsWiFiProfileImportError::StoringPasswordFailed,
                        fmt::format("Failed to set password for Wi-Fi network: error {}", status));
        }
    }
    if (auto added = interface.addKnownNetworkProfile(profile); !added) {
        return fail(Error(PVWindowsWiFiProfileImportDomain,
                          PVWindowsWiFiProfileImportError::AddingProfileFailed,
                          "Failed to add Wi-Fi network profile")
                        .causedBy(added.error()));
    }
    return {};
}

std::string PVWindowsWiFiProfile::description() const {
    return fmt::format("<SSID: {}, Has Password: {}, Security Type: {}, Auto Connect: {}>",
                       SSID.bytes, password.empty() ? 0 : 1, securityType, autoConnect ? 1 : 0);
}

} // namespace portavo
