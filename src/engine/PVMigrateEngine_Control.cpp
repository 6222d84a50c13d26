// Stopping, suspending and finishing with a request, and the record of what has been copied.

#include "engine/PVMigrateEngine.h"

#include "engine/PVMigrationEngineStep.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/processes/FaultPoint.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

void PVMigrateEngine::stop() {
    PVLogging::info("Migrate engine: Stopping");
    stopOrSuspend(PVEngineState::Canceling);
}

void PVMigrateEngine::suspend() {
    PVLogging::info("Migrate engine: Suspending");
    stopOrSuspend(PVEngineState::Suspending);
}

void PVMigrateEngine::stopOrSuspend(PVEngineState target) {
    using enum PVEngineState;
    const auto request = migrationRequest();
    const PVEngineState now = state();
    if (!request || now == target || now == Idle || now == Canceling)
        return;

    if (target == Canceling) {
        request->cancel();
        if (!isOutOfSpace()) {
            PVManager::sharedManager().armCancellationWatchdog();
            if (const System source = request->sourceSystem.get())
                source->cancelDataTransfers();
            usageTraceCancellation(request);
        }
    }

    ++m_interruptionsUnderWay;
    const auto before = setState(request.get(), {Starting, Suspending, Running, Done}, target);
    if (before)
        stopAllSteps(*request);
    --m_interruptionsUnderWay;
    m_wakeUp.set();

    // There is no run yet that would notice. The start-up gives up by itself, but maybe only
    // after minutes.
    if (before == Starting)
        disposeOf(request);
}

void PVMigrateEngine::stopAllSteps(const Request& request) {
    // A quick run may have ended already, and the steps be those of the next request.
    const Steps steps = engineSteps();
    if (migrationRequest().get() != &request)
        return;
    for (const auto& step : steps)
        step->cancel();
}

void PVMigrateEngine::acknowledgeCompletedRequest() {
    const auto request = migrationRequest();
    if (!request || request->state.get() != PVRequestState::Done)
        return;
    // The completion is told before the run has settled, and a client may answer it at once. The
    // request that it answers may have been handed back meanwhile, or read again.
    const std::optional<std::string> uuid = request->uuid.get();
    m_acknowledgedRequestUUID.with([&](auto& acknowledged) {
        if (const auto current = migrationRequest(); current && current->uuid.get() == uuid)
            acknowledged = uuid.value_or("");
    });
    if (isEngineState(PVEngineState::Done))
        disposeOfAcknowledged(migrationRequest());
}

void PVMigrateEngine::disposeOfAcknowledged(const std::shared_ptr<Request>& request) {
    // Whichever of the acknowledgement and the engine's settling comes second disposes.
    if (!request || request->state.get() != PVRequestState::Done)
        return;
    const bool isAcknowledged = m_acknowledgedRequestUUID.with([&](auto& acknowledged) {
        if (migrationRequest() != request || acknowledged != request->uuid.get().value_or(""))
            return false;
        acknowledged.reset();
        return true;
    });
    if (!isAcknowledged)
        return;
    PVLogging::info("Engine: Client acknowledged request completion, disposing.");
    disposeOf(request);
}

void PVMigrateEngine::returnToIdleForTesting() {
    using enum PVEngineState;
    if (isEngineState(Idle)) {
        // Copies made outside a run record what they completed all the same.
        forgetPlan();
        return;
    }
    if (!isEngineState(Done))
        stop();
    // A run ends on the engine's queue, and a stopped one finishes with its request there.
    m_engineQueue.sync([] {});
    if (const auto request = migrationRequest())
        doneWithCurrentRequest(*request);
}

// The main queue must not wait for the request queue, which waits for it in turn.
void PVMigrateEngine::disposeOf(const std::shared_ptr<Request>& request) {
    if (MainQueue::isMainThread())
        Queue::global().async(weakly(this, [this, request] { doneWithCurrentRequest(*request); }));
    else
        doneWithCurrentRequest(*request);
}

void PVMigrateEngine::doneWithCurrentRequest(const Request& request) {
    using enum PVEngineState;
    // The second of two acknowledgements must not dispose of the next request's file.
    const std::lock_guard lock(m_disposalMutex);
    if (migrationRequest().get() != &request)
        return;

    PVManager::sharedManager().doneWithCurrentRequest();
    m_request.set(nullptr);
    m_acknowledgedRequestUUID.set(std::nullopt);
    PVUsageTracing::sharedInstance().request.set(nullptr);
    forgetPlan();
    setState(nullptr, {Starting, Suspending, Running, Canceling, Done}, Idle);
}

void PVMigrateEngine::forgetPlan() {
    m_elements.set({});
    m_steps.set({});
    m_pathsInSandbox.set({});
    m_windowsDralPathMap.set(nullptr);
    m_requestedDaemonScannerState.set(0);
}

void PVMigrateEngine::copyCompletedForPath(const Path& path) {
    if (path.empty())
        return;
    if (useSandbox())
        m_pathsInSandbox.with([&](auto& paths) { paths.add(path); });
    else if (const auto request = migrationRequest())
        request->copyCompletedForPath(path);
    countedFaultPoint("engine.copyCompleted");
}

bool PVMigrateEngine::copyWasCompletedForPath(const Path& path) const {
    if (useSandbox() &&
        m_pathsInSandbox.with([&](const auto& paths) { return paths.covers(path); }))
        return true;
    const auto request = migrationRequest();
    return request && request->copyWasCompletedForPath(path);
}

void PVMigrateEngine::completedFilesWereShoved() {
    const std::set<Path> paths = m_pathsInSandbox.exchange({}).paths();
    if (const auto request = migrationRequest())
        request->copyCompletedForPaths({paths.begin(), paths.end()});
}

} // namespace portavo
