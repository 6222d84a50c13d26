#pragma once

#include "platform/base/Result.h"

#include <string>
#include <string_view>

/// Password hashes in the form of crypt(3). Thread-safe.
namespace portavo::directory {

/// A yescrypt hash with a fresh salt.
Result<std::string> hashPassword(std::string_view password);
bool passwordMatches(std::string_view password, std::string_view hash);

} // namespace portavo::directory
