#include "service/protocol/PVEngineProgressStatus.h"

namespace portavo {

Dictionary PVEngineProgressStatus::dictionary() const {
    Dictionary status;
    put(status, PVEngineProgressUpdatePhaseDescriptionKey, phaseDescription);
    put(status, PVEngineProgressUpdatePhaseSubDescriptionKey, phaseSubDescription);
    put(status, PVEngineProgressUpdateOverallProgressKey, overallProgress);
    put(status, PVEngineProgressUpdateOverallTotalSizeKey, overallTotalSize);
    put(status, PVEngineProgressUpdateOverallCompletedSizeKey, overallCompletedSize);
    put(status, PVEngineProgressUpdateOverallTotalItemsKey, overallTotalItems);
    put(status, PVEngineProgressUpdateOverallCompletedItemsKey, overallCompletedItems);
    put(status, PVEngineProgressUpdateCurrentPhaseKey, currentPhase);
    put(status, PVEngineProgressUpdateTotalItemsKey, totalItems);
    put(status, PVEngineProgressUpdateTotalSizeKey, totalSize);
    put(status, PVEngineProgressUpdateStartTimeKey, startTime);
    put(status, PVEngineProgressUpdateLastUpdateTimeKey, lastUpdateTime);
    put(status, PVEngineProgressUpdateItemRateKey, itemRate);
    put(status, PVEngineProgressUpdateSmoothedItemRateKey, smoothedItemRate);
    put(status, PVEngineProgressUpdateSizeRateKey, sizeRate);
    put(status, PVEngineProgressUpdateSmoothedSizeRateKey, smoothedSizeRate);
    put(status, PVEngineProgressUpdateCompletedSizeKey, completedSize);
    put(status, PVEngineProgressUpdateCompletedItemsKey, completedItems);
    if (overallTimeRemaining)
        put(status, PVEngineProgressUpdateOverallTimeRemainingKey, overallTimeRemaining->count());
    return status;
}

PVEngineProgressStatus PVEngineProgressStatus::fromDictionary(const Value& dictionary) {
    PVEngineProgressStatus status;
    status.phaseDescription = dictionary[PVEngineProgressUpdatePhaseDescriptionKey].asString();
    status.phaseSubDescription =
        dictionary[PVEngineProgressUpdatePhaseSubDescriptionKey].asString();
    status.overallProgress =
        dictionary[PVEngineProgressUpdateOverallProgressKey].asUnsigned().value_or(0);
    status.overallTotalSize =
        dictionary[PVEngineProgressUpdateOverallTotalSizeKey].asUnsigned().value_or(0);
    status.overallCompletedSize =
        dictionary[PVEngineProgressUpdateOverallCompletedSizeKey].asUnsigned().value_or(0);
    status.overallTotalItems = dictionary[PVEngineProgressUpdateOverallTotalItemsKey].asUnsigned();
    status.overallCompletedItems =
        dictionary[PVEngineProgressUpdateOverallCompletedItemsKey].asUnsigned().value_or(0);
    status.currentPhase = dictionary[PVEngineProgressUpdateCurrentPhaseKey].asString();
    status.totalItems = dictionary[PVEngineProgressUpdateTotalItemsKey].asUnsigned();
    status.totalSize = dictionary[PVEngineProgressUpdateTotalSizeKey].asUnsigned().value_or(0);
    status.startTime = dictionary[PVEngineProgressUpdateStartTimeKey].asReal().value_or(0);
    status.lastUpdateTime =
        dictionary[PVEngineProgressUpdateLastUpdateTimeKey].asReal().value_or(0);
    status.itemRate = dictionary[PVEngineProgressUpdateItemRateKey].asReal();
    status.smoothedItemRate = dictionary[PVEngineProgressUpdateSmoothedItemRateKey].asReal();
    status.sizeRate = dictionary[PVEngineProgressUpdateSizeRateKey].asReal();
    status.smoothedSizeRate = dictionary[PVEngineProgressUpdateSmoothedSizeRateKey].asReal();
    status.completedSize = dictionary[PVEngineProgressUpdateCompletedSizeKey].asUnsigned();
    status.completedItems = dictionary[PVEngineProgressUpdateCompletedItemsKey].asUnsigned();
    if (auto seconds = dictionary[PVEngineProgressUpdateOverallTimeRemainingKey].asReal())
        status.overallTimeRemaining = Seconds(*seconds);
    return status;
}

std::optional<PVEngineProgressStatus> PVEngineProgressStatus::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    return fromDictionary(value);
}

} // namespace portavo
