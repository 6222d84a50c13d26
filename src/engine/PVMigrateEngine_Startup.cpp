// Finding a request's two systems, at its start and again after a suspension. All of that happens
// on the engine's queue: the scanner's callbacks only fill in the request and wake it.

#include "engine/PVMigrateEngine.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVQuarantineManager.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/processes/FaultPoint.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "utils/SourceProbe.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

namespace {

using Identifier = std::optional<PVLongTermIdentifier>;

/// How long a silent source is given to be declared invalid before it is probed again.
constexpr Seconds PVEngineWaitForSuspensionTimeInSeconds = 10s;
constexpr Seconds mountCheckPeriod = 1s;

bool isPostReboot(const PVMigrationRequest& request) {
    return request.state.get() == PVRequestState::PostReboot;
}

bool lacksItsDataVolume(const PVSystem_Daemon& system) {
    return system.hasPairedDataVolume() && !system.systemAndDataMounted();
}

bool isNetworkSourceOrPC(const PVSystem_Daemon& system) {
    const PVSystemType type = system.systemType();
    return type == PVSystemType::NetworkSource || type == PVSystemType::Windows;
}

bool matches(const PVSystem_Daemon& system, const Identifier& identifier) {
    return identifier && system.matchesLongTermIdentifier(*identifier);
}

PVScannerStateMask scannerStateToFind(const Identifier& identifier) {
    if (!identifier)
        return 0;
    return PVSystem_Daemon::requiredScannerState(
        PVSystem_Daemon::systemClassForLongTermIdentifier(*identifier));
}

// A system that has just become invalid may not have left the scanner's lists yet.
std::shared_ptr<PVSystem_Daemon> findValidSystem(const Identifier& identifier) {
    if (!identifier)
        return nullptr;
    auto system = PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(*identifier);
    return system && system->valid() ? system : nullptr;
}

void logWhatIsMissing(bool hasSource, bool hasTarget, bool needsSource) {
    if (!hasSource && !hasTarget)
        PVLogging::info(
            "Engine: Startup: Neither system is yet available in the scanner. Waiting…");
    else if (!hasTarget)
        PVLogging::info(
            "Engine: Startup: Target system is not yet available in the scanner. Waiting…");
    else if (!hasSource && needsSource)
        PVLogging::info(
            "Engine: Startup: Source system is not yet available in the scanner. Waiting…");
}

void adoptTarget(PVMigrationRequest& request, const std::shared_ptr<PVSystem_Daemon>& system) {
    if (lacksItsDataVolume(*system)) {
        PVLogging::info("Engine Startup: Target system has a paired data volume but it's not "
                        "unlocked/mounted. Ignoring target...");
        return;
    }
    PVLogging::info("Engine Startup: Match for target system has appeared.");
    request.targetSystem.set(system);
}

void adoptSource(PVMigrationRequest& request, const std::shared_ptr<PVSystem_Daemon>& system) {
    if (lacksItsDataVolume(*system)) {
        PVLogging::info("Engine Startup: Match for source system has a paired data volume but "
                        "it's not unlocked/mounted. Ignoring source...");
        return;
    }
    PVLogging::info("Engine Startup: Match for source system has appeared.");
    request.sourceSystem.set(system);
}

bool isMountedOrConnects(PVSystem_Daemon& source) {
    if (source.isMounted()) {
        if (!lacksItsDataVolume(source))
            return true;
        PVLogging::info("PVMigrateEngine(EnsureSourceMounted): Source is mounted but its "
                        "data/system pair not both mounted.");
        return false;
    }
    auto* computer = dynamic_cast<PVSystem_Daemon_Network*>(&source);
    if (!computer || source.systemType() != PVSystemType::NetworkSource)
        return false;
    const PVSystemState state = source.state();
    // The answer counts, since isMounted() follows only later, on the main queue.
    return (state == PVSystemState::NotMounted || state == PVSystemState::MountFailed) &&
           computer->connectSession();
}

void collectIncompatibleApps(PVMigrationRequest& request, PVSystem_Daemon& source) {
    source.prepareIncompatibleApplicationsList();
    if (const auto known = request.incompatibleApps.get(); !known || known->empty())
        request.incompatibleApps.set(source.incompatibleAppData());
}

void preparePather(const PVMigrationRequest& request) {
    PVManager& manager = PVManager::sharedManager();
    if (!manager.verifyPathSystem())
        manager.removePathSystem();
    if (!manager.pathSystem()) {
        manager.submitPathSystem(PVPaths::create(request.sourceSystem.get(),
                                                 request.targetSystem.get(), request.type.get()));
    }
}

} // namespace

