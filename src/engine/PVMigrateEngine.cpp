#include "engine/PVMigrateEngine.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressReporter.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Uuid.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

std::string_view kindOfRun(const PVMigrationRequest* request) {
    switch (request ? request->type.get() : PVRequestType::Unknown) {
    case PVRequestType::OSUpgrade:
        return "OSInstall";
    case PVRequestType::SoftwareUpdate:
        return "Software Update";
    default:
        return "MVT/ON";
    }
}

} // namespace

PVMigrateEngine::PVMigrateEngine()
    : m_tracingUUID(uuid::generate()), m_absoluteParentProgress(Progress::create()) {}

std::shared_ptr<PVMigrateEngine> PVMigrateEngine::create() {
    const std::shared_ptr<PVMigrateEngine> engine(new PVMigrateEngine);
    engine->m_delegate = PVEngineDelegateProxy::create(engine);
    engine->m_progressReporter = std::make_shared<PVEngineProgressReporter>(
        engine->m_absoluteParentProgress, engine->m_delegate);
    engine->m_progressObservation = engine->m_absoluteParentProgress->observeFraction(
        weakly(engine.get(), [self = engine.get()](double) { self->overallProgressChanged(); }));
    PVSystemScanner::sharedScanner().addScannerClient(engine);
    return engine;
}

PVMigrateEngine::~PVMigrateEngine() {
    PVSystemScanner::sharedScanner().removeScannerClient(this);
}

void PVMigrateEngine::acceptNewMigrationRequest(const std::shared_ptr<Request>& request) {
    if (!isEngineState(PVEngineState::Idle))
        return;

    m_delegate->engineSetToAnotherDral(false);
    m_error.set(std::nullopt);
    m_measures.set({});
    m_request.set(request);
    PVUsageTracing::sharedInstance().request.set(request);
    // Staged items that no restart has put in place are staged again by the run, which begins by
    // wiping them. Until it does, the request must not say that they wait for a restart: a client
    // would prepare one, and the restart would find nothing to move.
    m_stagesAgain = isTraditionalOrWindows(request->type.get()) &&
                    request->state.get() == PVRequestState::AwaitingShove;
    if (m_stagesAgain) {
        PVLogging::info("Engine: The staged items were never put in place; staging them again.");
        request->state.set(PVRequestState::Standard);
    }
    setState(request.get(), {PVEngineState::Idle}, PVEngineState::Starting);

    if (const PVRequestState found = request->state.get();
        found == PVRequestState::Unknown || found == PVRequestState::AwaitingReboot)
        request->advanceToNextState();
    const PVRequestState state = request->state.get();

    if (!isUpgradeOrSoftwareUpdate(request->type.get())) {
        if (state != PVRequestState::PostReboot)
            announceStart();
        if (state < PVRequestState::AwaitingReboot && request->didReboot())
            PVLogging::info("Detected user may have force-shutdown the machine.");
        startupNewRequest(request);
    } else if (state == PVRequestState::PostReboot) {
        startupNewRequest(request);
    } else if (state >= PVRequestState::Done) {
        m_engineQueue.async(weakly(this, [this, request] {
            if (isAt(*request, PVEngineState::Starting))
                doneWithCurrentRequest(*request);
        }));
    }
    // Any other upgrade is held until the daemon's next start marks it Post-Reboot.
}

void PVMigrateEngine::announceStart() {
    auto& accountant = PVEngineProgress::sharedEngineProgress();
    accountant.registerNewPhase({.identifier = PVEngineProgressPhaseNamePathing});
    accountant.enterPhase(PVEngineProgressPhaseNamePathing);
    m_delegate->engineProcessingText({.text = localized("MIGRATION_STARTING")});
}

