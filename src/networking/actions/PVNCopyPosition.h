#pragma once

#include "platform/base/values/Value.h"

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Where an entry of a copy lies in the walk's order: a folder's contents, in bytewise order of
/// their names, come before its own second entry, which comes before its next sibling. A copy that
/// is sent again resumes after the position that the target reached.
struct PVNCopyPosition {
    std::vector<std::string> components;
    /// The folder's second entry, after its contents.
    bool leave = false;

    static PVNCopyPosition of(const std::string& path, bool leave);
    std::strong_ordering operator<=>(const PVNCopyPosition& other) const;
    bool operator==(const PVNCopyPosition& other) const = default;

    Value toValue() const;
    static std::optional<PVNCopyPosition> fromValue(const Value& value);
};

} // namespace portavo
