// A run's figures: kept in the request across the restart, and handed to the analytics.

#include "engine/PVMigrateEngine.h"

#include "accounts/PVUser.h"
#include "engine/PVEnumNameTransformers.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVNNetworkSession.h"
#include "paths/PVPaths.h"
#include "platform/base/queues/Progress.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "utils/PVAnalyticsEventKeys.h"
#include "utils/PVAnalyticsManager.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

/// Null unless there are figures to read, since asking for them would start a classification.
std::shared_ptr<PVPaths> finishedPather() {
    auto pather = PVManager::sharedManager().pathSystem();
    return pather && pather->isFilesystemClassified() ? pather : nullptr;
}

std::shared_ptr<PVSystem_Daemon_Network> networkSourceOf(const PVMigrationRequest& request) {
    return std::dynamic_pointer_cast<PVSystem_Daemon_Network>(request.sourceSystem.get());
}

Value figure(const Value& number) {
    return number.isNone() ? "0" : PVAnalyticsManager::formatNumberForPrivacy(number);
}

Value figure(std::optional<Seconds> duration) {
    return figure(duration ? Value(duration->count()) : Value());
}

std::string firstMessageText(const std::vector<Error>& messages) {
    if (messages.empty())
        return "No error";
    return PVClientErrorTransformer::name(messages.front()) +
           PVUsageTracing::suffixForUnderlyingError(messages.front());
}

void traceTransferRate(PVUsageTracing& tracing) {
    if (const double seconds = tracing.totalMigrationTime; seconds > 0)
        tracing.transferRate = static_cast<double>(tracing.quantityOfData) / seconds;
}

} // namespace

void PVMigrateEngine::setupUsageTracing(const std::shared_ptr<Request>& request) {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    tracing.request.set(request);
    const auto isPerson = [](const PVUserEntry& entry) { return entry.oldShortName != "root"; };
    // Set either way, since the record outlives the run and an earlier run may have had many.
    tracing.migratedMultipleUsers = std::ranges::count_if(request->userEntries(), isPerson) >= 2;
}

void PVMigrateEngine::processAnalyticsData(Request& request) const {
    if (request.nextState() == PVRequestState::AwaitingShove)
        saveFinalMigrationDetailsToTheRequestBeforeWeReboot(request);
    else
        reportAnalyticsForMigrationDone(request);
    PVLogging::info("{}", request.descriptionPostMigration());
}

// They reach the file with the request's advance, which follows.
void PVMigrateEngine::saveFinalMigrationDetailsToTheRequestBeforeWeReboot(Request& request) const {
    const auto pather = finishedPather();
    if (const auto known = request.pathingInfo.get(); !known || !known->duration) {
        request.pathingInfo.set(
            PVMigrationInfo{.duration = pather ? pather->classificationElapsedTime() : 0s});
    }

    if (const Measures measures = m_measures.get(); measures.finishedBytes != 0) {
        const Seconds duration = measures.elapsed();
        const std::uint64_t size = measures.finishedBytes / bytesPerMiB;
        const double rate = duration > 0s ? static_cast<double>(size) / duration.count() : 0;
        request.overallMigrationInfo.set(
            PVMigrationInfo{.duration = duration, .size = size, .rate = rate});
    }

    if (request.copiesApplicationSettings()) {
        request.applicationsInfo.set(PVMigrationInfo{
            .size = pather ? pather->totalSizeOfPathsIn(PVPathCategory::Applications) : 0});
    }
}

