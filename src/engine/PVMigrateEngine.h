#pragma once

#include "engine/PVMigrationEngineProtocol.h"
#include "engine/elements/PVShoveElementDelegate.h"
#include "engine/request/PVCompletedPaths.h"
#include "paths/PVPathsListeners.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/files/Path.h"
#include "service/protocol/PVEngineState.h"
#include "sources/scanner/PVSystemScannerChangesProtocol.h"
#include "sources/scanner/PVSystemScannerDaemonClient.h"
#include "utils/PVSizeAndCount.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace portavo {

class MigrationProgressEventsListener;
class Exception;
class Progress;
class PVEngineDelegateProxy;
class PVEngineProgressReporter;
class PVMigrationEngineElement;
class PVMigrationRequest;
class PVSystem_Daemon;
class PVWindowsDralPathMapper;
enum class PVStepKind;

inline constexpr std::string_view PVMigrateEngineErrorDomain = "PVMigrateEngineErrorDomain";

/// The daemon's one migration engine, owned by the manager. It takes a request, waits for its
/// systems, plans its steps and runs them on a serial queue of its own.
///
/// Every public operation may be called from any thread. A change of state waits for the main
/// queue, so that must keep running and must never wait for a thread that changes the state.
class PVMigrateEngine final : public PVMigrationEngineProtocol,
                              public PVSystemScannerDaemonClient,
                              public PVSystemScannerChangesProtocol,
                              public PVPathsProgressInfoDelegateProtocol,
                              public PVShoveElementDelegate,
                              public std::enable_shared_from_this<PVMigrateEngine> {
public:
    using Steps = std::vector<std::shared_ptr<PVMigrationEngineStep>>;

    /// What held the run up while waitIfSuspended() waited.
    struct Interruption {
        bool suspended = false;
        bool sourceDisappeared = false;

        explicit operator bool() const { return suspended || sourceDisappeared; }
    };

    static std::shared_ptr<PVMigrateEngine> create();
    ~PVMigrateEngine() override;

    // Requests

    /// Ignored unless the engine is idle.
    void acceptNewMigrationRequest(const std::shared_ptr<PVMigrationRequest>& request);
    /// Null once the engine is done with it.
    std::shared_ptr<PVMigrationRequest> migrationRequest() const;
    /// Cancels the request.
    void stop();
    /// Pauses the run until its systems are back.
    void suspend();
    /// Hands a request that is done back to the manager; otherwise does nothing. One that comes
    /// after the request's completion was told but before the run has settled takes effect once
    /// the engine is done, and holds too for the request read again after a suspension.
    void acknowledgeCompletedRequest();
    /// For tests, which run one migration after another in one process: leaves the engine idle,
    /// as a restart of the daemon would. A run under way is stopped and waited for, and a request
    /// that is done, or that waits for a restart, is finished with as an acknowledged one is. What
    /// copies recorded as completed is forgotten.
    void returnToIdleForTesting();

    // State. Reading it is cheap enough to do for every file.

    PVEngineState state() const;
    bool isEngineState(PVEngineState other) const { return state() == other; }
    /// The observer is called on the main queue, after each change.
    Observation observeState(std::function<void(const PVEngineState&)> observer) const;
    /// False once a stop was requested.
    bool engineShouldContinue() const;
    /// False while stopping or suspending. Steps and copy loops poll it.
    bool elementsShouldContinue() const;

    // Listeners

    /// The fan-out, through which anyone may send an event to all listeners.
    PVEngineDelegateProxy& delegate() const;
    void addDelegate(std::shared_ptr<MigrationProgressEventsListener> listener);
    void removeDelegate(const std::shared_ptr<MigrationProgressEventsListener>& listener);

    // For steps, elements and copiers

    /// Whether copies go to the staging sandbox instead of their final places.
    bool useSandbox() const;
    /// Paths are relative to the source's root. A folder stands for everything below it, with or
    /// without its trailing "/".
    void copyCompletedForPath(const Path& path);
    bool copyWasCompletedForPath(const Path& path) const;

    /// Whether the source still answers. It reads from the source's disk, past the caches.
    bool engineSourceSystemAvailable() const;
    /// On the engine's queue: returns once the source answers and the engine is not suspended,
    /// or once it was stopped.
    Interruption waitIfSuspended();

    Steps engineSteps() const;
    template <typename Step>
    std::shared_ptr<Step> findStepOfClass() const {
        for (const auto& step : engineSteps()) {
            if (auto found = std::dynamic_pointer_cast<Step>(step))
                return found;
        }
        return nullptr;
    }
    /// The class names of the steps that have a fixed place, in run order.
    static const std::vector<std::string>& sortOrder();
    /// What the steps of the current request would copy.
    PVSizeAndCount finalSizeAndCountForMigrationRequest();

    std::shared_ptr<PVSystem_Daemon> getCurrentSystemFromScanner() const;
    /// Null unless the request is a Windows request.
    std::shared_ptr<PVWindowsDralPathMapper> windowsDralPathMap() const;
    const std::string& tracingUUID() const;

    void migrateProgressString(std::string_view text, const PVMigrationEngineStep& step) override;
    void migrateProgressKey(const std::string& key, const std::vector<std::string>& arguments,
                            const PVMigrationEngineStep& step) override;
    void timeRemainingChangedForStep(const PVMigrationEngineStep& step) override;
    void transferRateChanged(double bytesPerSecond, const PVMigrationEngineStep& step) override;

    // Errors. Making one records nothing.

    static Error errorWithMessage(std::string message, std::optional<Error> underlyingError = {});
    static Error stepError(const PVMigrationEngineStep& step, const Exception& exception,
                           std::string_view phase);
    static Error userCanceledError();
    static Error notEnoughFreeSpaceOnTargetError();
    static Error fdeNeedsToBeReeanbled();

    std::string description() const;

    // Called by the scanner, the pather and the shove element

    const Observable<PVScannerStateMask>& requestedDaemonScannerState() const override;
    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Daemon>& system) override;
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Daemon>& system) override;
    void systemScannerSystemChanged(const std::string& keyPath,
                                    const std::shared_ptr<PVSystem_Daemon>& system) override;
    void pathingProgressFormatKey(const std::optional<std::string>& key,
                                  const std::vector<std::string>& arguments) override;
    void shoveFailed() override {}
    void shoveCompletedSuccessfully() override { completedFilesWereShoved(); }

