#include "engine/manager/PVManager.h"

#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager_State.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/backup/AutomaticBackups.h"
#include "platform/system/power/IdleSleep.h"
#include "platform/system/power/Throttling.h"
#include "platform/system/processes/Process.h"
#include "platform/system/updates/UpdateScanning.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr Seconds releaseTimeLimit = 300s;
constexpr Seconds backloreRenewalPeriod = 50s;
constexpr Seconds throttlingOverridePeriod = 20s;
constexpr Seconds suScanRenewalPeriod = 60s;
constexpr Seconds suScanSuspension = 90s;
constexpr Seconds suScanResumption = 60s;
constexpr Seconds cancelTimeLimit = 30s;

void overrideThrottlingUntil(const Event& allowed) {
    PVLogging::verbose("Disabling system throttling for Migration");
    while (!allowed.isSet()) {
        if (!Throttling::shared()->overrideFor(throttlingOverridePeriod))
            allowed.wait();
    }
    PVLogging::verbose("Restoring normal throttling operation");
}

[[noreturn]] void giveUpOnCancel() {
    PVLogging::error(
        "Cancel Watchdog: Killing daemon for not responding to user-requested cancel within 30 seconds!");
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    tracing.success = false;
    tracing.error.set(Error("PVManager", PVMigrationClientError::WatchdogTriggered));
    tracing.usageTraceMigrationFinished();
    exitProcess(0);
}

} // namespace

void PVManager::systemRetain() {
    Queue::main().async([] {
        PVManager& manager = sharedManager();
        Suppressions& state = *manager.m_suppressions;
        if (state.holdCount++ == 0) {
            PVLogging::info(
                "Migration is suspending Backlore and Lumendex indexing, preventing idle sleep");
            state.switchQueue.async([&manager] { manager.suppressSystemActivity(); });
        } else {
            // An earlier holder may have come before there was a run to open a session for.
            state.switchQueue.async([&manager] { manager.disableLumendexIndexing(); });
        }
    });
}

void PVManager::releaseSystemAssertions(bool wait) {
    const Event released;
    Queue::main().async([released] {
        PVManager& manager = sharedManager();
        Suppressions& state = *manager.m_suppressions;
        // Only the last holder's release gives the system its activity back.
        const bool lastHolder = state.holdCount == 1;
        if (state.holdCount > 0)
            --state.holdCount;
        if (!lastHolder) {
            released.set();
            return;
        }
        PVLogging::info("Migration is releasing Backlore and Lumendex indexing, idle sleep");
        state.switchQueue.async([&manager, released] {
            manager.restoreSystemActivity();
            released.set();
        });
    });

    if (wait && !Queue::main().isCurrent() && !released.waitFor(releaseTimeLimit))
        PVLogging::info("Warning: Release Assertions wait timed out.");
}

void PVManager::suppressSystemActivity() {
    // An index given up on is given up for this hold only: the daemon's next migration tries it
    // anew.
    resetLumendexIndexing();
    disableLumendexIndexing();
    disableLocalBackloreDaemon();
    disableSystemThrottling();
    disableSoftwareUpdateScanning();
    IdleSleep::shared()->disable();
}

void PVManager::restoreSystemActivity() {
    enableLumendexIndexing();
    enableLocalBackloreDaemon();
    allowSystemThrottling();
    enableSoftwareUpdateScanning();
    IdleSleep::shared()->reenable();
}

void PVManager::disableLocalBackloreDaemon() {
    Suppressions& state = *m_suppressions;
    if (isUpgradeOrSUInProgress() || state.backloreTimer)
        return;
    PVLogging::verbose("Disabling Backlore during Migration");
    state.backloreQueue.async([] { AutomaticBackups::shared()->cancelRunningBackup(); });
    state.backloreTimer = Timer::repeating(
        state.backloreQueue, backloreRenewalPeriod,
        [] { AutomaticBackups::shared()->suspendActivity(); }, 0s);
}

void PVManager::enableLocalBackloreDaemon() {
    if (!m_suppressions->backloreTimer)
        return;
    m_suppressions->backloreTimer.reset();
    PVLogging::verbose("Restoring normal Backlore operation");
}

void PVManager::disableSystemThrottling() {
    Suppressions& state = *m_suppressions;
    if (state.throttlingAllowed)
        return;
    const Event allowed = state.throttlingAllowed.emplace();

    const auto request = currentRequest();
    if (!request || request->state.get() != PVRequestState::PostReboot)
        state.throttlingQueue.async([allowed] { overrideThrottlingUntil(allowed); });
}

void PVManager::allowSystemThrottling() {
    if (const auto allowed = std::exchange(m_suppressions->throttlingAllowed, std::nullopt))
        allowed->set();
}

void PVManager::disableSoftwareUpdateScanning() {
    Suppressions& state = *m_suppressions;
    if (isUpgradeOrSUInProgress() || state.suScanTimer)
        return;
    PVLogging::verbose("Disabling SU Scanning for Migration");
    state.suScanTimer = Timer::repeating(
        state.suScanQueue, suScanRenewalPeriod,
        [] { UpdateScanning::shared()->suspendBackgroundOperations(true, suScanSuspension); }, 0s);
}

void PVManager::enableSoftwareUpdateScanning() {
    Suppressions& state = *m_suppressions;
    if (!state.suScanTimer)
        return;
    state.suScanTimer.reset();
    // On the timer's queue, so as to come after a renewal that is under way.
    state.suScanQueue.sync(
        [] { UpdateScanning::shared()->suspendBackgroundOperations(false, suScanResumption); });
    PVLogging::verbose("Restoring normal SU Scan operation");
}

void PVManager::armCancellationWatchdog() {
    const auto cancelled = currentRequest();
    if (!cancelled)
        return;
    Queue::global().after(cancelTimeLimit, [this, uuid = cancelled->uuid.get()] {
        const auto request = currentRequest();
        if (request && request->uuid.get() == uuid &&
            m_engine->isEngineState(PVEngineState::Canceling))
            giveUpOnCancel();
    });
}

void PerformFinalServerCleanup() {
    PVSystemScanner::sharedScanner().performFinalCleanup();
    PVManager::releaseSystemAssertions(true);
}

} // namespace portavo
