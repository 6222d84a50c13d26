// The first stage of a run: the steps size their work, and the target must have room for it.
// It is repeated from its start after a suspension.

#include "engine/PVMigrateEngine.h"

#include "copy/PVSandboxTools.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/PVMigrationEngineElement.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVHaulwaySSL.h"
#include "paths/PVPaths.h"
#include "platform/base/Exception.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"

namespace portavo {

namespace {

constexpr double MiB = 1 << 20;
constexpr double GiB = 1 << 30;

const Queue& progressQueue() {
    return PVManager::sharedManager().progressQueue();
}

/// What an interrupted run has left in the sandbox, which is wiped before anything is copied.
std::uint64_t leftoverStagedBytes(const PVSystem_Daemon& target) {
    const auto root = target.path();
    return root ? PVPathSizer().directorySizeAndCount(*root / PVSandboxTools::sandboxPath()).size
                : 0;
}

/// Answers the free space afterwards.
std::uint64_t purge(PVSystem_Daemon& target, std::uint64_t freeBefore) {
    PVLogging::info("Attempting to free purgable space...");
    const auto activity = std::make_shared<PVMigrationActivity>("Reclaim Purgable Space");
    target.reclaimPurgableSpace();
    activity->finish();
    PVMigrationReport::sharedReport().addActivity(activity);

    const std::uint64_t freeAfter = target.freeSpace();
    PVLogging::info("Regained {:2.3f} MB after purging purgable space...",
                    freeAfter / MiB - freeBefore / MiB);
    return freeAfter;
}

bool hasRoom(PVSystem_Daemon& target, std::uint64_t needed, std::uint64_t toBeDeleted) {
    const std::uint64_t free = target.freeSpace();
    const std::uint64_t staged = leftoverStagedBytes(target);
    const std::uint64_t available = free + staged + toBeDeleted;
    PVLogging::info("Migration will use {:2.3f} GB of the {:2.2f} GB of free space", needed / GiB,
                    available / GiB);

    // The free space includes what is only purgeable.
    const std::uint64_t withoutPurge = available - std::min(available, target.purgableSpace());
    return needed <= withoutPurge || needed <= purge(target, free) + staged;
}

} // namespace

bool PVMigrateEngine::prepare(Request& request) {
    m_enginePhase = Phase::Prepare;
    m_error.set(std::nullopt);
    request.disableSaving.set(false);
    if (const System target = request.targetSystem.get())
        target->prepareSystem();
    PVHaulwaySSL::persistKeychainAndCertificates(false);
    m_delegate->engineStartedWithRequestUUID(request.uuid.get().value_or(""), request.type.get());

    const auto pather = PVManager::sharedManager().pathSystem();
    m_measures.set({.startTime = Clock::now(),
                    .engineWaitingForPathing = !pather || !pather->isFilesystemClassified()});
    if (!runStepPrepare() || !waitForPathing(request))
        return false;

    for (const std::string& line : text::split(description(), "\n"))
        PVLogging::info("{}", line);

    if (!spaceIsSufficient(request)) {
        m_error.set(notEnoughFreeSpaceOnTargetError());
        return false;
    }
    shareOutProgress();
    return true;
}

bool PVMigrateEngine::runStepPrepare() {
    const Steps steps = engineSteps();
    const auto progress = Progress::create(std::ssize(steps));
    progressQueue().sync([&] {
        m_absoluteParentProgress->removeChildren();
        m_absoluteParentProgress->setCompletedUnitCount(0);
        m_absoluteParentProgress->addChild(progress, prepareUnits);
        PVLogging::verbose("Progress info: Engine prepare progress added [Expected: {0} - ({0} | 1 "
                           "unit each)]: \n{1}",
                           steps.size(), m_absoluteParentProgress);
    });
    const ScopeGuard completeProgress([&] {
        progressQueue().sync([&] {
            progress->setCompletedUnitCount(progress->totalUnitCount());
            PVLogging::verbose("Progress info: Engine prepare progress finish confirmed: \n{}",
                               progress);
        });
    });

    const auto activity = std::make_shared<PVMigrationActivity>("PVMigrateEngine - Prepare");
    for (std::int64_t prepared = 0; const auto& step : steps) {
        const auto stepActivity =
            std::make_shared<PVMigrationActivity>(std::string(step->className()));
        const std::optional<Error> error = prepareStep(*step);
        m_error.set(error);
        progressQueue().sync([&] {
            progress->setCompletedUnitCount(++prepared);
            PVLogging::verbose("Progress info: Engine prepare progress updated: \n{}", progress);
        });
        stepActivity->finish();
        activity->addChildActivity(stepActivity);
        m_measures.with([&](Measures& measures) {
            measures.totalBytes += step->totalSize;
            measures.deletedBytes += step->deletedSize;
        });

        if (error) {
            PVLogging::error("Errors reported during the preparing stage of step {}: {}",
                             step->className(), *error);
        }
        // An upgrade cannot turn back, so it does what it can.
        if ((error && !PVManager::isUpgradeOrSUInProgress()) || !engineShouldContinue())
            return false;
    }
    PVMigrationReport::sharedReport().addActivity(activity);
    return true;
}

std::optional<Error> PVMigrateEngine::prepareStep(PVMigrationEngineStep& step) {
    try {
        const Result<void> result = step.prepare();
        return result ? std::nullopt : std::optional(result.error());
    } catch (const std::exception& thrown) {
        const Exception exception = Exception::from(thrown);
        PVLogging::error("Exception thrown during prepare stage of step {} - {}:{}",
                         step.className(), exception.name(), exception.reason());
        PVLogging::error("{}", text::join(exception.callStackSymbols(), "\n"));
        PVMigrationReport::sharedReport().note("Exception thrown during preparing");
        return stepError(step, exception, "Preparing");
    }
}

bool PVMigrateEngine::waitForPathing(const Request& request) {
    if (!m_measures.get().engineWaitingForPathing ||
        request.state.get() == PVRequestState::PostReboot)
        return true;

    PVLogging::info("Engine is waiting for pathing, filesystem will be classified.");
    m_measures.with([](Measures& measures) { measures.pathingStartTime = measures.startTime; });
    // The manager may still hold the pather of an earlier request, which is nothing to a PC.
    const auto pather = request.type.get() == PVRequestType::Windows
                            ? nullptr
                            : PVManager::sharedManager().pathSystem();
    const Result<void> classified = pather ? pather->ensureFilesystemIsClassified() : Result<>();
    m_measures.with([](Measures& measures) {
        measures.timeDelayedByPathing = measures.elapsed();
        measures.pathingStartTime.reset();
    });

    // Going on would copy nothing and call that a success.
    if (!classified) {
        PVLogging::error("Unable to classify the source: {}", classified.error());
        m_error.set(genericFailure(classified.error()));
    }
    return classified.has_value();
}

bool PVMigrateEngine::spaceIsSufficient(const Request& request) const {
    if (request.state.get() == PVRequestState::PostReboot || PVManager::isUpgradeOrSUInProgress())
        return true;

    const Measures measures = m_measures.get();
    const System target = request.targetSystem.get();
    if (target && hasRoom(*target, measures.totalBytes, measures.deletedBytes))
        return true;
    PVLogging::info("Not enough space available for migration!");
    return false;
}

void PVMigrateEngine::shareOutProgress() {
    const Seconds estimatedTotalTime = estimatedTimeToComplete();
    for (const auto& element : m_elements.get()) {
        element->calculateProgressPercentages(estimatedTotalTime);
        element->initialTimeEstimate = element->estimatedTimeToComplete();
    }
}

} // namespace portavo