private:
    using Request = PVMigrationRequest;
    using System = std::shared_ptr<PVSystem_Daemon>;
    using Elements = std::vector<std::shared_ptr<PVMigrationEngineElement>>;

    /// How far the run has come.
    enum class Phase { None, Prepare, Process };

    /// What a run has measured of itself. A cancellation reads it from another thread.
    struct Measures {
        std::uint64_t totalBytes = 0;
        /// What the steps will free on the target.
        std::uint64_t deletedBytes = 0;
        std::uint64_t finishedBytes = 0;
        std::optional<Clock::TimePoint> startTime;
        /// The source was not yet classified when the run was prepared.
        bool engineWaitingForPathing = false;
        /// Set while the run waits for that.
        std::optional<Clock::TimePoint> pathingStartTime;
        Seconds timeDelayedByPathing{};

        Seconds elapsed() const { return startTime ? Clock::since(*startTime) : 0s; }
    };

    static constexpr std::uint64_t bytesPerMiB = 1 << 20;
    // The run's progress. What these two leave of the total is filled at its very end.
    static constexpr std::int64_t totalUnits = 100;
    static constexpr std::int64_t prepareUnits = 5;
    static constexpr std::int64_t processUnits = 90;

    PVMigrateEngine();

    /// Changes the state only if the engine still holds that request and is in one of the states
    /// given, and then answers the state that it left.
    std::optional<PVEngineState>
    setState(const Request* request, std::initializer_list<PVEngineState> from, PVEngineState to);
    bool isAt(const Request& request, PVEngineState state) const;
    void startupNewRequest(const std::shared_ptr<Request>& request);
    void announceStart();

    // PVMigrateEngine_Startup.cpp. `waitingState` is Starting, or Suspending for a resumption;
    // once the engine has left it, the wait is no longer wanted.
    void startUpAndRun(const std::shared_ptr<Request>& request);
    bool awaitSystemAvailability(Request& request, PVEngineState waitingState);
    void lookUpSystems(Request& request);
    bool hasItsSystems(const Request& request) const;
    bool waitUntil(const std::function<bool()>& condition, std::optional<Seconds> limit = {});
    bool ensureSourceIsMounted(Request& request, PVEngineState waitingState);
    bool systemsAreAvailable(Request& request, PVEngineState waitingState);
    void suspendWhenInvalid(const System& system, Request& request);
    void relayProgressTo(const PVSystem_Daemon& source);
    void forwardAccountantsUpdates();
    void resumeAfterSuspension(Request& request);

    // PVMigrateEngine_Plan.cpp
    void generateEngineSteps(Request& request);
    void generateStandardSteps(Request& request);
    void generateAutoLoginUserStep();
    void generateAppsFileStep(const Request& request);
    void generatePeerToPeerStep();
    void generateEnterpriseMigrateFilesStep();
    void generateUsersStep(Request& request);
    void generateMachineSettingsStep(const Request& request);
    void generateEngineElements(Request& request);
    void addStep(PVStepKind kind);
    void addElement(std::shared_ptr<PVMigrationEngineElement> element);
    static void predetermineTranslatedUIDs(Request& request);

    // PVMigrateEngine_Windows.cpp
    void prepareWindowsAnalyzer(const Request& request);
    static void resolveWindowsUsers(Request& request);
    static bool copiesCustomFiles(const Request& request);

    // PVMigrateEngine_Prepare.cpp
    bool prepare(Request& request);
    bool runStepPrepare();
    std::optional<Error> prepareStep(PVMigrationEngineStep& step);
    bool waitForPathing(const Request& request);
    bool spaceIsSufficient(const Request& request) const;
    void shareOutProgress();

    // PVMigrateEngine_Run.cpp
    void run(const std::shared_ptr<Request>& request);
    void runEngine(const std::shared_ptr<Request>& request);
    bool prepareUntilUninterrupted(Request& request);
    bool process(Request& request);
    bool prepareSandbox(Request& request);
    void runElement(PVMigrationEngineElement& element, int number);
    bool syncCopiedData(const Request& request);
    void setCompletedUnits(std::int64_t count);
    void settleStateAfterRun(const Request& request);

    // PVMigrateEngine_Finally.cpp
    void finally(const std::shared_ptr<Request>& request);
    void processErrors(Request& request);
    void logTimes(Seconds elapsed, Seconds sinceOneMinuteRemaining) const;
    void advanceAndAnnounce(Request& request);
    void severSourceSoon(const std::shared_ptr<Request>& request);

    // PVMigrateEngine_Control.cpp
    void stopOrSuspend(PVEngineState target);
    void stopAllSteps(const Request& request);
    void disposeOf(const std::shared_ptr<Request>& request);
    /// Disposes of the current request if it is done and the client has acknowledged it. Callers
    /// make sure that the engine is done.
    void disposeOfAcknowledged(const std::shared_ptr<Request>& request);
    void doneWithCurrentRequest(const Request& request);
    void forgetPlan();
    void completedFilesWereShoved();

    // PVMigrateEngine_Progress.cpp
    Seconds estimatedTimeToComplete() const;
    Seconds estimatedTimeRemaining();
    void updateTimeRemaining();
    void overallProgressChanged();

    // PVMigrateEngine_Errors.cpp
    static Error genericFailure(std::optional<Error> underlyingError = {});
    static Error messageForFailedShove(const Error& error);
    bool isOutOfSpace() const;
    void aggregateEngineErrorsAndWarnings(Request& request) const;

    // PVMigrateEngine_Analytics.cpp
    static void setupUsageTracing(const std::shared_ptr<Request>& request);
    void processAnalyticsData(Request& request) const;
    void saveFinalMigrationDetailsToTheRequestBeforeWeReboot(Request& request) const;
    static void reportAnalyticsForMigrationDone(const Request& request);
    void usageTraceStateCompletion(const Request& request) const;
    void gatherCompletionUsageTracerData(const Request& request) const;
    void usageTraceCancellation(const std::shared_ptr<Request>& request);

    const Queue m_engineQueue = Queue::serial("com.quinvo.migration.engine");
    /// Orders the changes of the request's two systems while the engine waits for them. The
    /// scanner's queue enters it, so nothing on it may wait for the scanner.
    const Queue m_propertiesQueue = Queue::serial("com.quinvo.migration.engine.Properties");
    /// Set whenever something has changed that the engine's queue may be waiting for.
    const Event m_wakeUp;
    const std::string m_tracingUUID;
    const std::shared_ptr<Progress> m_absoluteParentProgress;

    // Set by create() and never again.
    std::shared_ptr<PVEngineDelegateProxy> m_delegate;
    std::shared_ptr<PVEngineProgressReporter> m_progressReporter;
    Observation m_progressObservation;

    /// Written only on the main queue.
    std::atomic<PVEngineState> m_state = PVEngineState::Idle;
    Signal<PVEngineState> m_stateChanged;
    Observable<PVScannerStateMask> m_requestedDaemonScannerState;

    Guarded<std::shared_ptr<Request>> m_request;
    Guarded<Steps> m_steps;
    Guarded<Elements> m_elements;
    Guarded<Measures> m_measures;
    Guarded<std::optional<Error>> m_error;
    Guarded<std::shared_ptr<PVWindowsDralPathMapper>> m_windowsDralPathMap;
    /// What was copied into the sandbox. It is not saved, since a resumed run stages afresh.
    Guarded<PVCompletedPaths> m_pathsInSandbox;
    /// Stops and suspensions that have yet to cancel the steps.
    std::atomic<int> m_interruptionsUnderWay = 0;
    /// While the engine's queue waits for the request's two systems to be found and mounted.
    std::atomic<bool> m_isAwaitingSystems = false;
    /// Whether the request was accepted with staged items that no restart put in place: its run
    /// stages them again, and plans as a run taken up again. The request does not keep it: one
    /// whose daemon ends during that run is read again as Standard and plans the peer-to-peer step
    /// too, which then does nothing, since a Standard request is taken up again only from a local
    /// volume, and the step acts only on a network source.
    std::atomic<bool> m_stagesAgain = false;
    std::atomic_flag m_isSummingEstimates;
    /// Never taken on the main queue, which its holder waits for.
    std::mutex m_disposalMutex;
    /// The uuid of the request whose completion the client acknowledged, until it is disposed of.
    /// The request read again after a suspension is still the one that was acknowledged. "" stands
    /// for a request without a uuid.
    Guarded<std::optional<std::string>> m_acknowledgedRequestUUID;

    // Confined to the engine's queue.
    Phase m_enginePhase = Phase::None;
    std::set<PVStepKind> m_plannedKinds;
    std::map<System, Observation> m_validityObservations;
    std::set<std::shared_ptr<MigrationProgressEventsListener>> m_sourceListeners;
};

} // namespace portavo
