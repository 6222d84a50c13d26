#pragma once

#include <string>
#include <string_view>

/// UUIDs as upper-case text: "9A3F27D2-6C1B-4E58-B0A4-5D7E1C2F8B90".
namespace portavo::uuid {

std::string generate();
/// Always the same for the same seed.
std::string derive(std::string_view seed);
/// In either case.
bool isValid(std::string_view text);

} // namespace portavo::uuid
