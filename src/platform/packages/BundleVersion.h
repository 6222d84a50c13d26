#pragma once

#include <compare>
#include <optional>
#include <string>

namespace portavo::packages {

/// The version of a bundle on disk, as far as the bundle states it.
struct BundleVersion {
    std::optional<std::string> shortVersionString;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> sourceVersion;
    std::optional<std::string> buildVersion;

    /// The first of the four, in the order above, that both state and that differs decides.
    std::weak_ordering compare(const BundleVersion& other) const;

    bool operator==(const BundleVersion&) const = default;
};

/// Orders dotted versions number by number: "10.9" is before "10.10", and "2" equals "2.0".
std::weak_ordering compareVersions(std::string_view left, std::string_view right);

} // namespace portavo::packages
