// The status texts and estimates that reach the engine, on their way to its listeners.

#include "engine/PVMigrateEngine.h"

#include "engine/PVEngineDelegateProxy.h"
#include "engine/PVMigrationEngineElement.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressReporter.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

namespace portavo {

void PVMigrateEngine::migrateProgressString(std::string_view text,
                                            const PVMigrationEngineStep& step) {
    if (text.empty())
        PVLogging::info("Ignoring empty progress string reported from {}", step.className());
    else
        m_delegate->engineProcessingText({.text = std::string(text)});
}

void PVMigrateEngine::migrateProgressKey(const std::string& key,
                                         const std::vector<std::string>& arguments,
                                         const PVMigrationEngineStep&) {
    m_delegate->engineStatus(key, arguments);
}

void PVMigrateEngine::pathingProgressFormatKey(const std::optional<std::string>& key,
                                               const std::vector<std::string>& arguments) {
    if (key)
        m_delegate->engineProcessingText({.text = localizedWithArguments(*key, arguments)});
}

void PVMigrateEngine::timeRemainingChangedForStep(const PVMigrationEngineStep&) {
    updateTimeRemaining();
}

void PVMigrateEngine::transferRateChanged(double bytesPerSecond, const PVMigrationEngineStep&) {
    m_progressReporter->updateTransferRate(bytesPerSecond);
}

void PVMigrateEngine::overallProgressChanged() {
    const auto request = migrationRequest();
    if (!request || !isUpgradeOrSoftwareUpdate(request->type.get()))
        PVLogging::verbose("Final progress updated:\n{}", m_absoluteParentProgress);
    updateTimeRemaining();
}

void PVMigrateEngine::updateTimeRemaining() {
    const Seconds raw = estimatedTimeRemaining();
    PVEngineProgress::sharedEngineProgress().latestTimeEstimateFromOldProgress(raw);
    m_progressReporter->updateTimeRemaining(raw);
}

Seconds PVMigrateEngine::estimatedTimeToComplete() const {
    Seconds total{};
    for (const auto& element : m_elements.get())
        total += element->estimatedTimeToComplete();
    return total;
}

// A caller on the progress queue must never wait for another's sum, so it gets none.
Seconds PVMigrateEngine::estimatedTimeRemaining() {
    if (m_isSummingEstimates.test_and_set())
        return 0s;
    const ScopeGuard done([this] { m_isSummingEstimates.clear(); });

    Seconds total{};
    for (const auto& element : m_elements.get())
        total += element->estimateTimeRemaining();
    return total;
}

} // namespace portavo