void PVMigrateEngine::startUpAndRun(const std::shared_ptr<Request>& request) {
    faultPoint("engine.takenUp");
    m_enginePhase = Phase::None;
    if (awaitSystemAvailability(*request, PVEngineState::Starting)) {
        generateEngineSteps(*request);
        generateEngineElements(*request);
        PVManager::sharedManager().setupSystemDefenseForRequest();
        run(request);
    }
    m_validityObservations.clear();

    // A stop during the start-up disposes of the request without waiting for this queue, which
    // may have planned and asked for more since.
    if (migrationRequest() != request)
        forgetPlan();
}

bool PVMigrateEngine::awaitSystemAvailability(Request& request, PVEngineState waitingState) {
    if (!isAt(request, waitingState))
        return false;
    m_isAwaitingSystems = true;
    lookUpSystems(request);

    PVSystemScanner& scanner = PVSystemScanner::sharedScanner();
    bool isListening = false;
    bool isReady = false;
    while (isAt(request, waitingState)) {
        if (hasItsSystems(request)) {
            PVLogging::info("Engine: Startup: Source and Target systems are now available.");
            if (!isPostReboot(request))
                forwardAccountantsUpdates();
            isReady = isPostReboot(request) || ensureSourceIsMounted(request, waitingState);
            if (isReady)
                break;
        }
        // A new listener is told of every system, so none is missed since the look-up.
        if (!std::exchange(isListening, true))
            scanner.addNewSystemChangesListener(shared_from_this());
        waitUntil([&] { return !isAt(request, waitingState) || hasItsSystems(request); });
    }
    if (isListening)
        scanner.removeSystemChangesListener(this);
    m_isAwaitingSystems = false;
    return isReady && systemsAreAvailable(request, waitingState);
}

void PVMigrateEngine::lookUpSystems(Request& request) {
    const Identifier sourceID = request.sourceSystemLongTermIdentifier.get();
    const Identifier targetID = request.targetSystemLongTermIdentifier.get();
    PVLogging::info("Engine: Startup: Waiting for source and target systems to be available.");
    PVLogging::info("Engine: Startup: Desired Source LTID: {}", sourceID);
    PVLogging::info("Engine: Startup: Desired Target LTID: {}", targetID);
    m_requestedDaemonScannerState.set(scannerStateToFind(sourceID) | scannerStateToFind(targetID));

    if (!targetID)
        PVLogging::info("Engine: Startup: Using current system at / to standin for empty target.");
    else if (isPostReboot(request))
        PVLogging::info(
            "Engine: Startup: Using current system at / as target for post reboot phase.");
    const System target = !targetID || isPostReboot(request) ? getCurrentSystemFromScanner()
                                                             : findValidSystem(targetID);
    System source = findValidSystem(sourceID);
    logWhatIsMissing(source != nullptr, target != nullptr, !isPostReboot(request));

    if (source && lacksItsDataVolume(*source)) {
        PVLogging::info("Engine: Startup: Source system has a paired data volume, but it's not "
                        "mounted. Waiting…");
        source = nullptr;
    }
    m_propertiesQueue.sync([&] {
        request.targetSystem.set(target);
        request.sourceSystem.set(source);
    });
}

bool PVMigrateEngine::hasItsSystems(const Request& request) const {
    return m_propertiesQueue.sync([&] {
        return request.targetSystem.get() && (request.sourceSystem.get() || isPostReboot(request));
    });
}

bool PVMigrateEngine::waitUntil(const std::function<bool()>& condition,
                                std::optional<Seconds> limit) {
    const Clock::TimePoint start = Clock::now();
    while (true) {
        m_wakeUp.reset();
        if (condition())
            return true;
        if (!limit)
            m_wakeUp.wait();
        else if (!m_wakeUp.waitFor(*limit - Clock::since(start)))
            return false;
    }
}

