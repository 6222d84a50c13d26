#pragma once

#include <string_view>

namespace portavo {

inline constexpr std::string_view PVMigrateUserToolboxErrorDomain =
    "PVMigrateUserToolboxErrorDomain";

enum class PVMigrateUserToolboxError {
    PasswordPolicyNotSet = 100,
    ReplaceFailed = 101,
    CreationFailed = 102,
    RecordNotCreated = 103,
    PasswordNotSet = 104,
    IDsNotTranslated = 105,
    GroupNotCreated = 106,
    RootIDUnderOtherName = 107,
    PasswordNotVerified = 108,
    PasswordMissing = 109,
    ShortNameMissing = 110,
    ShortNameAndPasswordMissing = 111,
    /// Its password belongs to the network's directory and is not set here.
    CachedNetworkAccount = 112,
};

} // namespace portavo