void PVMigrateEngine::startupNewRequest(const std::shared_ptr<Request>& request) {
    switch (request->state.get()) {
    case PVRequestState::AwaitingReboot:
        PVLogging::info("Engine: Startup: Current request requires a reboot before continuing.");
        setState(request.get(), {PVEngineState::Starting}, PVEngineState::Done);
        break;
    case PVRequestState::Done:
        PVLogging::info(
            "Engine: Startup: Current request is done. Awaiting acknowldgement from client.");
        // No start-up looks its systems up again, but its files are in place on this computer,
        // whose history is to keep it once it is acknowledged.
        m_propertiesQueue.sync([&] {
            if (!request->targetSystem.get())
                request->targetSystem.set(getCurrentSystemFromScanner());
        });
        // The client may have acknowledged it before a suspension, or while it was read again.
        // Disposing of it waits for the manager's request queue, which runs this, so it is left to
        // the engine's queue.
        if (setState(request.get(), {PVEngineState::Starting}, PVEngineState::Done))
            m_engineQueue.async(weakly(this, [this, request] { disposeOfAcknowledged(request); }));
        break;
    case PVRequestState::PostReboot:
        PVLogging::info("Engine: Startup: Entering post-reboot phase.");
        [[fallthrough]];
    default:
        m_engineQueue.async(weakly(this, [this, request] { startUpAndRun(request); }));
    }
}

// Testing and writing in one task of the main queue is what keeps the engine's own changes from
// overwriting a stop that arrives at the same moment.
std::optional<PVEngineState> PVMigrateEngine::setState(const Request* request,
                                                       std::initializer_list<PVEngineState> from,
                                                       PVEngineState to) {
    const auto left = Queue::main().sync([&]() -> std::optional<PVEngineState> {
        const PVEngineState before = m_state;
        if (before == to || migrationRequest().get() != request ||
            std::ranges::find(from, before) == from.end())
            return std::nullopt;
        // Whoever sees the engine idle and listens from then on must not be shown the last
        // run's text or share, which a reporter still running could bring back.
        m_progressReporter->setRunning(to != PVEngineState::Idle);
        if (to == PVEngineState::Idle) {
            m_delegate->engineProcessingText({});
            m_delegate->enginePercentDone(std::nullopt);
        }
        m_state = to;
        m_wakeUp.set();
        m_stateChanged.announce(to);
        return before;
    });
    if (left)
        m_delegate->engineStateChanged(state());
    return left;
}

bool PVMigrateEngine::isAt(const Request& request, PVEngineState state) const {
    return isEngineState(state) && migrationRequest().get() == &request;
}

std::shared_ptr<PVMigrationRequest> PVMigrateEngine::migrationRequest() const {
    return m_request.get();
}

PVEngineState PVMigrateEngine::state() const {
    return m_state;
}

Observation
PVMigrateEngine::observeState(std::function<void(const PVEngineState&)> observer) const {
    return m_stateChanged.observe(std::move(observer));
}

bool PVMigrateEngine::engineShouldContinue() const {
    return !isEngineState(PVEngineState::Canceling);
}

bool PVMigrateEngine::elementsShouldContinue() const {
    const PVEngineState now = state();
    return now != PVEngineState::Suspending && now != PVEngineState::Canceling;
}

PVEngineDelegateProxy& PVMigrateEngine::delegate() const {
    return *m_delegate;
}

void PVMigrateEngine::addDelegate(std::shared_ptr<MigrationProgressEventsListener> listener) {
    m_delegate->addDelegate(std::move(listener));
}

void PVMigrateEngine::removeDelegate(
    const std::shared_ptr<MigrationProgressEventsListener>& listener) {
    m_delegate->removeDelegate(listener);
}

bool PVMigrateEngine::useSandbox() const {
    return !PVManager::isUpgradeOrSUInProgress();
}

PVMigrateEngine::Steps PVMigrateEngine::engineSteps() const {
    return m_steps.get();
}

std::shared_ptr<PVWindowsDralPathMapper> PVMigrateEngine::windowsDralPathMap() const {
    return m_windowsDralPathMap.get();
}

const std::string& PVMigrateEngine::tracingUUID() const {
    return m_tracingUUID;
}

std::string PVMigrateEngine::description() const {
    const auto request = migrationRequest();
    const auto inMiB = [](std::uint64_t bytes) { return static_cast<double>(bytes) / bytesPerMiB; };

    std::string text =
        fmt::format("=== Generated PVMigrate Engine ({}) ===\n", kindOfRun(request.get()));
    for (int position = 0; const auto& step : engineSteps()) {
        text += fmt::format("{}: {} ({:2.2f} MB)\n{}\n", ++position, step->className(),
                            inMiB(step->totalSize), step->description());
    }
    text += fmt::format("Total Size {:2.2f} MB\n\n", inMiB(m_measures.get().totalBytes));
    text += fmt::format("UID/GID translation table: {}",
                        request ? request->uidgidTranslator() : nullptr);
    return text + "\n=== End ===\n";
}

} // namespace portavo
