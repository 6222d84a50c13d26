#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The platform's catalogue of computer models. A model has a code ("DralmontLaptop12,1") and
/// belongs to a type ("com.quinvo.dralmont-laptop"), whose identifier also names its icon.
namespace portavo::deviceTypes {

/// The code of no model in particular.
inline constexpr std::string_view genericModelCode = "Dralmont";
inline constexpr std::string_view genericType = "com.quinvo.dralmont";
inline constexpr std::string_view pcType = "public.generic-pc";

std::optional<std::string> typeForModelCode(std::string_view code);
bool isDeclared(std::string_view type);
/// Such as "Dralmont Laptop".
std::optional<std::string> nameForModelCode(std::string_view code);

} // namespace portavo::deviceTypes
