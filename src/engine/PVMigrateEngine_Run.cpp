// A run's three stages in outline, and the second of them: the elements, one after another.

#include "engine/PVMigrateEngine.h"

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrationEngineElement.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressReporter.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "platform/files/Files.h"
#include "platform/system/power/Power.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

constexpr Seconds batteryLogPeriod = 600s;

const Queue& progressQueue() {
    return PVManager::sharedManager().progressQueue();
}

void setPhaseDetails(std::string details) {
    PVUsageTracing::sharedInstance().currentPhaseDetails.set(std::move(details));
}

/// False on a computer that has no battery.
bool logBatteryState() {
    const auto power = Power::shared();
    const std::optional<int> charge = power->batteryCharge();
    if (charge) {
        PVLogging::info("Battery at {}%, running on {}", *charge,
                        power->isRunningOnACPower() ? "AC power" : "battery");
    }
    return charge.has_value();
}

Timer startBatteryLog() {
    if (!logBatteryState())
        return {};
    return Timer::repeating(Queue::global(), batteryLogPeriod, logBatteryState);
}

/// Takes back, on the disk, all that the request claims of a sandbox that is about to be wiped.
void retractClaimsOnSandbox(PVMigrationRequest& request) {
    if (request.state.get() == PVRequestState::AwaitingShove)
        request.state.set(PVRequestState::Standard);

    constexpr std::string_view settingsStep = "PVMigrateSystemInfo";
    if (Dictionary record = request.progressForStep(settingsStep);
        record.erase("transferredSystemPreferences") > 0)
        request.setProgress(std::move(record), settingsStep);

    PVManager::sharedManager().waitForRequestQueue();
}

std::optional<Path> targetRootOf(const PVMigrationRequest& request) {
    const auto target = request.targetSystem.get();
    return target ? target->path() : std::nullopt;
}

} // namespace

void PVMigrateEngine::run(const std::shared_ptr<Request>& request) {
    if (!isAt(*request, PVEngineState::Starting))
        return;
    PVMigrationReport::sharedReport().setMigrationRequest(request);

    if (request->type.get() == PVRequestType::Windows) {
        PVEngineProgress::sharedEngineProgress().setItemCountIsUnreliable(true);
    } else {
        try {
            predetermineTranslatedUIDs(*request);
        } catch (const std::exception& exception) {
            PVLogging::error("Error determining preliminary UIDs!, {}", exception.what());
        }
    }

    if (!setState(request.get(), {PVEngineState::Starting}, PVEngineState::Running))
        return;
    runEngine(request);
    m_validityObservations.clear();
    settleStateAfterRun(*request);
}

void PVMigrateEngine::runEngine(const std::shared_ptr<Request>& request) {
    m_progressReporter->setReportTimeRemaining(false);
    setupUsageTracing(request);
    forwardAccountantsUpdates();
    progressQueue().sync([&] { m_absoluteParentProgress->setTotalUnitCount(totalUnits); });
    PVManager::systemRetain();
    const Timer batteryLog = startBatteryLog();

    setPhaseDetails("Pre-processing");
    bool succeeded = prepareUntilUninterrupted(*request);
    setCompletedUnits(prepareUnits);

    m_progressReporter->setReportTimeRemaining(true);
    setPhaseDetails("Processing");
    if (succeeded) {
        succeeded = engineShouldContinue() && process(*request);
        if (!succeeded)
            PVLogging::error("Migrate engine failed during processing.");
    }
    setCompletedUnits(prepareUnits + processUnits);

    if (!succeeded)
        stop();
    finally(request);
}

bool PVMigrateEngine::prepareUntilUninterrupted(Request& request) {
    while (true) {
        const bool wasStopped = !engineShouldContinue();
        if (wasStopped)
            PVLogging::info("Migrate engine was stopped before pre-processing.");

        // A suspension may bring another pather.
        const auto pather = PVManager::sharedManager().pathSystem();
        if (pather)
            pather->addProgressInfoDelegate(shared_from_this());
        const bool prepared = prepare(request);
        if (pather)
            pather->removeProgressInfoDelegate(this);

        const Interruption interruption = waitIfSuspended();
        if (!interruption) {
            if (!prepared)
                PVLogging::error("Migrate engine was stopped because pre-processing failed.");
            return prepared && !wasStopped;
        }
        PVLogging::warning("Engine {} during preprocess. Restarting Preprocess...",
                           interruption.suspended ? "was suspended" : "source disappeared");
    }
}

