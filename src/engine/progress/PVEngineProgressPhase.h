#pragma once

#include "platform/base/queues/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

inline constexpr char PVEngineProgressPhaseNamePathing[] = "PVEngineProgressPhaseNamePathing";
inline constexpr char PVEngineProgressPhaseNameHomeDirectory[] =
    "PVEngineProgressPhaseNameHomeDirectory";
inline constexpr char PVEngineProgressPhaseNameFiles[] = "PVEngineProgressPhaseNameFiles";
inline constexpr char PVEngineProgressPhaseNameSystemConfig[] =
    "PVEngineProgressPhaseNameSystemConfig";
inline constexpr char PVEngineProgressPhaseNameWindowsUserComponents[] =
    "PVEngineProgressPhaseNameWindowsUserComponents";
inline constexpr char PVEngineProgressPhaseNameWindowsSystemComponents[] =
    "PVEngineProgressPhaseNameWindowsSystemComponents";
inline constexpr char PVEngineProgressPhaseNameWindowsOtherComponents[] =
    "PVEngineProgressPhaseNameWindowsOtherComponents";
inline constexpr char PVEngineProgressPhaseNameWindowsFiles[] =
    "PVEngineProgressPhaseNameWindowsFiles";
inline constexpr char PVEngineProgressPhaseNameWindowsImport[] =
    "PVEngineProgressPhaseNameWindowsImport";

enum class PVEngineProgressPhaseTimeType : std::uint64_t {
    /// Measured in items and bytes.
    Counted = 0,
    /// Measured in items, expected to last a given time, and worth 5 of the 100 percent.
    Timed = 1,
};

/// A named stretch of a migration's work, as PVEngineProgress keeps it.
struct PVEngineProgressPhase {
    std::string identifier;
    PVEngineProgressPhaseTimeType phaseTimeType = PVEngineProgressPhaseTimeType::Counted;
    std::uint64_t totalItems = 0;
    std::uint64_t totalSize = 0;
    /// Of a timed phase. It counts down while the phase is current.
    Seconds expectedTime{};
    std::optional<std::string> phaseDescription{};
    std::optional<std::string> phaseSubDescription{};

    // What was completed up to the last sample, and since.
    std::uint64_t completedItems = 0;
    std::uint64_t completedItemsSinceLastUpdate = 0;
    std::uint64_t completedSize = 0;
    std::uint64_t completedSizeSinceLastUpdate = 0;

    bool isCounted() const { return phaseTimeType == PVEngineProgressPhaseTimeType::Counted; }
    bool isTimed() const { return phaseTimeType == PVEngineProgressPhaseTimeType::Timed; }
};

} // namespace portavo
