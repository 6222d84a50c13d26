#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace portavo::passwordAssistant {

/// Passwords to offer someone, from a cryptographic random source: each `length` characters of
/// letters and digits that are hard to mistake for one another, with at least one capital, one
/// small letter and one digit. `length` below 3 counts as 3.
std::vector<std::string> suggestions(std::size_t length, std::size_t count = 1);

} // namespace portavo::passwordAssistant