bool PVMigrateEngine::ensureSourceIsMounted(Request& request, PVEngineState waitingState) {
    const System source = request.sourceSystem.get();
    if (source) {
        const Observation wakeUp =
            source->observeProperties([event = m_wakeUp](const std::string&) { event.set(); });
        const auto isStillTheSource = [&] {
            return source->valid() && request.sourceSystem.get() == source;
        };
        const auto hasSettled = [&] {
            return source->isMounted() || !source->isMounting() || !isStillTheSource() ||
                   !isAt(request, waitingState);
        };
        // Not every kind of system announces the end of its mounting.
        while (!waitUntil(hasSettled, mountCheckPeriod)) {
        }
        if (isAt(request, waitingState) && isStillTheSource() && isMountedOrConnects(*source))
            return true;
    }

    PVLogging::info("Engine: Startup: Source system is not be mounted when we entered [... "
                    "systemsAreAvailable].");
    m_propertiesQueue.sync([&] {
        PVLogging::info("Engine Startup: Assigning the migration request's source system to nil "
                        "since its not mounted.");
        // One that came back meanwhile is another, and is kept.
        if (request.sourceSystem.get() == source)
            request.sourceSystem.set(nullptr);
    });
    return false;
}

bool PVMigrateEngine::systemsAreAvailable(Request& request, PVEngineState waitingState) {
    const System source = request.sourceSystem.get();
    const System target = request.targetSystem.get();
    suspendWhenInvalid(source, request);
    suspendWhenInvalid(target, request);
    if (!isAt(request, waitingState))
        return false;

    if (const auto root = target ? target->path() : std::nullopt;
        root && request.state.get() == PVRequestState::Standard)
        PVQuarantineManager::sharedManager().moveAsideExistingQuarantineAtRoot(*root);

    // This can take minutes.
    if (source)
        collectIncompatibleApps(request, *source);
    if (!isAt(request, waitingState))
        return false;

    // Steps that have begun to copy go on with the classification that they planned by.
    if (request.type.get() == PVRequestType::Windows)
        prepareWindowsAnalyzer(request);
    else if (m_enginePhase != Phase::Process)
        preparePather(request);

    if (source && isNetworkSourceOrPC(*source))
        relayProgressTo(*source);
    if (request.state.get() < PVRequestState::AwaitingShove)
        PVLogging::info("Starting Migration With Request : {}", request);
    return true;
}

void PVMigrateEngine::suspendWhenInvalid(const System& system, Request& request) {
    if (!system || m_validityObservations.contains(system))
        return;
    // The system is alive while it calls its observer.
    auto observer = [this, &system = *system, owner = request.weak_from_this()] {
        if (system.valid() || owner.lock() != migrationRequest())
            return;
        PVLogging::info("Engine Pause: System \"{}\" has become invalid!",
                        system.primaryIdentifier());
        suspend();
    };
    m_validityObservations.emplace(system,
                                   system->observeProperty("valid", weakly(this, observer)));
}

void PVMigrateEngine::relayProgressTo(const PVSystem_Daemon& source) {
    const auto* computer = dynamic_cast<const PVSystem_Daemon_Network*>(&source);
    auto listener = computer ? computer->statusDelegate() : nullptr;
    if (listener && m_sourceListeners.insert(listener).second)
        addDelegate(std::move(listener));
}

void PVMigrateEngine::forwardAccountantsUpdates() {
    PVEngineProgress::sharedEngineProgress().registerUpdateBlock(
        weakly(this, [this](const PVEngineProgressStatus& status) {
            m_delegate->engineProgressUpdate(status);
        }));
}

void PVMigrateEngine::resumeAfterSuspension(Request& request) {
    if (!awaitSystemAvailability(request, PVEngineState::Suspending))
        return;
    if (m_enginePhase == Phase::Prepare) {
        for (const PVUserEntry& entry : request.userEntries()) {
            if (const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject))
                user->clearHomeDirectoryCaches();
        }
    }
    // A step that was cancelled only after its restart would end early and count as finished.
    waitUntil([this] { return m_interruptionsUnderWay == 0; });
    setState(&request, {PVEngineState::Suspending}, PVEngineState::Running);
}

