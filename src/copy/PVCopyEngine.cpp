/*
 * Runs a list of copiers one after another and tells a delegate how each went. run() prepares the
 * progress and hands the copiers to runCopier(), which takes them through the phases of
 * runPhases() and then reports success or failure. A failed copier makes the whole run answer
 * false but does not end it; a cancel does. m_state carries a cancel to the checks between phases
 * and copiers, and the delegate is asked at the same points.
 */
#include "copy/PVCopyEngine.h"

#include "copy/PVCopyEngineDelegate.h"
#include "copy/PVCopyEngineUtilities.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Progress.h"
#include "platform/base/queues/Weakly.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {
namespace {

std::optional<PVLongTermIdentifier> identifierOf(const std::shared_ptr<PVSystem_Daemon>& system) {
    return system ? std::optional(system->longTermIdentifier()) : std::nullopt;
}

std::shared_ptr<PVSystem_Daemon> findSystem(const std::optional<PVLongTermIdentifier>& identifier) {
    return identifier ? PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(*identifier)
                      : nullptr;
}

std::optional<Path> userContentRootOf(const std::shared_ptr<PVSystem_Daemon>& system) {
    const auto fileSystem = system ? system->fileSystem() : nullptr;
    return fileSystem ? fileSystem->userContentRoot() : std::nullopt;
}

// Copiers without a path are left out, so the result can be shorter than the list and its indexes
// need not match. The const reference suits getters that return a value too, as the temporary then
// lives to the end of the if statement.
template <typename Getter>
std::vector<Path> pathsOf(const std::vector<PVCopyEngine::Copier>& copiers, Getter getter) {
    std::vector<Path> paths;
    for (const auto& copier : copiers) {
        if (const std::optional<Path>& path = std::invoke(getter, *copier))
            paths.push_back(*path);
    }
    return paths;
}

} // namespace

// Source and target are both the current system. The target identifier is copied from the source
// member, so the source must be declared before it in the class.
PVCopyEngine::PVCopyEngine()
    : m_longTermSourceSystemIdentifier(identifierOf(PVSystem_Daemon::currentSystem())),
      m_longTermTargetSystemIdentifier(m_longTermSourceSystemIdentifier),
      m_sourceSystemPath("/"),
      m_destinationSystemPath("/") {}

// The two paths come from different places: the source uses the root of its user content, the
// destination the path of the system itself. A null system leaves its identifier and path empty.
PVCopyEngine::PVCopyEngine(const std::shared_ptr<PVSystem_Daemon>& sourceSystem,
                           const std::shared_ptr<PVSystem_Daemon>& destinationSystem)
    : m_longTermSourceSystemIdentifier(identifierOf(sourceSystem)),
      m_longTermTargetSystemIdentifier(identifierOf(destinationSystem)),
      m_sourceSystemPath(userContentRootOf(sourceSystem)),
      m_destinationSystemPath(destinationSystem ? destinationSystem->path() : std::nullopt) {}

PVCopyEngine::PVCopyEngine(const std::shared_ptr<PVMigrationRequest>& migrationRequest)
    : PVCopyEngine(migrationRequest->sourceSystem.get(), migrationRequest->targetSystem.get()) {
    // A delegating constructor cannot initialise members as well, so the request is stored here.
    // It must not be null, as its systems were already read above.
    m_migrationRequest = migrationRequest;
}

PVCopyEngine::~PVCopyEngine() = default;

// The engine keeps an identifier, not the system, and asks the scanner at each call. The answer is
// null without an identifier or when the scanner finds no match.
std::shared_ptr<PVSystem_Daemon> PVCopyEngine::sourceSystem() const {
    return findSystem(m_longTermSourceSystemIdentifier);
}

std::shared_ptr<PVSystem_Daemon> PVCopyEngine::targetSystem() const {
    return findSystem(m_longTermTargetSystemIdentifier);
}

void PVCopyEngine::setDelegate(const std::shared_ptr<PVCopyEngineDelegate>& delegate) {
    m_delegate = delegate;
    // The weak pointer alone cannot tell a delegate that has died from one that was not set;
    // delegateAllowsContinuing() treats the two differently.
    m_hasDelegate = delegate != nullptr;
}

bool PVCopyEngine::useSandbox() const {
    if (m_sandboxUse == PVCopyEngineSandboxUse::AsMigrationEngineDecides)
        return PVManager::sharedManager().engine()->useSandbox();
    return m_sandboxUse == PVCopyEngineSandboxUse::Always;
}