bool PVMigrateEngine::process(Request& request) {
    if (const System source = request.sourceSystem.get())
        Queue::global().async([source] { source->hasBeenFinalizedAsMigrationSource(); });
    if (request.state.get() != PVRequestState::PostReboot && useSandbox() &&
        !prepareSandbox(request))
        return false;
    m_enginePhase = Phase::Process;

    const auto progress = Progress::create(100);
    progressQueue().sync([&] {
        m_absoluteParentProgress->removeChildren();
        m_absoluteParentProgress->addChild(progress, processUnits);
    });

    std::int64_t finishedUnits = 0;
    for (int number = 0; const auto& element : m_elements.get()) {
        if (!engineShouldContinue())
            return false;
        element->parentProgress.set(progress);
        runElement(*element, ++number);
        finishedUnits += static_cast<std::int64_t>(element->progressPercentage * 100);
        if (finishedUnits != 0)
            progressQueue().sync([&] { progress->setCompletedUnitCount(finishedUnits); });
    }
    progressQueue().sync([&] { progress->setCompletedUnitCount(progress->totalUnitCount()); });
    return syncCopiedData(request);
}

bool PVMigrateEngine::prepareSandbox(Request& request) {
    retractClaimsOnSandbox(request);
    m_pathsInSandbox.set({});

    const std::optional<Path> root = targetRootOf(request);
    if (root && PVSandboxTools::prepareSandboxForSystem(*root))
        return true;
    PVLogging::error("Unable to prepare sandbox for system {}", root);
    m_error.set(genericFailure());
    return false;
}

void PVMigrateEngine::runElement(PVMigrationEngineElement& element, int number) {
    const std::string_view name = element.className();
    PVLogging::info("Starting running of element {}: {}", number, name);
    setPhaseDetails(fmt::format("Element: {}", name));

    for (bool resume = false;;) {
        const Result<void> result = resume ? element.resume() : element.run();
        const Interruption interruption = waitIfSuspended();
        if (!result)
            PVLogging::error("Migration element {} failed: {}", name, result.error());

        if (!interruption) {
            if (result)
                m_measures.with([&](Measures& m) { m.finishedBytes += element.completedSize(); });
            else
                m_error.set(result.error());
            return;
        }

        resume = element.elementSupportsResuming();
        PVLogging::warning("The {} while running element {}: {}. {}",
                           interruption.suspended ? "source was suspended" : "source disappeared",
                           number, name,
                           resume ? "The element supports resuming. Resuming element..."
                                  : "Restarting element...");
        m_error.set(std::nullopt);
    }
}

// The request is about to record that everything was copied.
bool PVMigrateEngine::syncCopiedData(const Request& request) {
    const std::optional<Path> root = targetRootOf(request);
    if (!root)
        return true;
    const Path sandbox = *root / PVSandboxTools::sandboxPath();
    const Result<void> synced = files::syncFileSystem(files::exists(sandbox) ? sandbox : *root);
    if (!synced) {
        PVLogging::error("Unable to write the copied files to the disk: {}", synced.error());
        m_error.set(genericFailure(synced.error()));
    }
    return synced.has_value();
}

void PVMigrateEngine::setCompletedUnits(std::int64_t count) {
    progressQueue().sync([&] { m_absoluteParentProgress->setCompletedUnitCount(count); });
}

void PVMigrateEngine::settleStateAfterRun(const Request& request) {
    // The request stays in flight, and the manager's next scan takes it up again.
    if (setState(&request, {PVEngineState::Suspending}, PVEngineState::Idle))
        return;

    if (!engineShouldContinue()) {
        doneWithCurrentRequest(request);
    } else if (request.state.get() != PVRequestState::Done) {
        // The engine stays Running until the restart that the request waits for.
    } else if (isUpgradeOrSoftwareUpdate(request.type.get())) {
        PVLogging::info("Engine: Upgrade complete, entering idle state.");
        doneWithCurrentRequest(request);
    } else {
        PVLogging::info("Engine: Migration complete, awaiting acknowldgement from client.");
        if (setState(&request, {PVEngineState::Running, PVEngineState::Suspending},
                     PVEngineState::Done))
            disposeOfAcknowledged(migrationRequest());
    }
}

} // namespace portavo