PVMigrateEngine::Interruption PVMigrateEngine::waitIfSuspended() {
    const auto request = migrationRequest();
    if (!request)
        return {};

    // One that went while the engine was still suspended for another has had no effect yet.
    for (const System& system : {request->sourceSystem.get(), request->targetSystem.get()}) {
        if (system && !system->valid() && isEngineState(PVEngineState::Running))
            suspend();
    }

    Interruption interruption;
    if (!PVManager::isUpgradeOrSUInProgress() && !isPostReboot(*request)) {
        const auto hasLeftRunning = [this] { return !isEngineState(PVEngineState::Running); };
        while (!hasLeftRunning() && !engineSourceSystemAvailable()) {
            interruption.sourceDisappeared = true;
            waitUntil(hasLeftRunning, PVEngineWaitForSuspensionTimeInSeconds);
        }
    }
    if (isEngineState(PVEngineState::Suspending)) {
        interruption = {.suspended = true, .sourceDisappeared = true};
        resumeAfterSuspension(*request);
    }
    // After a stop nothing is to be repeated, least of all against a source that stays away.
    return engineShouldContinue() ? interruption : Interruption{};
}

bool PVMigrateEngine::engineSourceSystemAvailable() const {
    const auto request = migrationRequest();
    const System source = request ? request->sourceSystem.get() : nullptr;
    if (source && isNetworkSourceOrPC(*source))
        return true;

    const auto access = source ? source->fileSystem() : nullptr;
    const auto root = access ? access->userContentRoot() : std::nullopt;
    if (!root) {
        PVLogging::error("engineSourceSystemAvailable: Unable to determine the source system URL.");
        return false;
    }
    if (!diskAnswersBelow(*root))
        return false;

    auto* backup = dynamic_cast<PVSystem_Daemon_BackloreBased*>(source.get());
    if (backup && backup->hasDisconnected()) {
        PVLogging::error("engineSourceSystemAvailable: BackloreBased source has disconnected.");
        return false;
    }
    return true;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateEngine::getCurrentSystemFromScanner() const {
    return PVSystemScanner::sharedScanner().currentSystem();
}

const Observable<PVScannerStateMask>& PVMigrateEngine::requestedDaemonScannerState() const {
    return m_requestedDaemonScannerState;
}

void PVMigrateEngine::systemScannerAddedSystem(const System& system) {
    const auto request = migrationRequest();
    if (!request || !system->valid())
        return;

    Identifier targetID = request->targetSystemLongTermIdentifier.get();
    if (const System current = targetID ? nullptr : getCurrentSystemFromScanner())
        targetID = current->longTermIdentifier();

    m_propertiesQueue.sync([&] {
        if (!request->targetSystem.get() && matches(*system, targetID))
            adoptTarget(*request, system);
        if (!request->sourceSystem.get() &&
            matches(*system, request->sourceSystemLongTermIdentifier.get()))
            adoptSource(*request, system);
    });
    if (!hasItsSystems(*request))
        return;

    if (const System source = request->sourceSystem.get();
        source && source->filesystemType() == PVFileSystemType::XVFS &&
        source->hasPairedDataVolume()) {
        PVLogging::info("Engine Startup: XVFS Data and System Mounted: {:d}",
                        source->systemAndDataMounted());
    }
    m_wakeUp.set();
}

void PVMigrateEngine::systemScannerRemovedSystem(const System& system) {
    const auto request = migrationRequest();
    if (!request)
        return;
    m_propertiesQueue.sync([&] {
        if (const System target = request->targetSystem.get();
            target && matches(*system, target->longTermIdentifier())) {
            PVLogging::info("Engine Startup: Match for target system has disappeared.");
            request->targetSystem.set(nullptr);
        }
        // Also while the target is known: a source kept after it went, before it had mounted,
        // would stand in for its return, which would then never be taken up. A run keeps its
        // source, to be suspended when it turns invalid.
        if (m_isAwaitingSystems && request->sourceSystem.get() == system) {
            PVLogging::info("Engine Startup: Match for source system has disappeared.");
            request->sourceSystem.set(nullptr);
        }
    });
    m_wakeUp.set();
}

void PVMigrateEngine::systemScannerSystemChanged(const std::string& keyPath, const System& system) {
    const auto request = migrationRequest();
    if (!request || keyPath != "systemAndDataMounted")
        return;
    const bool isMounted =
        system->hasPairedDataVolume() ? system->systemAndDataMounted() : system->isMounted();
    if (isMounted && (!request->sourceSystem.get() || !request->targetSystem.get()))
        systemScannerAddedSystem(system);
}

} // namespace portavo
