#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Progress.h"
#include "platform/files/Path.h"

#include <atomic>
#include <memory>
#include <string>

namespace portavo {

class PVMigrateEngine;
class PVMigrationActivity;
class PVMigrationRequest;

/// One stretch of a run's processing. The engine runs its elements one after another, and gives
/// each a share of the progress by its estimated time.
///
/// run() and resume() are called on the engine's queue; the rest from any thread.
class PVMigrationEngineElement {
public:
    explicit PVMigrationEngineElement(std::weak_ptr<PVMigrateEngine> engine);
    virtual ~PVMigrationEngineElement();

    virtual std::string_view className() const { return "PVMigrationEngineElement"; }
    virtual std::string description() const;

    std::shared_ptr<PVMigrateEngine> engine() const { return m_engine.lock(); }
    /// False while the engine is suspending or stopping.
    bool shouldContinue() const;

    virtual Result<void> run();
    /// Whether resume() follows a suspension, or run() once more.
    virtual bool elementSupportsResuming() const { return false; }
    virtual Result<void> resume() { return run(); }

    virtual std::uint64_t completedSize() const { return 0; }
    virtual Seconds estimatedTimeToComplete() const { return 0s; }
    virtual Seconds estimateTimeRemaining() const;
    /// Sets progressPercentage, given the estimate of all elements together.
    virtual void calculateProgressPercentages(Seconds total);

    /// Only the base's run() sets it.
    std::atomic<bool> hasRan = false;
    /// The element's share of the processing, from 0 to 1.
    std::atomic<double> progressPercentage = 0;
    /// Negative until the run is prepared.
    std::atomic<Seconds> initialTimeEstimate{Seconds(-1)};
    /// The 100 units of the processing.
    Guarded<std::shared_ptr<Progress>> parentProgress;
    Guarded<std::shared_ptr<Progress>> progress{Progress::create()};

protected:
    /// How many of the parent's 100 units are this element's.
    double progressUnits() const { return progressPercentage * 100; }
    std::string errorDomain() const;

    // Absent once the engine has let go of the request.
    std::shared_ptr<PVMigrationRequest> migrationRequest() const;
    std::optional<Path> targetRoot() const;

    /// The element's line in the migration report.
    std::shared_ptr<PVMigrationActivity> beginActivity(std::string_view name) const;
    static void finishActivity(const std::shared_ptr<PVMigrationActivity>& activity);

private:
    const std::weak_ptr<PVMigrateEngine> m_engine;
};

} // namespace portavo
