#pragma once

#include <string_view>

namespace portavo {

/// Where the first-start setup describes the administrator that it leaves Portavo to create.
inline constexpr std::string_view PVIAUserQuinvoSetupAdminPath =
    "/private/var/db/.QuinvoSetupAdmin.plist";

inline constexpr char PVIAUserQuinvoSetupAdminPlistKeyShortName[] = "ShortName";
inline constexpr char PVIAUserQuinvoSetupAdminPlistKeyFullName[] = "FullName";
inline constexpr char PVIAUserQuinvoSetupAdminPlistKeyPasswordHint[] = "PasswordHint";
inline constexpr char PVIAUserQuinvoSetupAdminPlistKeyPictureData[] = "PictureData";
inline constexpr char PVIAUserQuinvoSetupAdminPlistKeyOriginalVolumeUUID[] = "OriginalVolumeUUID";

} // namespace portavo
