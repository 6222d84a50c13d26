#pragma once

#include <string>
#include <string_view>

namespace portavo {

/// What a system's version file states; empty where it does not.
struct SystemVersion {
    static constexpr std::string_view file = "/System/Library/Basework/SystemVersion.plist";

    /// Of this computer. It is read anew each time.
    static SystemVersion running();

    std::string productVersion;
    std::string buildVersion;
};

} // namespace portavo
