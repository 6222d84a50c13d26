#pragma once

#include <array>
#include <cstdint>

namespace portavo {

/// The units in which a person chooses files outside the homes. The numbers are stored in
/// requests; one above OtherFiles names an empty grouping.
enum class PVPathGrouping : std::uint64_t {
    /// The groupings and the system files together. Only preliminary sizes use it.
    All = 0,
    Applications = 1,
    Settings = 2,
    Printers = 3,
    ServerData = 4,
    OtherFiles = 5,
};

inline constexpr std::array allPathGroupings{PVPathGrouping::Applications, PVPathGrouping::Settings,
                                             PVPathGrouping::Printers, PVPathGrouping::ServerData,
                                             PVPathGrouping::OtherFiles};

} // namespace portavo
