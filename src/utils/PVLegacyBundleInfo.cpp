/*
 * Translates between two forms of a bundle dictionary through one helper, which the two public
 * functions call with the identifier keys swapped. The result is built from nothing, so an entry
 * under neither the identifier key nor one of sharedKeys is dropped, and a round trip does not
 * restore it.
 */
#include "utils/PVLegacyBundleInfo.h"

#include <array>
#include <string_view>

namespace portavo {
namespace {

constexpr std::string_view legacyIdentifierKey = "KFBundleIdentifier";
constexpr std::string_view identifierKey = "BundleIdentifier";
constexpr std::array<std::string_view, 5> sharedKeys = {
    "KFBundleShortVersionString", "KFBundleVersion", "SourceVersion", "BuildVersion", "Wareshelf"};

Dictionary converted(const Dictionary& from, std::string_view fromKey, std::string_view toKey) {
    Dictionary to;
    put(to, toKey, lookUp(from, fromKey));
    for (std::string_view key : sharedKeys)
        put(to, key, lookUp(from, key));
    return to;
}

} // namespace

Dictionary PV_legacyBundleInfoToCurrentBundleInfo(const Dictionary& legacy) {
    return converted(legacy, legacyIdentifierKey, identifierKey);
}

Dictionary PV_currentBundleInfoToLegacyBundleInfo(const Dictionary& current) {
    return converted(current, identifierKey, legacyIdentifierKey);
}

} // namespace portavo
