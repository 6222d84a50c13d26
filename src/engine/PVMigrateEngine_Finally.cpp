// The last stage, which every run goes through however it went: its outcome is recorded and told.

#include "engine/PVMigrateEngine.h"

#include "copy/PVQuarantineManager.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressReporter.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVHaulwaySSL.h"
#include "platform/base/queues/Weakly.h"
#include "platform/files/Files.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

/// The time that the listeners get to pass the outcome on to the source.
constexpr Seconds severingDelay = 5s;

bool filesAreInPlace(const PVMigrationRequest& request) {
    const PVRequestState state = request.state.get();
    return state == PVRequestState::PostReboot ||
           (state == PVRequestState::Standard && !request.requiresReboot());
}

void presentRelocatedItems(const PVMigrationRequest& request) {
    const auto target = request.targetSystem.get();
    const auto root = target ? target->path() : std::nullopt;
    if (!root)
        return;

    PVQuarantineManager& quarantine = PVQuarantineManager::sharedManager();
    quarantine.clearSecurityFromQuarantineAtRoot(*root);
    // These fail, as they should, for the folders that nothing was relocated into.
    const Path folder = *root / PVQuarantineBasePath;
    for (const Path& place : {folder, folder / "Security", folder / "Configuration"})
        std::ignore = files::write(place / ".localized", "");
    quarantine.generateSummaryDocument(folder, request.messages());
}

void logOutcome(const std::vector<Error>& messages) {
    if (messages.empty()) {
        PVLogging::info(" ** Migration completed successfully **");
        return;
    }
    PVLogging::error(" ** Migration is reporting {} errors and warnings : {}.", messages.size(),
                     Value::arrayOf(messages));
}

} // namespace

void PVMigrateEngine::finally(const std::shared_ptr<Request>& request) {
    PVMigrationReport& report = PVMigrationReport::sharedReport();
    if (filesAreInPlace(*request))
        presentRelocatedItems(*request);
    const auto cleanup = std::make_shared<PVMigrationActivity>("Migrate Engine Cleanup");

    // A run that has staged its files keeps the system quiet until the restart.
    if (request->state.get() >= PVRequestState::AwaitingShove &&
        !isEngineState(PVEngineState::Suspending) && !isOutOfSpace())
        PVManager::releaseSystemAssertions(true);

    const Seconds elapsed = m_measures.get().elapsed();
    const auto oneMinuteMark = m_progressReporter->oneMinuteRemainingTime();
    const Seconds sinceOneMinuteRemaining =
        oneMinuteMark ? Clock::since(*oneMinuteMark) : Seconds(PVUsageTracing::notMeasured);
    logTimes(elapsed, sinceOneMinuteRemaining);

    processErrors(*request);
    if (!PVManager::isUpgradeOrSUInProgress() && !isOutOfSpace())
        processAnalyticsData(*request);
    PVUsageTracing::sharedInstance().totalMigrationTime = elapsed.count();
    PVUsageTracing::sharedInstance().timeSinceOneMinuteRemaining = sinceOneMinuteRemaining.count();
    if (!isOutOfSpace())
        usageTraceStateCompletion(*request);

    if (const System source = request->sourceSystem.get())
        source->resumeDataTransfers();
    std::ignore = report.saveProgressReport();

    advanceAndAnnounce(*request);
    if (!isOutOfSpace())
        severSourceSoon(request);

    cleanup->finish();
    report.addActivity(cleanup);
    PVLogging::info("{}", report);
}

void PVMigrateEngine::logTimes(Seconds elapsed, Seconds sinceOneMinuteRemaining) const {
    const Measures measures = m_measures.get();
    const double finished = static_cast<double>(measures.finishedBytes) / bytesPerMiB;
    const double total = static_cast<double>(measures.totalBytes) / bytesPerMiB;
    const Seconds estimate =
        PVEngineProgress::sharedEngineProgress().retrieveEstimatedOverallTimeRemaining();

    PVLogging::info("Migration took {:f} seconds long (original estimation: {:f} seconds).",
                    elapsed.count(), estimate.count());
    PVLogging::info("Migration copied {:2.2f} MB of {:2.2f} MB at a rate of {:2.2f} MB/s overall",
                    finished, total, elapsed > 0s ? finished / elapsed.count() : 0);
    PVLogging::info("Time since reporting one minute remaining: {:f}",
                    sinceOneMinuteRemaining.count());
}

void PVMigrateEngine::processErrors(Request& request) {
    aggregateEngineErrorsAndWarnings(request);

    const std::optional<Error> error = m_error.get();
    if (error && hasCode(*error, PVMigrationClientError::ShoveFailed))
        request.addMessage(messageForFailedShove(*error));

    if (!engineShouldContinue() && !isOutOfSpace())
        m_error.set(userCanceledError());
    else if (!error)
        m_error.set(firstWithCode(request.messages(), PVMigrationClientError::FatalError));
}

void PVMigrateEngine::advanceAndAnnounce(Request& request) {
    PVManager& manager = PVManager::sharedManager();
    const PVRequestState completedState = request.state.get();
    if (engineShouldContinue())
        request.advanceToNextState();
    // On hearing of the completion the assistant may restart the computer.
    manager.waitForRequestQueue();

    setCompletedUnits(totalUnits);
    m_delegate->migrationRequestCompletedState(completedState, request.state.get(),
                                               manager.filteredErrorsAndWarningsFromRequest());
    logOutcome(request.messages());
}

void PVMigrateEngine::severSourceSoon(const std::shared_ptr<Request>& request) {
    auto sever = [this, request, source = request->sourceSystem.get()] {
        const PVRequestState state = request->state.get();
        const auto next = migrationRequest();
        const bool isInUseAgain = next && next != request && next->sourceSystem.get() == source;
        if (state <= PVRequestState::Standard || isInUseAgain)
            return;

        PVLogging::info("Severing ties with the Source.");
        if (!source)
            return;
        source->unmount();
        if (source->isNetworkSystem() &&
            (state == PVRequestState::Done || state == PVRequestState::Canceled))
            PVHaulwaySSL::deleteKeychain();
    };
    Queue::global().after(severingDelay, weakly(this, std::move(sever)));
}

} // namespace portavo
