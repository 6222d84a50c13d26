#pragma once

#include "service/protocol/PVPrimaryIdentifier.h"
#include "service/protocol/PVSystemClass.h"

#include <optional>
#include <string>

namespace portavo {

/// What others keep in place of a system, to find it again through the scanner on every use.
struct PVLongTermIdentifier {
    /// Absent only in one that matches by name.
    std::optional<PVPrimaryIdentifier> primaryIdentifier;
    /// Tells which discovery finds the system. It does not narrow the search.
    std::string className;
    /// Matches a network computer by its name.
    std::optional<std::string> systemNameMatch;

    static PVLongTermIdentifier of(PVSystemClass systemClass, PVPrimaryIdentifier identifier);

    /// The dictionary {"primaryIdentifier" or "systemNameMatch", "className"}.
    Value toValue() const;
    /// None for anything but a dictionary that has one of those keys.
    static std::optional<PVLongTermIdentifier> fromValue(const Value& value);

    std::string description() const;
    auto operator<=>(const PVLongTermIdentifier&) const = default;
};

} // namespace portavo
