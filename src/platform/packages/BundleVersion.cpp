/*
 * Ranks two bundles by walking four optional version strings and handing each pair to
 * compareVersions, which pads and compares the dotted parts.
 */
#include "platform/packages/BundleVersion.h"

#include "platform/base/text/Text.h"

#include <algorithm>

namespace portavo::packages {

std::weak_ordering BundleVersion::compare(const BundleVersion& other) const {
    for (auto field : {&BundleVersion::shortVersionString, &BundleVersion::bundleVersion,
                       &BundleVersion::sourceVersion, &BundleVersion::buildVersion}) {
        if (!(this->*field) || !(other.*field))
            continue;
        if (auto order = compareVersions(*(this->*field), *(other.*field)); order != 0)
            return order;
    }
    // Also reached when no field is stated by both. Equivalent is weaker than operator==: "2" and
    // "2.0" are equivalent here but not equal.
    return std::weak_ordering::equivalent;
}

std::weak_ordering compareVersions(std::string_view left, std::string_view right) {
    auto leftNumbers = text::split(left, ".");
    auto rightNumbers = text::split(right, ".");
    const std::size_t length = std::max(leftNumbers.size(), rightNumbers.size());
    // A missing part counts as zero. Unpadded, the shorter list would come first, and "2" would be
    // before "2.0".
    leftNumbers.resize(length, "0");
    rightNumbers.resize(length, "0");
    return std::lexicographical_compare_three_way(leftNumbers.begin(), leftNumbers.end(),
                                                  rightNumbers.begin(), rightNumbers.end(),
                                                  text::compareNumerically);
}

} // namespace portavo::packages
