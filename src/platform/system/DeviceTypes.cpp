/*
 * Answers questions about computer models from one constant table. Look-ups by model code first
 * cut the code down to its family, while a type is compared whole. A code of no known family gives
 * none, and never the generic entry.
 */
#include "platform/system/DeviceTypes.h"

#include <algorithm>

namespace portavo::deviceTypes {

namespace {

struct Family {
    std::string_view code;
    std::string_view type;
    std::string_view name;
};

// A family's code must hold no digit, since familyOf cuts the code it is given at the first one
// and then wants an exact match.
constexpr Family families[] = {
    {genericModelCode, genericType, "Dralmont"},
    {"DralmontLaptop", "com.quinvo.dralmont-laptop", "Dralmont Laptop"},
    {"DralmontDesktop", "com.quinvo.dralmont-desktop", "Dralmont Desktop"},
    {"DralmontCompact", "com.quinvo.dralmont-compact", "Dralmont Compact"},
    {"DralmontTower", "com.quinvo.dralmont-tower", "Dralmont Tower"},
    {"DralmontRack", "com.quinvo.dralmont-rack", "Dralmont Rack"},
    {"Windows", pcType, "Windows PC"},
};

/// A model code is its family's code followed by a revision.
const Family* familyOf(std::string_view code) {
    // "DralmontLaptop12,1" is cut at index 14 to "DralmontLaptop". A code without digits stays
    // whole, and one that begins with a digit becomes empty and matches no family.
    code = code.substr(0, code.find_first_of("0123456789"));
    const Family* family = std::ranges::find(families, code, &Family::code);
    return family != std::end(families) ? family : nullptr;
}

} // namespace

std::optional<std::string> typeForModelCode(std::string_view code) {
    const Family* family = familyOf(code);
    return family ? std::optional<std::string>(family->type) : std::nullopt;
}

bool isDeclared(std::string_view type) {
    return std::ranges::find(families, type, &Family::type) != std::end(families);
}

std::optional<std::string> nameForModelCode(std::string_view code) {
    const Family* family = familyOf(code);
    return family ? std::optional<std::string>(family->name) : std::nullopt;
}

} // namespace portavo::deviceTypes
