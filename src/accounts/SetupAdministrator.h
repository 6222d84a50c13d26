#pragma once

#include <string_view>

namespace portavo {

/// Where the first-start setup describes the administrator that it leaves Portavo to create.
inline constexpr std::string_view PVIAUserQuinvoSetupAdminPath =
    "/private/var/db/.QuinvoSetupAdmin.plist";

} // namespace portavo
