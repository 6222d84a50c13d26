#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The rules for the short name of a new account. Thread-safe.
namespace portavo::accountName {

/// What remains of the text in lower-case ASCII letters, digits and "_", which may be nothing.
std::string generate(std::string_view text);
/// A user or group of this computer has that name.
bool isTaken(const std::string& name);

bool isValid(std::string_view name);
/// A sentence for the person if the name breaks a rule that is worth explaining. A name that has
/// none may still be invalid.
std::optional<std::string> errorDescription(std::string_view name);

} // namespace portavo::accountName
