#include "engine/elements/PVMigrationStepElement.h"

#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/report/PVUsageTracing.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr std::int64_t unitsOfPhase = 100;

double unitsOf(const PVMigrationEngineStep& step, PVStepPhase phase) {
    return step.progressPercentageForPhase(phase) * unitsOfPhase;
}

const Queue& progressQueue() {
    return PVManager::sharedManager().progressQueue();
}

} // namespace

PVMigrationStepElement::PVMigrationStepElement(std::weak_ptr<PVMigrateEngine> engine,
                                               const Steps& steps, PVStepPhase phase)
    : PVMigrationEngineElement(std::move(engine)),
      m_steps(steps.begin(), steps.end()),
      m_phase(phase) {}

PVMigrationStepElement::Steps PVMigrationStepElement::steps() const {
    Steps alive;
    for (const auto& weak : m_steps) {
        if (auto step = weak.lock())
            alive.push_back(std::move(step));
    }
    return alive;
}

std::optional<std::string> PVMigrationStepElement::phaseNameForPhase(PVStepPhase phase) {
    if (phase > PVStepPhase::PostProcess)
        return std::nullopt;
    return PVMigrationEngineStep::stringForPhase(phase);
}

std::string PVMigrationStepElement::phaseName() const {
    return PVMigrationEngineStep::stringForPhase(m_phase);
}

std::string PVMigrationStepElement::description() const {
    const Steps all = steps();
    std::string text =
        fmt::format("{}s ({} steps for {}):\n", className(), all.size(), phaseName());
    for (const auto& step : all) {
        text += fmt::format(" - {} (estimated {:f} seconds to complete; estimated {:f} seconds "
                            "remaining; {:.2f}% of element)\n",
                            step->className(), step->estimatedTimeToCompletePhase(m_phase).count(),
                            step->estimatedTimeRemainingForPhase(m_phase).count(),
                            unitsOf(*step, m_phase));
    }
    text += hasRan
                ? "Completed"
                : fmt::format("Estimated {:f} seconds to complete; {:f} seconds remaining",
                              estimatedTimeToComplete().count(), estimateTimeRemaining().count());
    return text + fmt::format("; {:.2f}% of total engine progress", progressUnits());
}

// Estimates

Seconds PVMigrationStepElement::estimatedTimeToComplete() const {
    Seconds total{};
    for (const auto& step : steps())
        total += step->estimatedTimeToCompletePhase(m_phase);
    return total;
}

Seconds PVMigrationStepElement::estimateTimeRemaining() const {
    Seconds remaining{};
    for (const auto& step : steps()) {
        if (step->lastCompletedPhase < m_phase)
            remaining += step->estimatedTimeRemainingForPhase(m_phase);
    }
    return remaining;
}

void PVMigrationStepElement::calculateProgressPercentages(Seconds total) {
    PVMigrationEngineElement::calculateProgressPercentages(total);
    for (const auto& step : steps())
        setProgressPortionsForStep(*step);
}

void PVMigrationStepElement::setProgressPortionsForStep(PVMigrationEngineStep& step) const {
    const Seconds whole = estimatedTimeToComplete();
    const double share = whole > 0s ? step.estimatedTimeToCompletePhase(m_phase) / whole : 0.0;
    step.setProgressPercentage(share, m_phase);
}

// Running

Result<void> PVMigrationStepElement::run() {
    if (m_phase == PVStepPhase::Unknown)
        return fail(errorDomain(), 0);

    const auto activity = beginActivity(fmt::format("{} - {}", className(), phaseName()));
    const Steps all = steps();
    attachProgress(all);

    Result<void> result;
    std::int64_t finishedUnits = 0;
    for (int number = 1; const auto& step : all) {
        PVLogging::info("Starting running of step {}: {} (Phase: {})", number++, step->className(),
                        phaseName());
        result = runStep(*step, *activity);
        finishedUnits += static_cast<std::int64_t>(unitsOf(*step, m_phase));
        advanceProgress(finishedUnits);
        if (!shouldContinue()) {
            finishProgress();
            return result;
        }
    }
    finishProgress();
    finishActivity(activity);
    return result;
}

Result<void> PVMigrationStepElement::runStep(PVMigrationEngineStep& step,
                                             PVMigrationActivity& phaseActivity) {
    PVUsageTracing::sharedInstance().currentPhaseDetails.set(
        fmt::format("Step: {} (Phase: {})", step.className(), phaseName()));
    step.parentProgress.set(progress.get());
    const auto activity = std::make_shared<PVMigrationActivity>(
        fmt::format("{} ({:.2f}%)", step.className(), unitsOf(step, m_phase)));
    activity->setEstimatedDuration(step.estimatedTimeToCompletePhase(m_phase));

    Result<void> result = callPhaseUntilUninterrupted(step);

    activity->finish();
    step.lastCompletedPhase = m_phase;
    phaseActivity.addChildActivity(activity);
    if (!result) {
        PVLogging::error("Errors reported during the {} stage of step {}: {}", phaseName(),
                         step.className(), result.error());
    }
    return result;
}