void PVMigrateEngine::reportAnalyticsForMigrationDone(const Request& request) {
    const System source = request.sourceSystem.get();
    const auto overall = request.overallMigrationInfo.get().value_or(PVMigrationInfo{});
    const auto pathing = request.pathingInfo.get().value_or(PVMigrationInfo{});
    const auto applications = request.applicationsInfo.get().value_or(PVMigrationInfo{});
    const std::optional<std::string> modelID = source ? source->modelID() : std::nullopt;

    PVAnalyticsManager::sharedManager()->traceMigrationResults({
        {PVAnalyticsEventPayloadKeyFinalResult,
         request.hasFatalError.get() ? "Failure" : "Success"},
        {PVAnalyticsEventPayloadKeyError, firstMessageText(request.messages())},
        {PVAnalyticsEventPayloadKeySourceOSType,
         PVRequestTypeTransformer::name(request.type.get())},
        {PVAnalyticsEventPayloadKeySourceType,
         source ? source->getTypeDescription() : "Unknown Type"},
        {PVAnalyticsEventPayloadKeySourceVersion,
         source ? source->getVersionDescription() : "Unknown Version"},
        {PVAnalyticsEventPayloadKeySourceModelID, modelID.value_or("Unknown ModelID")},
        {PVAnalyticsEventPayloadKeySourceConnectionMedium,
         source ? source->getTransferMediumDescription() : "Unknown Medium"},
        {PVAnalyticsEventPayloadKeyOriginatingApplication,
         PVRequestOriginatingApplicationTransformer::name(request.originatingApplication.get())},
        {PVAnalyticsEventPayloadKeyRequestState,
         fmt::format("{} - {}", PVRequestStateTransformer::name(request.state.get()),
                     PVRequestStateTransformer::name(request.nextState()))},
        {PVAnalyticsEventPayloadKeyTotalDataSize, figure(overall.size)},
        {PVAnalyticsEventPayloadKeyTotalDuration, figure(overall.duration)},
        {PVAnalyticsEventPayloadKeyAverageTransferRate, figure(overall.rate)},
        {PVAnalyticsEventPayloadKeyPathingDuration, figure(pathing.duration)},
        {PVAnalyticsEventPayloadKeyApplicationsTotalSize, figure(applications.size)},
        {PVAnalyticsEventPayloadKeyEnginePhase, "Unknown"},
        {PVAnalyticsEventPayloadKeyHomeDirectoriesCopyDuration, "Unknown"},
        {PVAnalyticsEventPayloadKeyApplicationsCopyDuration, "Unknown"},
    });
}

void PVMigrateEngine::usageTraceStateCompletion(const Request& request) const {
    gatherCompletionUsageTracerData(request);
    PVUsageTracing::sharedInstance().usageTraceMigrationFinished();
}

void PVMigrateEngine::gatherCompletionUsageTracerData(const Request& request) const {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    const Measures measures = m_measures.get();
    tracing.quantityOfData = measures.finishedBytes / bytesPerMiB;
    tracing.expectedQuantityOfData = measures.totalBytes / bytesPerMiB;
    tracing.expectedTotalMigrationTime =
        PVEngineProgress::sharedEngineProgress().retrieveEstimatedOverallTimeRemaining().count();
    traceTransferRate(tracing);

    if (request.type.get() != PVRequestType::Windows &&
        request.state.get() != PVRequestState::PostReboot) {
        const auto pather = finishedPather();
        tracing.totalPathingTime = pather ? pather->classificationElapsedTime().count() : 0;
        tracing.numberOfFilesPathed = pather ? pather->totalCountOfAllPaths() : 0;
    }
    tracing.totalTimeMigrationDelayedByPathing = measures.timeDelayedByPathing.count();
    tracing.engineWaitedOnPather = measures.engineWaitingForPathing;

    tracing.success = !request.hasFatalError.get();
    std::optional<Error> error = m_error.get();
    if (!error)
        error = firstWithCode(request.messages(), PVMigrationClientError::GeneralWarning);
    if (error)
        tracing.error.set(error);

    const auto computer = networkSourceOf(request);
    if (const auto session = computer ? computer->session() : nullptr) {
        tracing.numberOfNetworkConfigurationChanges =
            session->numberOfNetworkConfigurationChanges();
        tracing.numberOfNetworkChanges = session->numberOfNetworkChanges();
        tracing.numberOfDisconnects = session->numberOfDisconnects();
    }
}

void PVMigrateEngine::usageTraceCancellation(const std::shared_ptr<Request>& request) {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    const Measures measures = m_measures.get();
    tracing.request.set(request);
    tracing.fractionCompleted = m_absoluteParentProgress->fractionCompleted();
    tracing.estimatedTimeRemaining = estimatedTimeRemaining().count();
    tracing.totalMigrationTime = measures.elapsed().count();
    tracing.quantityOfData = measures.finishedBytes / bytesPerMiB;
    traceTransferRate(tracing);

    const Seconds delay = measures.pathingStartTime ? Clock::since(*measures.pathingStartTime)
                                                    : measures.timeDelayedByPathing;
    tracing.totalTimeMigrationDelayedByPathing = delay.count();

    const auto computer = networkSourceOf(*request);
    tracing.systemConnected = !computer || computer->connected();
    tracing.usageTraceMigrationCancelled();
}

} // namespace portavo
