#pragma once

#include "platform/base/values/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

/// One sample of the progress accountant. Sizes are bytes and rates are per second. "Overall"
/// figures sum up the counted phases.
struct PVEngineProgressStatus {
    std::optional<std::string> phaseDescription;
    std::optional<std::string> phaseSubDescription;

    /// In percent. It never falls.
    std::uint64_t overallProgress = 0;
    std::uint64_t overallTotalSize = 0;
    std::uint64_t overallCompletedSize = 0;
    /// Absent, like the other optional item figures, while item counts are unreliable.
    std::optional<std::uint64_t> overallTotalItems;
    std::uint64_t overallCompletedItems = 0;
    /// Absent before the first percent.
    std::optional<Seconds> overallTimeRemaining;

    // Of the current phase.
    std::optional<std::string> currentPhase;
    std::optional<std::uint64_t> totalItems;
    std::uint64_t totalSize = 0;

    // In seconds since 1 January 2001: when the phase was entered, and the sample before this one.
    double startTime = 0;
    double lastUpdateTime = 0;

    // Present only if something was completed since the last sample.
    std::optional<double> itemRate;
    std::optional<double> smoothedItemRate;
    std::optional<double> sizeRate;
    std::optional<double> smoothedSizeRate;

    // Over all counted phases. Absent if no time has passed since the last sample.
    std::optional<std::uint64_t> completedSize;
    std::optional<std::uint64_t> completedItems;

    /// The status dictionary, with the keys below.
    Dictionary dictionary() const;
    static PVEngineProgressStatus fromDictionary(const Value& dictionary);
    Value toValue() const { return dictionary(); }
    static std::optional<PVEngineProgressStatus> fromValue(const Value& value);

    bool operator==(const PVEngineProgressStatus&) const = default;
};

inline constexpr char PVEngineProgressUpdatePhaseDescriptionKey[] =
    "PVEngineProgressUpdatePhaseDescriptionKey";
inline constexpr char PVEngineProgressUpdatePhaseSubDescriptionKey[] =
    "PVEngineProgressUpdatePhaseSubDescriptionKey";
inline constexpr char PVEngineProgressUpdateOverallProgressKey[] =
    "PVEngineProgressUpdateOverallProgressKey";
inline constexpr char PVEngineProgressUpdateOverallTotalSizeKey[] =
    "PVEngineProgressUpdateOverallTotalSizeKey";
inline constexpr char PVEngineProgressUpdateOverallCompletedSizeKey[] =
    "PVEngineProgressUpdateOverallCompletedSizeKey";
inline constexpr char PVEngineProgressUpdateOverallTotalItemsKey[] =
    "PVEngineProgressUpdateOverallTotalItemsKey";
inline constexpr char PVEngineProgressUpdateOverallCompletedItemsKey[] =
    "PVEngineProgressUpdateOverallCompletedItemsKey";
inline constexpr char PVEngineProgressUpdateOverallTimeRemainingKey[] =
    "PVEngineProgressUpdateOverallTimeRemainingKey";
inline constexpr char PVEngineProgressUpdateCurrentPhaseKey[] =
    "PVEngineProgressUpdateCurrentPhaseKey";
inline constexpr char PVEngineProgressUpdateTotalItemsKey[] = "PVEngineProgressUpdateTotalItemsKey";
inline constexpr char PVEngineProgressUpdateTotalSizeKey[] = "PVEngineProgressUpdateTotalSizeKey";
inline constexpr char PVEngineProgressUpdateStartTimeKey[] = "PVEngineProgressUpdateStartTimeKey";
inline constexpr char PVEngineProgressUpdateLastUpdateTimeKey[] =
    "PVEngineProgressUpdateLastUpdateTimeKey";
inline constexpr char PVEngineProgressUpdateItemRateKey[] = "PVEngineProgressUpdateItemRateKey";
inline constexpr char PVEngineProgressUpdateSmoothedItemRateKey[] =
    "PVEngineProgressUpdateSmoothedItemRateKey";
inline constexpr char PVEngineProgressUpdateSizeRateKey[] = "PVEngineProgressUpdateSizeRateKey";
inline constexpr char PVEngineProgressUpdateSmoothedSizeRateKey[] =
    "PVEngineProgressUpdateSmoothedSizeRateKey";
inline constexpr char PVEngineProgressUpdateCompletedSizeKey[] =
    "PVEngineProgressUpdateCompletedSizeKey";
inline constexpr char PVEngineProgressUpdateCompletedItemsKey[] =
    "PVEngineProgressUpdateCompletedItemsKey";

} // namespace portavo
