#pragma once

#include "copy/PVCopyEngineCopier.h"
#include "sources/PVLongTermIdentifier.h"

#include <atomic>
#include <deque>
#include <vector>

namespace portavo {

class PVCopyEngineDelegate;
class PVMigrationRequest;
class PVSystem_Daemon;
class PVUIDGIDTranslator;

enum class PVCopyEngineState : std::uint64_t {
    Idle = 0,
    Preparing = 1,
    /// Also after a run that was not stopped.
    Running = 2,
    Cancelled = 3,
    NothingToDo = 4,
};

enum class PVCopyEngineSandboxUse : std::uint64_t {
    Never = 0,
    Always = 1,
    AsMigrationEngineDecides = 2,
};

/// Runs a list of copiers one after another and tells a delegate how each fared. It skips those
/// that an interrupted migration completed, and keeps the progress, rate and time estimate of the
/// whole. It must be held by a shared pointer.
///
/// Set it up and run it on one thread, which must not be the manager's progress queue. cancel(),
/// the continue checks, the counters and the estimates may be called from any thread.
class PVCopyEngine : public std::enable_shared_from_this<PVCopyEngine> {
public:
    using Copier = std::shared_ptr<PVCopyEngineCopier>;

    /// From this computer's "/" to this computer's "/".
    PVCopyEngine();
    PVCopyEngine(const std::shared_ptr<PVSystem_Daemon>& sourceSystem,
                 const std::shared_ptr<PVSystem_Daemon>& destinationSystem);
    explicit PVCopyEngine(const std::shared_ptr<PVMigrationRequest>& migrationRequest);
    ~PVCopyEngine();

    // The two ends

    /// Looked up anew on every call; null if the system is gone.
    std::shared_ptr<PVSystem_Daemon> sourceSystem() const;
    std::shared_ptr<PVSystem_Daemon> targetSystem() const;
    /// None if the system had no path when the engine was made. Every copier then fails.
    const std::optional<Path>& sourceSystemPath() const { return m_sourceSystemPath; }
    void setSourceSystemPath(Path path) { m_sourceSystemPath = std::move(path); }
    const std::optional<Path>& destinationSystemPath() const { return m_destinationSystemPath; }
    void setDestinationSystemPath(Path path) { m_destinationSystemPath = std::move(path); }
    const std::shared_ptr<PVMigrationRequest>& migrationRequest() const {
        return m_migrationRequest;
    }

    // Setting up

    /// Held weakly. The engine stops once its delegate has gone.
    void setDelegate(const std::shared_ptr<PVCopyEngineDelegate>& delegate);
    const std::shared_ptr<PVUIDGIDTranslator>& uidGidTranslator() const {
        return m_uidGidTranslator;
    }
    void setUidGidTranslator(std::shared_ptr<PVUIDGIDTranslator> translator) {
        m_uidGidTranslator = std::move(translator);
    }
    void setEngineShouldAlwaysFastCheck(bool always) { m_engineShouldAlwaysFastCheck = always; }
    /// Whether copiers write into the staging sandbox. Until it is set, the migration engine says.
    bool useSandbox() const;
    void setUseSandbox(bool use);
    void setParentProgress(std::shared_ptr<Progress> parent) {
        m_parentProgress = std::move(parent);
    }
    /// The engine's share of its parent. Below 1 it reports no progress.
    void setParentProgressPendingUnits(double units) { m_parentProgressPendingUnits = units; }

    /// Ignored after a cancel or an empty run, until reset().
    void addCopier(Copier copier);
    template <typename Range>
    void addCopiers(const Range& copiers) {
        for (const auto& copier : copiers)
            addCopier(copier);
    }
    /// Totals in place of the copiers' own, each of which then counts for an equal part. Call it
    /// after adding them.
    void setCopySize(std::uint64_t size, std::uint64_t count);
    /// Forgets the copiers, a cancel and earlier failures.
    void reset();

    // Running

    /// Blocks until the last copier has ended. True if none has failed since the last reset().
    /// It clears an earlier cancel.
    bool run();
    bool runWithCopier(Copier copier);
    void cancel() { m_state = PVCopyEngineState::Cancelled; }

    bool shouldContinue() const;
    bool shouldContinueButMustCheckFast(bool fast) const;

    // Asking

