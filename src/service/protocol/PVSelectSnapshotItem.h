#pragma once

#include "platform/base/values/Value.h"

#include <optional>
#include <string>

namespace portavo {

/// One backup snapshot of a computer, in a form that may cross the daemon's services.
struct PVSelectSnapshotItem {
    static constexpr std::string_view className = "PVSelectSnapshotItem";

    std::optional<std::string> uuid;
    std::optional<Date> date;
    std::optional<std::string> machineName;

    /// An object of its class; an absent field is left out.
    Value toValue() const;
    /// None for anything but an object of its class. A field of another type reads as absent.
    static std::optional<PVSelectSnapshotItem> fromValue(const Value& value);

    bool operator==(const PVSelectSnapshotItem&) const = default;
};

} // namespace portavo
