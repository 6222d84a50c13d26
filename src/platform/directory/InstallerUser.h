#pragma once

#include "platform/base/Result.h"

#include <string_view>

/// The nameless user that the installer leaves on this computer for the first-start setup. It has
/// no record, only a password and the secure token from which the first account gets its own.
/// Thread-safe.
namespace portavo::directory::installerUser {

inline constexpr char tokenUuid[] = "7C1E5A94-3B6D-4F08-9A52-E0D84B17C6F3";

bool exists();
/// What the installer does.
Result<void> create(std::string_view password);
/// Whether `uuid` names this user's token and the password unlocks it.
bool verifySecureToken(std::string_view uuid, std::string_view password);

} // namespace portavo::directory::installerUser