Result<void> PVMigrationStepElement::callPhaseUntilUninterrupted(PVMigrationEngineStep& step) {
    for (bool isRepeat = false;; isRepeat = true) {
        Result<void> result;
        bool threw = false;
        try {
            result = callPhase(step, isRepeat);
        } catch (const std::exception& exception) {
            result = fail(reportException(Exception::from(exception), step));
            threw = true;
        } catch (...) {
            // Whatever a step throws must end as its error, not as the daemon's end.
            result = fail(
                reportException(Exception("UnknownException", "not a standard exception"), step));
            threw = true;
        }
        if (mustRepeat(step))
            continue;
        // A step that throws has recorded nothing, and the next step's result replaces this one.
        if (threw)
            step.addWarning(result.error());
        return result;
    }
}

Result<void> PVMigrationStepElement::callPhase(PVMigrationEngineStep& step, bool isRepeat) {
    switch (m_phase) {
    case PVStepPhase::PreProcess:
        return step.preProcess();
    case PVStepPhase::Process: {
        const bool resumes = isRepeat && step.engineStepSupportsResumption();
        Result<void> result = resumes ? step.resumeProcess() : step.process();
        m_stepFinishedBytes += step.completedSize;
        return result;
    }
    case PVStepPhase::PreShove:
        return step.preShove();
    case PVStepPhase::PostProcess:
        return step.postProcess();
    case PVStepPhase::Unknown:
        break;
    }
    return {};
}

/// Waits out a suspension.
bool PVMigrationStepElement::mustRepeat(const PVMigrationEngineStep& step) const {
    const auto owner = engine();
    const auto interruption = owner ? owner->waitIfSuspended() : PVMigrateEngine::Interruption();
    if (!interruption)
        return false;
    PVLogging::warning("Engine {} in {} phase of step {}. Restarting step...",
                       interruption.suspended ? "was suspended" : "source disappeared", phaseName(),
                       step.className());
    return true;
}

// Errors

Error PVMigrationStepElement::errorWithMessage(std::string message) const {
    return {errorDomain(), PVMigrationClientError::FatalError, std::move(message)};
}

Error PVMigrationStepElement::stepErrorWithException(const Exception& exception) const {
    return errorWithMessage(fmt::format("{}: {}", exception.name(), exception.reason()));
}

Error PVMigrationStepElement::reportException(const Exception& exception,
                                              const PVMigrationEngineStep& step) const {
    PVLogging::error("Exception thrown during {} phase of step {} - {}:{}", phaseName(),
                     step.className(), exception.name(), exception.reason());
    PVLogging::error("{}", text::join(exception.callStackSymbols(), "\n"));
    PVMigrationReport::sharedReport().note(fmt::format("Exception thrown during {}", phaseName()));
    return stepErrorWithException(exception);
}

// Progress

void PVMigrationStepElement::attachProgress(const Steps& steps) {
    const auto own = Progress::create();
    progress.set(own);
    const auto parent = parentProgress.get();
    if (!parent || !showsProgress())
        return;

    std::vector<std::string> shares;
    for (const auto& step : steps)
        shares.push_back(std::to_string(static_cast<std::int64_t>(unitsOf(*step, m_phase))));
    progressQueue().sync([&] {
        own->setTotalUnitCount(unitsOfPhase);
        parent->addChild(own, static_cast<std::int64_t>(progressUnits()));
        PVLogging::verbose(
            "Progress info: Step (phase: {}) progress added [Expected: 100 - ({} | {})]: \n{}",
            phaseName(), steps.size(), text::join(shares, ", "), own);
    });
}

void PVMigrationStepElement::advanceProgress(std::int64_t finishedUnits) {
    if (!showsProgress())
        return;
    progressQueue().sync([&, own = progress.get()] {
        if (own->completedUnitCount() == finishedUnits)
            return;
        own->setCompletedUnitCount(finishedUnits);
        PVLogging::verbose("Progress info: Step (phase: {}) progress updated: \n{}", phaseName(),
                           own);
    });
}

void PVMigrationStepElement::finishProgress() {
    if (!showsProgress())
        return;
    progressQueue().sync([&, own = progress.get()] {
        own->setCompletedUnitCount(own->totalUnitCount());
        PVLogging::verbose("Progress info: Step (phase: {}) progress finish confirmed: \n{}",
                           phaseName(), own);
    });
}

} // namespace portavo
