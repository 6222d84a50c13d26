#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

/// The size beside a row of the customize tables: nothing below 10 MiB, else "— 1.2 GB". Any
/// thread.
class PVCustomizeTablesByteCountFormatter {
public:
    static constexpr std::uint64_t smallestShown = std::uint64_t{10} * 1024 * 1024;
    std::string stringForObjectValue(std::optional<std::uint64_t> bytes) const;
};

} // namespace portavo
