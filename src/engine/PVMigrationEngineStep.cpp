#include "engine/PVMigrationEngineStep.h"

#include "engine/PVMigrateEngine.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr PVStepPhase allPhases[] = {PVStepPhase::PreProcess, PVStepPhase::Process,
                                     PVStepPhase::PreShove, PVStepPhase::PostProcess};

} // namespace

PVMigrationEngineStep::PVMigrationEngineStep(std::weak_ptr<PVMigrateEngine> engine)
    : m_engine(std::move(engine)) {}

PVMigrationEngineStep::~PVMigrationEngineStep() = default;

std::shared_ptr<PVMigrationRequest> PVMigrationEngineStep::migrationRequest() const {
    const auto owner = engine();
    return owner ? owner->migrationRequest() : nullptr;
}

std::string PVMigrationEngineStep::stringForPhase(PVStepPhase phase) {
    switch (phase) {
    case PVStepPhase::PreProcess:
        return "Pre-Process";
    case PVStepPhase::Process:
        return "Process";
    case PVStepPhase::PreShove:
        return "Pre-Shove";
    case PVStepPhase::PostProcess:
        return "Post-Process";
    case PVStepPhase::Unknown:
        break;
    }
    return "Unknown";
}

std::weak_ordering PVMigrationEngineStep::compare(const PVMigrationEngineStep& other) const {
    const auto& order = PVMigrateEngine::sortOrder();
    return std::ranges::find(order, className()) <=> std::ranges::find(order, other.className());
}

// Time and progress

Seconds PVMigrationEngineStep::estimatedTimeRemainingForPhase(PVStepPhase phase) const {
    return estimatedTimeToCompletePhase(phase);
}

Seconds PVMigrationEngineStep::estimatedTimeToComplete() const {
    Seconds total{};
    for (PVStepPhase phase : allPhases)
        total += estimatedTimeToCompletePhase(phase);
    return total;
}

Seconds PVMigrationEngineStep::estimatedTimeRemainingAfterPhase(PVStepPhase) const {
    const PVStepPhase completed = lastCompletedPhase;
    if (completed == PVStepPhase::Unknown)
        return estimatedTimeToComplete();
    Seconds remaining{};
    for (PVStepPhase phase : allPhases) {
        if (phase > completed)
            remaining += estimatedTimeRemainingForPhase(phase);
    }
    return remaining;
}

Seconds PVMigrationEngineStep::estimateTimeRemaining() const {
    return estimatedTimeRemainingAfterPhase(lastCompletedPhase);
}

double PVMigrationEngineStep::progressPercentageForPhase(PVStepPhase phase) const {
    return m_progressPercentages.with([&](const auto& shares) {
        auto found = shares.find(phase);
        return found == shares.end() ? -1.0 : found->second;
    });
}

void PVMigrationEngineStep::setProgressPercentage(double share, PVStepPhase phase) {
    if (phase == PVStepPhase::Unknown)
        throw Exception("Invalid Phase", "Unable to set progress percentage for unknown phase.");
    m_progressPercentages.with([&](auto& shares) { shares[phase] = share; });
}

// Failures

Error PVMigrationEngineStep::errorWithMessage(std::string message, PVMigrationClientError code,
                                              std::optional<Error> underlyingError) {
    Error error(fmt::format("{}Error", className()), code, std::move(message));
    if (underlyingError)
        error = error.causedBy(*underlyingError);
    addWarning(error);
    return error;
}

Error PVMigrationEngineStep::warningWithMessage(std::string message,
                                                std::optional<Error> underlyingError) {
    return errorWithMessage(std::move(message), PVMigrationClientError::GeneralWarning,
                            std::move(underlyingError));
}

Error PVMigrationEngineStep::fatalErrorWithMessage(std::string message,
                                                   std::optional<Error> underlyingError) {
    return errorWithMessage(std::move(message), PVMigrationClientError::FatalError,
                            std::move(underlyingError));
}

void PVMigrationEngineStep::addWarning(Error error) {
    m_warnings.with([&](auto& warnings) { warnings.push_back(std::move(error)); });
}

void PVMigrationEngineStep::copyFailedToCopyFile(const Path& file, bool shouldReportError) {
    if (shouldReportError) {
        addWarning(Error(fmt::format("{}FileError", className()),
                         PVMigrationClientError::FileCopyWarning,
                         localized("FILES_MIGRATE_FAILED_GENERIC", file)));
    }
    PVLogging::error("Unable to copy path: {}", file);
}

// The resume record

Value PVMigrationEngineStep::progressForKey(std::string_view key) const {
    const auto request = migrationRequest();
    if (!request)
        return {};
    const Dictionary record = request->progressForStep(className());
    return lookUp(record, key);
}

void PVMigrationEngineStep::setProgress(Value value, std::string_view key) {
    if (const auto request = migrationRequest()) {
        request->updateProgress(className(),
                                [&](Dictionary& record) { put(record, key, std::move(value)); });
    }
}

Dictionary PVMigrationEngineStep::progressDictionaryForKey(std::string_view key) const {
    return progressForKey(key).dictionary();
}

Array PVMigrationEngineStep::progressArrayForKey(std::string_view key) const {
    return progressForKey(key).array();
}

void PVMigrationEngineStep::addProgress(Value value, std::string_view key) {
    if (const auto request = migrationRequest()) {
        request->updateProgress(className(), [&](Dictionary& record) {
            Array values = lookUp(record, key).array();
            values.push_back(std::move(value));
            put(record, key, std::move(values));
        });
    }
}

bool PVMigrationEngineStep::hasProgressForKey(std::string_view key) const {
    return progressForKey(key).isTrue();
}

void PVMigrationEngineStep::progressCompletedForKey(std::string_view key) {
    setProgress(true, key);
}

void PVMigrationEngineStep::taskMadeForKey(std::string_view key) {
    if (taskMayBeRecorded(key))
        progressCompletedForKey(key);
}

bool PVMigrationEngineStep::taskMadeForKey(std::string_view key, const std::string& item) {
    if (!taskMayBeRecorded(fmt::format("{} of {}", key, item)))
        return false;
    addProgress(Value(item), key);
    return true;
}

bool PVMigrationEngineStep::taskMayBeRecorded(std::string_view task) const {
    const auto owner = engine();
    if (!owner || !owner->elementsShouldContinue())
        return false;
    if (!owner->engineSourceSystemAvailable()) {
        PVLogging::info("The source went away during {}; it is made again once the source is back",
                        task);
        return false;
    }
    return true;
}

} // namespace portavo