void PVCopyEngine::setUseSandbox(bool use) {
    m_sandboxUse = use ? PVCopyEngineSandboxUse::Always : PVCopyEngineSandboxUse::Never;
}

void PVCopyEngine::addCopier(Copier copier) {
    if (isStopped())
        return;
    // shared_from_this() needs an engine owned by a shared pointer and throws otherwise. The sizes
    // are read before the copier is moved into the list, which leaves this pointer empty.
    copier->setEngine(shared_from_this());
    m_size += copier->copySize();
    m_count += copier->copyFileCount();
    m_copiers.with([&](auto& copiers) { copiers.push_back(std::move(copier)); });
}

void PVCopyEngine::setCopySize(std::uint64_t size, std::uint64_t count) {
    // From here on the totals are not the sum of the copiers' sizes, so reportSuccess() shares
    // them out evenly.
    m_hasDiscreteSizes = false;
    m_size = size;
    m_count = count;
}

void PVCopyEngine::reset() {
    m_copiers.set({});
    m_state = PVCopyEngineState::Idle;
    m_size = 0;
    m_count = 0;
    m_encounteredErrors = false;
}

bool PVCopyEngine::runWithCopier(Copier copier) {
    // Drops earlier copiers and sets the state to Idle before addCopier() asks isStopped(), which
    // would turn the new copier away.
    reset();
    addCopier(std::move(copier));
    return run();
}

bool PVCopyEngine::run() {
    // The loop works on its own copy of the list, so a copier added during the run is not started
    // by it.
    const std::vector<Copier> copiers = m_copiers.get();
    if (copiers.empty()) {
        m_state = PVCopyEngineState::NothingToDo;
        return true;
    }

    m_progress.set(Progress::create());
    Observation fraction =
        progress()->observeFraction(weakly(this, [this](double) { announceTimeRemaining(); }));
    m_state = PVCopyEngineState::Preparing;
    m_transferRateAtStart = transferRateForSystem(sourceSystem());
    m_completedSize = 0;
    m_completedCount = 0;

    ProgressPlan plan = planProgress(copiers);
    if (plan.parentExpectsProgress)
        attachProgress(plan, copiers);
    // A cancel that came while the run was being prepared still counts.
    auto preparing = PVCopyEngineState::Preparing;
    // The exchange takes place only if the state is still Preparing; a plain assignment would
    // write Running over Cancelled.
    m_state.compare_exchange_strong(preparing, PVCopyEngineState::Running);

    for (const Copier& copier : copiers) {
        if (copier->copySize() != 0)
            PVLogging::verbose("Starting running of copier of size: {}", copier->copySize());
        else
            PVLogging::verbose("Starting running of copier #{}", plan.unitsDone + 1);

        // A refusal by the delegate becomes a cancel, so the copiers that remain are not tried and
        // the run answers false.
        if (!delegateAllowsContinuing(false))
            cancel();
        if (isStopped())
            break;

        if (copier->wasCompletedEarlier()) {
            PVLogging::verbose("(RESUME) Skipping Copy from {} to {}", copier->sourcePath(),
                               copier->destinationPathConsideringSandbox());
            continue;
        }
        runCopier(*copier, plan);
    }

    // Ended before completeProgress(), so that filling up the progress does not announce a time
    // remaining once more.
    fraction.end();
    if (plan.parentExpectsProgress)
        completeProgress();
    storeRateIfTelling(m_size);
    if (auto delegate = m_delegate.lock())
        delegate->transferRateChanged(0.0);
    // A run that was stopped before its copiers were all tried did not copy everything.
    return !m_encounteredErrors && m_state != PVCopyEngineState::Cancelled;
}

void PVCopyEngine::runCopier(PVCopyEngineCopier& copier, ProgressPlan& plan) {
    // The vector is not read again, but it has to be named: an unnamed result would be destroyed
    // at once, and the relays with it.
    const std::vector<Observation> relays = relayFrom(copier);
    if (plan.parentExpectsProgress && plan.isWeightedBySize) {
        copier.setParentProgress(progress());
        copier.setParentProgressPendingUnits(plan.percentOf(copier));
    }
    if (auto delegate = m_delegate.lock())
        delegate->copierStarted(copier);

    const PVCopierResult result = runPhases(copier);
    // A copier that passed its phases still counts as failed if the run was cancelled or the
    // delegate now refuses. There is no error to report in that case.
    const bool failed = !result || !shouldContinue();
    if (failed)
        reportFailure(copier, result ? std::nullopt : result.error());
    else
        reportSuccess(copier);
    copier.finallyWithErrorOccured(failed);

    if (plan.parentExpectsProgress)
        advanceProgress(plan, copier);
    if (failed || isStopped())
        m_encounteredErrors = true;
}