    PVCopyEngineState state() const { return m_state; }
    bool encounteredErrors() const { return m_encounteredErrors; }
    std::vector<Copier> copiers() const { return m_copiers.get(); }
    std::size_t numberOfCopiers() const;
    /// The copiers' relative paths, in their order, without those that are absent.
    std::vector<Path> sourcePaths() const;
    std::vector<Path> targetPaths() const;
    std::uint64_t copySize() const { return m_size; }
    std::uint64_t copyCount() const { return m_count; }
    /// Of the copiers that have succeeded in this run.
    std::uint64_t completedSize() const { return m_completedSize; }
    std::uint64_t completedCount() const { return m_completedCount; }
    /// The texts of the running copier.
    const Observable<std::string>& progressString() const { return m_progressString; }
    const Observable<std::string>& errorString() const { return m_errorString; }
    /// Made anew by each run.
    std::shared_ptr<Progress> progress() const { return m_progress.get(); }
    std::string description() const;

    // Rates in bytes a second, and times in seconds

    /// The mean of the last hundred samples, of which the missing ones count at the base rate.
    double transferRate() const;
    double baseTransferRate() const;
    static double transferRateForSystem(const std::shared_ptr<PVSystem_Daemon>& system);
    void recordTransferRate(double rate);
    double estimatedTimeToComplete() const;
    double estimatedTimeRemaining() const;

    // For copiers

    void finishedFileAtPath(const Path& file) const;
    void errorForFileAtPath(const std::optional<Path>& file, bool shouldReportError) const;

private:
    /// How one run divides its progress among its copiers.
    struct ProgressPlan {
        bool parentExpectsProgress = false;
        /// Otherwise each copier is one unit.
        bool isWeightedBySize = false;
        double totalSize = 0;
        std::int64_t unitsDone = 0;

        double percentOf(const PVCopyEngineCopier& copier) const {
            return static_cast<double>(copier.copySize()) / totalSize * 100.0;
        }
    };

    bool isStopped() const { return m_state > PVCopyEngineState::Running; }
    bool delegateAllowsContinuing(bool fast) const;
    void runCopier(PVCopyEngineCopier& copier, ProgressPlan& plan);
    PVCopierResult runPhases(PVCopyEngineCopier& copier);
    void reportFailure(PVCopyEngineCopier& copier, const std::optional<Error>& error);
    void reportSuccess(PVCopyEngineCopier& copier);

    ProgressPlan planProgress(const std::vector<Copier>& copiers) const;
    void attachProgress(const ProgressPlan& plan, const std::vector<Copier>& copiers);
    void advanceProgress(ProgressPlan& plan, const PVCopyEngineCopier& copier);
    void completeProgress();
    std::vector<Observation> relayFrom(const PVCopyEngineCopier& copier);
    void copierRateChanged(double rate, std::uint64_t copierSize);
    void storeRateIfTelling(std::uint64_t bytesMeasured) const;
    void announceTimeRemaining() const;

    std::optional<PVLongTermIdentifier> m_longTermSourceSystemIdentifier;
    std::optional<PVLongTermIdentifier> m_longTermTargetSystemIdentifier;
    std::optional<Path> m_sourceSystemPath;
    std::optional<Path> m_destinationSystemPath;
    std::shared_ptr<PVMigrationRequest> m_migrationRequest;
    std::shared_ptr<PVUIDGIDTranslator> m_uidGidTranslator;
    std::weak_ptr<PVCopyEngineDelegate> m_delegate;
    bool m_hasDelegate = false;
    bool m_engineShouldAlwaysFastCheck = false;
    PVCopyEngineSandboxUse m_sandboxUse = PVCopyEngineSandboxUse::AsMigrationEngineDecides;

    Guarded<std::vector<Copier>> m_copiers;
    std::atomic<PVCopyEngineState> m_state = PVCopyEngineState::Idle;
    std::atomic<bool> m_encounteredErrors = false;
    /// The totals are the sums of the copiers' own.
    bool m_hasDiscreteSizes = true;
    std::atomic<std::uint64_t> m_size = 0;
    std::atomic<std::uint64_t> m_count = 0;
    std::atomic<std::uint64_t> m_completedSize = 0;
    std::atomic<std::uint64_t> m_completedCount = 0;

    std::shared_ptr<Progress> m_parentProgress;
    double m_parentProgressPendingUnits = 0;
    Guarded<std::shared_ptr<Progress>> m_progress;
    Observable<std::string> m_progressString;
    Observable<std::string> m_errorString;
    Guarded<std::deque<double>> m_transferRateHistory;
    std::atomic<double> m_transferRateAtStart = 0;
};

} // namespace portavo
