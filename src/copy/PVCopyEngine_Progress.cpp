#include "copy/PVCopyEngine.h"

#include "copy/PVCopyEngineDelegate.h"
#include "engine/manager/PVManager.h"
#include "platform/base/queues/Progress.h"
#include "platform/base/queues/Weakly.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <numeric>

namespace portavo {
namespace {

constexpr std::size_t rateWindow = 100;
/// A rate measured on no more than this says little about the source.
constexpr std::uint64_t smallCopySize = 10 << 20;
/// What a copier is taken to weigh when none has a size.
constexpr std::uint64_t assumedCopierSize = 10 << 20;

const Queue& progressQueue() {
    return PVManager::sharedManager().progressQueue();
}

} // namespace

PVCopyEngine::ProgressPlan PVCopyEngine::planProgress(const std::vector<Copier>& copiers) const {
    ProgressPlan plan;
    plan.parentExpectsProgress = m_parentProgress && m_parentProgressPendingUnits >= 1.0;
    for (const Copier& copier : copiers)
        plan.totalSize += static_cast<double>(copier->copySize());
    plan.isWeightedBySize = m_hasDiscreteSizes && m_size != 0 && plan.totalSize > 0;
    return plan;
}

void PVCopyEngine::attachProgress(const ProgressPlan& plan, const std::vector<Copier>& copiers) {
    const auto own = progress();
    progressQueue().sync([&] {
        own->setTotalUnitCount(plan.isWeightedBySize ? 100 : std::ssize(copiers));
        m_parentProgress->addChild(own, static_cast<std::int64_t>(m_parentProgressPendingUnits));
    });

    if (!plan.isWeightedBySize) {
        PVLogging::verbose(
            "Progress info: Copy Engine progress added [Expected: {} - ({} | 1 unit each)]: \n{}",
            own->totalUnitCount(), copiers.size(), own);
        return;
    }
    std::vector<int> shares;
    shares.reserve(copiers.size());
    for (const Copier& copier : copiers)
        shares.push_back(static_cast<int>(plan.percentOf(*copier)));
    PVLogging::verbose(
        "Progress info: Copy Engine progress added [Expected: 100 - ({} | {})]: \n{}",
        copiers.size(), fmt::format("{}", fmt::join(shares, ", ")), own);
}

void PVCopyEngine::advanceProgress(ProgressPlan& plan, const PVCopyEngineCopier& copier) {
    plan.unitsDone += plan.isWeightedBySize ? static_cast<std::int64_t>(plan.percentOf(copier)) : 1;
    progressQueue().sync([&, own = progress()] {
        if (plan.unitsDone != 0 && plan.unitsDone != own->completedUnitCount())
            own->setCompletedUnitCount(plan.unitsDone);
        PVLogging::verbose("Progress info: Copy Engine progress updated:\n{}", m_parentProgress);
    });
}

// Fills in the units of skipped copiers, and those lost to rounding.
void PVCopyEngine::completeProgress() {
    progressQueue().sync([own = progress()] {
        if (own->completedUnitCount() != own->totalUnitCount())
            own->setCompletedUnitCount(own->totalUnitCount());
        PVLogging::verbose("Progress info: Copy Engine progress finish confirmed:\n{}", own);
    });
}

std::vector<Observation> PVCopyEngine::relayFrom(const PVCopyEngineCopier& copier) {
    std::vector<Observation> relays;
    relays.push_back(copier.errorString.observeNow(
        weakly(this, [this](const std::string& text) { m_errorString.set(text); })));
    relays.push_back(copier.progressString.observeNow(
        weakly(this, [this](const std::string& text) { m_progressString.set(text); })));
    relays.push_back(copier.transferRate().observe(weakly(
        this, [this, size = copier.copySize()](double rate) { copierRateChanged(rate, size); })));
    return relays;
}

void PVCopyEngine::copierRateChanged(double rate, std::uint64_t copierSize) {
    recordTransferRate(rate);
    storeRateIfTelling(copierSize);
    if (auto delegate = m_delegate.lock())
        delegate->transferRateChanged(transferRate());
    if (!m_hasDiscreteSizes)
        announceTimeRemaining();
}

void PVCopyEngine::storeRateIfTelling(std::uint64_t bytesMeasured) const {
    if (bytesMeasured <= smallCopySize)
        return;
    if (auto system = sourceSystem())
        system->setRecordedTransferRate(transferRate());
}

void PVCopyEngine::announceTimeRemaining() const {
    if (auto delegate = m_delegate.lock())
        delegate->estimatedTimeRemainingChanged(estimatedTimeRemaining());
}

void PVCopyEngine::recordTransferRate(double rate) {
    if (!(rate > 0))
        return;
    m_transferRateHistory.with([rate](std::deque<double>& history) {
        if (history.size() >= rateWindow)
            history.pop_front();
        history.push_back(rate);
    });
}

double PVCopyEngine::transferRate() const {
    const double base = baseTransferRate();
    return m_transferRateHistory.with([base](const std::deque<double>& history) {
        const auto missing = static_cast<double>(rateWindow - history.size());
        return std::accumulate(history.begin(), history.end(), missing * base) / rateWindow;
    });
}

double PVCopyEngine::baseTransferRate() const {
    if (m_state == PVCopyEngineState::Running)
        return m_transferRateAtStart;
    return transferRateForSystem(sourceSystem());
}

double PVCopyEngine::transferRateForSystem(const std::shared_ptr<PVSystem_Daemon>& system) {
    if (const double recorded = system ? system->recordedTransferRate() : 0; recorded > 0)
        return recorded;
    const double estimate = system ? system->estimatedTransferRate() : 0;
    if (!(estimate > 0))
        PVLogging::verbose("Estimated transfer rate for {} is not positive!", system);
    return estimate;
}

double PVCopyEngine::estimatedTimeToComplete() const {
    const std::size_t copiers = numberOfCopiers();
    if (copiers == 0)
        return 0;

    const bool hasSamples =
        m_transferRateHistory.with([](const auto& history) { return !history.empty(); });
    const double rate = hasSamples ? transferRate() : transferRateForSystem(sourceSystem());
    if (hasSamples && !(rate > 0))
        PVLogging::error("Transfer rate from transfer rate history is not positive!");

    const std::uint64_t size = m_size;
    const auto bytes = static_cast<double>(size != 0 ? size : copiers * assumedCopierSize);
    return rate > 0 ? bytes / rate : bytes;
}

double PVCopyEngine::estimatedTimeRemaining() const {
    const auto own = progress();
    return (1 - (own ? own->fractionCompleted() : 0)) * estimatedTimeToComplete();
}

} // namespace portavo
