#pragma once

#include "platform/base/values/Value.h"

#include <cstdint>
#include <optional>

namespace portavo {

inline constexpr char PVREQUEST_DURATION_KEY[] = "Duration";
inline constexpr char PVREQUEST_SIZE_KEY[] = "Size";
inline constexpr char PVREQUEST_RATE_KEY[] = "Rate";

/// What a request records of one share of its run, for the summary and the analytics.
struct PVMigrationInfo {
    std::optional<Seconds> duration{};
    /// In bytes, but in whole MiB for the migration overall.
    std::optional<std::uint64_t> size{};
    /// In MiB a second.
    std::optional<double> rate{};

    Dictionary dictionary() const;
    /// None for anything but a dictionary.
    static std::optional<PVMigrationInfo> fromDictionary(const Value& dictionary);

    bool operator==(const PVMigrationInfo&) const = default;
};

} // namespace portavo
