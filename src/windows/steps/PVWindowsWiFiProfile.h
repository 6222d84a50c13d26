#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace portavo {

class WirelessClient;

inline constexpr std::string_view PVWindowsWiFiProfileImportDomain =
    "PVWindowsWiFiNetworkImportDomain";

enum class PVWindowsWiFiProfileImportError {
    AddingProfileFailed = 100,
    StoringPasswordFailed = 101,
};

/// A wireless network that a PC user had saved. Its password goes only to the keychain, and
/// description() never shows it.
class PVWindowsWiFiProfile {
public:
    /// The wireless client's bits for "open", which has no password, and the default.
    static constexpr std::uint64_t openSecurityType = 512;

    /// From one of the PC's "Saved Wi-Fi Profiles". A key of another type counts as absent.
    static PVWindowsWiFiProfile profileFromDictionary(const Dictionary& dictionary);

    /// True when the network is known afterwards; one already known is left as it is.
    Result<void> addToInterface(WirelessClient& interface) const;
    std::string description() const;

    Data SSID{};
    std::string password{};
    std::uint64_t securityType = openSecurityType;
    bool autoConnect = false;
};

} // namespace portavo