PVCopierResult PVCopyEngine::runPhases(PVCopyEngineCopier& copier) {
    struct Phase {
        std::string_view name;
        PVCopierResult (PVCopyEngineCopier::*run)();
    };
    static constexpr Phase phases[] = {
        {"pre-processing", &PVCopyEngineCopier::preProcessReturningError},
        {"processing", &PVCopyEngineCopier::processReturningError},
        {"post-processing", &PVCopyEngineCopier::postProcessReturningError},
    };

    for (const Phase& phase : phases) {
        // The question comes before each phase. If the answer turns to no after pre-processing,
        // processing is not called, the log names it as the failed phase, and the result is a
        // failure with an empty error.
        PVCopierResult result =
            shouldContinue() ? (copier.*phase.run)() : PVCopierResult(std::unexpect);
        if (!result) {
            PVLogging::error("Copier {} failed during {}.", copier, phase.name);
            return result;
        }
    }
    return {};
}

void PVCopyEngine::reportFailure(PVCopyEngineCopier& copier, const std::optional<Error>& error) {
    const auto delegate = m_delegate.lock();
    // A delegate that answers copierFailed() gets that call, and the file is then passed on with
    // false, as the error is already reported. For other delegates the file comes with true.
    const bool isAnswered = delegate && delegate->answersCopierFailed();
    if (isAnswered)
        delegate->copierFailed(copier, error);
    errorForFileAtPath(copier.relativeSourcePath(), !isAnswered);
}

void PVCopyEngine::reportSuccess(PVCopyEngineCopier& copier) {
    if (m_hasDiscreteSizes) {
        m_completedSize += copier.copySize();
        m_completedCount += copier.copyFileCount();
    } else {
        // With a total of 1000 bytes and 4 copiers, each success adds 250. The division is in
        // whole numbers, so 3 copiers add 333 each. The list is not empty here, as run() returns
        // early for an empty one.
        m_completedSize += m_size / numberOfCopiers();
        m_completedCount += m_count / numberOfCopiers();
    }
    if (auto delegate = m_delegate.lock())
        delegate->copierSuceeded(copier);
}

bool PVCopyEngine::shouldContinue() const {
    return shouldContinueButMustCheckFast(m_engineShouldAlwaysFastCheck);
}

bool PVCopyEngine::shouldContinueButMustCheckFast(bool fast) const {
    // The state is tested first, so a cancelled run does not ask the delegate again.
    return m_state != PVCopyEngineState::Cancelled && delegateAllowsContinuing(fast);
}

// Without a delegate the run may go on; one that was set and has since been destroyed counts as a
// refusal.
bool PVCopyEngine::delegateAllowsContinuing(bool fast) const {
    if (!m_hasDelegate)
        return true;
    const auto delegate = m_delegate.lock();
    return delegate && delegate->copyEngineShouldContinueByFastChecking(fast);
}

std::size_t PVCopyEngine::numberOfCopiers() const {
    return m_copiers.with([](const auto& copiers) { return copiers.size(); });
}

std::vector<Path> PVCopyEngine::sourcePaths() const {
    return pathsOf(copiers(), &PVCopyEngineCopier::relativeSourcePath);
}

std::vector<Path> PVCopyEngine::targetPaths() const {
    return pathsOf(copiers(), &PVCopyEngineCopier::relativeDestinationPath);
}

std::string PVCopyEngine::description() const {
    const std::vector<Copier> copiers = m_copiers.get();
    std::string text = fmt::format("Engine with {} copier(s):\n", copiers.size());
    for (const Copier& copier : copiers)
        text += fmt::format("\t{}\n", copier);
    return copiers.empty() ? text + "\tNo Copiers." : text;
}

void PVCopyEngine::finishedFileAtPath(const Path& file) const {
    PVManager::sharedManager().indexFileAtPath(file);
}

void PVCopyEngine::errorForFileAtPath(const std::optional<Path>& file,
                                      bool shouldReportError) const {
    // A copier without a path, or a file whose name is on the ignore list, does not reach the
    // delegate.
    if (!file || PVCopyEngineUtilities::shouldIgnoreErrorFile(file->name()))
        return;
    if (auto delegate = m_delegate.lock())
        delegate->copyFailedToCopyFile(*file, shouldReportError);
}

} // namespace portavo
