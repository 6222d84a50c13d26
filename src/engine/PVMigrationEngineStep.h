#pragma once

#include "copy/PVCopyEngineDelegate.h"
#include "engine/PVStepPhase.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Progress.h"
#include "platform/base/values/Value.h"
#include "service/protocol/PVMigrationClientError.h"
#include "utils/PVSizeAndCount.h"

#include <atomic>
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVMigrateEngine;
class PVMigrationRequest;

/// The base of every migration step. A step lives for one run: it is prepared, and then taken
/// through the four phases together with the other steps. A subclass
/// - overrides the phases that it works in and estimates their time, which is all that decides its
///   weight in the progress;
/// - asks the engine's elementsShouldContinue() in long loops, and expects a phase to be repeated
///   after a suspension;
/// - records its failures with the operations below, since only those reach the person.
///
/// prepare() and the phases run on the engine's queue, one step at a time. Everything else,
/// cancel() and the estimates included, may be called from any thread meanwhile.
class PVMigrationEngineStep : public PVCopyEngineDelegate,
                              public std::enable_shared_from_this<PVMigrationEngineStep> {
public:
    explicit PVMigrationEngineStep(std::weak_ptr<PVMigrateEngine> engine);
    ~PVMigrationEngineStep() override;

    /// It decides the step's place in the run, and names its resume record and its error domains.
    virtual std::string_view className() const = 0;
    virtual std::string description() const { return std::string(className()); }

    std::shared_ptr<PVMigrateEngine> engine() const { return m_engine.lock(); }
    /// The request that the engine is running, or null.
    std::shared_ptr<PVMigrationRequest> migrationRequest() const;

    static std::string stringForPhase(PVStepPhase phase);
    /// By the engine's sort order. Classes that it does not list come last, and are equivalent.
    std::weak_ordering compare(const PVMigrationEngineStep& other) const;

    // The work

    /// Sets the sizes. Every step is prepared before any phase begins.
    virtual Result<void> prepare() { return {}; }
    virtual Result<void> preProcess() { return {}; }
    virtual Result<void> process() { return {}; }
    virtual Result<void> preShove() { return {}; }
    virtual Result<void> postProcess() { return {}; }

    /// Whether process() is taken up by resumeProcess() after a suspension, or simply repeated.
    virtual bool engineStepSupportsResumption() const { return false; }
    virtual Result<void> resumeProcess() { return {}; }
    /// Comes while a phase may be running, so it only sets what that phase looks at.
    virtual void cancel() {}

    /// Also a phase that failed counts.
    std::atomic<PVStepPhase> lastCompletedPhase{PVStepPhase::Unknown};

    // Sizes

    /// What a step of this class would copy for the engine's request. A subclass hides it.
    static PVSizeAndCount finalSizeAndCount(PVMigrateEngine&) { return {}; }
    /// On the source.
    virtual std::vector<Path> copyPaths() const { return {}; }

    std::atomic<std::uint64_t> totalSize = 0;
    std::atomic<std::uint64_t> totalFileCount = 0;
    /// What the step will free on the target.
    std::atomic<std::uint64_t> deletedSize = 0;
    std::atomic<std::uint64_t> completedSize = 0;
    std::atomic<std::uint64_t> completedFileCount = 0;

    // Time and progress

    virtual Seconds estimatedTimeToCompletePhase(PVStepPhase) const { return 0s; }
    virtual Seconds estimatedTimeRemainingForPhase(PVStepPhase phase) const;
    Seconds estimatedTimeToComplete() const;
    Seconds estimatedTimeRemainingAfterPhase(PVStepPhase phase) const;
    Seconds estimateTimeRemaining() const;

    /// The step's share of a phase, from 0 to 1; -1 if it was never given one.
    double progressPercentageForPhase(PVStepPhase phase) const;
    /// Throws for the unknown phase.
    void setProgressPercentage(double share, PVStepPhase phase);

    /// The 100 units of the running phase. On the manager's progress queue, a step may hang
    /// progress of its own below it for as many units as its share is percent.
    Guarded<std::shared_ptr<Progress>> parentProgress;
    Guarded<std::shared_ptr<Progress>> progress{Progress::create()};

    // Failures. Each of these appends to warnings(), which become the request's messages.

    Error errorWithMessage(std::string message, PVMigrationClientError code,
                           std::optional<Error> underlyingError = {});
    Error warningWithMessage(std::string message, std::optional<Error> underlyingError = {});
    Error fatalErrorWithMessage(std::string message, std::optional<Error> underlyingError = {});
    /// For an error that is already made.
    void addWarning(Error error);
    void copyFailedToCopyFile(const Path& file, bool shouldReportError) override;

    /// Fatal errors included.
    std::vector<Error> warnings() const { return m_warnings.get(); }
    void setWarnings(std::vector<Error> warnings) { m_warnings.set(std::move(warnings)); }

    // The resume record. It lies in the request, is saved with every change, and is shared by all
    // steps of a class. It can hold dictionaries, arrays, strings, numbers and locations.

    Value progressForKey(std::string_view key) const;
    /// None removes the key.
    void setProgress(Value value, std::string_view key);
    Dictionary progressDictionaryForKey(std::string_view key) const;
    Array progressArrayForKey(std::string_view key) const;
    /// Appends to the array under the key.
    void addProgress(Value value, std::string_view key);
    bool hasProgressForKey(std::string_view key) const;
    void progressCompletedForKey(std::string_view key);
    /// Records the task of `key` as made, unless a suspension stopped it or its source went away
    /// while it ran: it read nothing of the source then, or a part, and runs again when the
    /// engine takes the source up anew. For a task that reads the source and reports no failure
    /// of its own when the source is gone.
    void taskMadeForKey(std::string_view key);
    /// The same for a task of one `item`, such as a user, added to the array of `key`. Answers
    /// whether it was recorded.
    bool taskMadeForKey(std::string_view key, const std::string& item);

private:
    bool taskMayBeRecorded(std::string_view task) const;

    const std::weak_ptr<PVMigrateEngine> m_engine;
    Guarded<std::vector<Error>> m_warnings;
    Guarded<std::map<PVStepPhase, double>> m_progressPercentages;
};

} // namespace portavo
