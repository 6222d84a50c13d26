#include "engine/progress/PVEngineProgress.h"

#include "platform/base/queues/Weakly.h"
#include "platform/files/File.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr double smoothingFactor = 0.025;
constexpr std::uint64_t wholePercent = 100;
constexpr std::uint64_t percentOfTimedPhase = 5;
constexpr Date referenceDate{978'307'200};
constexpr std::string_view comparisonFile = "/Library/Portavo/MigrationProgressComparison.csv";

double currentTime() {
    return (Date::now() - referenceDate).count();
}

struct Amount {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;

    /// Rounded half up. More than the total gives more than 100.
    std::uint64_t percent() const {
        return total == 0 ? 0 : (completed * 2 * wholePercent + total) / (2 * total);
    }
};

} // namespace

struct PVEngineProgress::Totals {
    Amount items;
    Amount size;

    std::uint64_t timedPhases = 0;
    Amount timedItems;
    Seconds expectedTime{};
};

PVEngineProgress& PVEngineProgress::sharedEngineProgress() {
    static auto& shared = *new std::shared_ptr(create());
    return *shared;
}

std::shared_ptr<PVEngineProgress> PVEngineProgress::create() {
    return std::shared_ptr<PVEngineProgress>(new PVEngineProgress);
}

void PVEngineProgress::registerUpdateBlock(UpdateBlock block) {
    Timer timer;
    if (block) {
        auto sample = [this, block = std::move(block)] { block(currentStatus()); };
        timer = Timer::repeating(m_phaseQueue, 1s, weakly(this, std::move(sample)));
    }
    // The old timer goes after the lock, along with whatever its block holds.
    std::lock_guard lock(m_mutex);
    std::swap(m_progressTimer, timer);
}

// Phases

PVEngineProgressPhase* PVEngineProgress::findPhase(PhaseName identifier) const {
    if (!identifier)
        return m_currentPhase;
    auto found = m_allPhases.find(*identifier);
    return found == m_allPhases.end() ? nullptr : found->second.get();
}

void PVEngineProgress::registerNewPhase(PVEngineProgressPhase phase) {
    PVLogging::info("Registering progress phase: {}", phase.identifier);
    std::lock_guard lock(m_mutex);
    auto& stored = m_allPhases[phase.identifier];
    if (!stored)
        stored = std::make_unique<PVEngineProgressPhase>();
    *stored = std::move(phase);
    if (stored.get() == m_currentPhase) {
        m_floatingPhaseDescription.reset();
        m_floatingPhaseSubDescription.reset();
    }
}

void PVEngineProgress::enterPhase(std::string_view identifier) {
    PVLogging::info("Entering progress phase: {}", identifier);
    std::lock_guard lock(m_mutex);
    const double now = currentTime();
    if (m_processStartTime == 0)
        m_processStartTime = now;
    m_currentPhase = findPhase(identifier);
    m_currentPhaseStartTime = now;
    m_currentPhaseLastUpdateTime = now;
    m_itemRate.lastUpdateTime = now;
    m_sizeRate.lastUpdateTime = now;
}

std::optional<PVEngineProgressPhase> PVEngineProgress::phase(PhaseName identifier) const {
    std::lock_guard lock(m_mutex);
    if (const auto* found = findPhase(identifier))
        return *found;
    return std::nullopt;
}

void PVEngineProgress::registerCurrentPhaseDescription(std::optional<std::string> description) {
    std::lock_guard lock(m_mutex);
    auto& text = m_currentPhase ? m_currentPhase->phaseDescription : m_floatingPhaseDescription;
    text = std::move(description);
}

void PVEngineProgress::registerCurrentPhaseSubDescription(std::optional<std::string> description) {
    std::lock_guard lock(m_mutex);
    auto& text =
        m_currentPhase ? m_currentPhase->phaseSubDescription : m_floatingPhaseSubDescription;
    text = std::move(description);
}

// Reports

void PVEngineProgress::registerPhaseProgress(PhaseName identifier, std::uint64_t newItemsCompleted,
                                             std::uint64_t newSizeCompleted) {
    std::lock_guard lock(m_mutex);
    if (auto* phase = findPhase(identifier); phase && phase->isCounted()) {
        phase->completedItemsSinceLastUpdate += newItemsCompleted;
        phase->completedSizeSinceLastUpdate += newSizeCompleted;
    }
}

void PVEngineProgress::registerCurrentPhaseProgressNewItemsCompleted(std::uint64_t items,
                                                                     std::uint64_t size) {
    registerPhaseProgress(std::nullopt, items, size);
}

void PVEngineProgress::registerPhaseProgressNewTimingItemsCompleted(PhaseName identifier,
                                                                    std::uint64_t items) {
    std::lock_guard lock(m_mutex);
    if (auto* phase = findPhase(identifier); phase && phase->isTimed())
        phase->completedItemsSinceLastUpdate += items;
}

void PVEngineProgress::registerCurrentPhaseProgressNewTotalSizeCompleted(std::uint64_t totalSize) {
    std::lock_guard lock(m_mutex);
    if (!m_currentPhase) {
        PVLogging::verbose("Got status update without current phase in "
                           "registerCurrentPhaseProgresssNewTotalSizeCompleted:");
    } else if (totalSize > m_currentPhase->completedSize) {
        m_currentPhase->completedSizeSinceLastUpdate = totalSize - m_currentPhase->completedSize;
    } else {
        PVLogging::error("Phase {} got retrograde status update. Current: {}, new: {}",
                         m_currentPhase->identifier, m_currentPhase->completedSize, totalSize);
    }
}

bool PVEngineProgress::itemCountIsUnreliable() const {
    std::lock_guard lock(m_mutex);
    return m_itemCountIsUnreliable;
}

void PVEngineProgress::setItemCountIsUnreliable(bool unreliable) {
    std::lock_guard lock(m_mutex);
    m_itemCountIsUnreliable = unreliable;
}

void PVEngineProgress::latestTimeEstimateFromOldProgress(Seconds estimate) {
    std::lock_guard lock(m_mutex);
    m_oldProgressLatestTimeEstimate = estimate;
}

Seconds PVEngineProgress::retrieveEstimatedOverallTimeRemaining() const {
    std::lock_guard lock(m_mutex);
    return m_estimatedOverallTimeRemaining;
}

// Sampling

PVEngineProgressStatus PVEngineProgress::currentStatus() {
    std::unique_lock lock(m_mutex);
    const Totals totals = sumUp();
    const std::uint64_t percent = advancePercent(totals);
    PVEngineProgressStatus status = statusOf(totals, percent);

    const double now = currentTime();
    const Seconds sinceLastSample(now - m_currentPhaseLastUpdateTime);
    const Seconds elapsed(now - m_processStartTime);
    if (sinceLastSample > 0s) {
        if (m_currentPhase && m_currentPhase->isTimed()) {
            m_currentPhase->expectedTime =
                std::max(Seconds(0), m_currentPhase->expectedTime - sinceLastSample);
        }
        foldNewAmounts(now, status);
        if (percent > 0) {
            status.overallTimeRemaining =
                advanceTimeRemaining(totals.expectedTime, percent, elapsed);
        }
    }
    m_currentPhaseLastUpdateTime = now;
    lock.unlock();

    updateComparisonCSV(elapsed);
    return status;
}

PVEngineProgress::Totals PVEngineProgress::sumUp() const {
    Totals totals;
    for (const auto& [identifier, phase] : m_allPhases) {
        const std::uint64_t items = phase->completedItems + phase->completedItemsSinceLastUpdate;
        if (phase->isCounted()) {
            totals.items.total += phase->totalItems;
            totals.items.completed += items;
            totals.size.total += phase->totalSize;
            totals.size.completed += phase->completedSize + phase->completedSizeSinceLastUpdate;
        } else if (phase->isTimed()) {
            ++totals.timedPhases;
            totals.timedItems.total += phase->totalItems;
            totals.timedItems.completed += items;
            totals.expectedTime += phase->expectedTime;
        }
    }
    return totals;
}

std::uint64_t PVEngineProgress::advancePercent(const Totals& totals) {
    const std::uint64_t counted =
        m_itemCountIsUnreliable
            ? totals.size.percent()
            : std::min(wholePercent, (totals.items.percent() + totals.size.percent()) / 2);
    const std::uint64_t timed = std::min(wholePercent, totals.timedItems.percent());
    const std::uint64_t timedWeight =
        std::min(wholePercent, percentOfTimedPhase * totals.timedPhases);
    const std::uint64_t overall =
        std::min(wholePercent, counted * (wholePercent - timedWeight) / wholePercent +
                                   timed * timedWeight / wholePercent);

    if (overall < m_lastPercentCompleted) {
        PVLogging::error("Percent complete went in reverse since prior update: {} -> {} -1",
                         m_lastPercentCompleted, overall);
    } else {
        m_lastPercentCompleted = overall;
    }
    return m_lastPercentCompleted;
}

PVEngineProgressStatus PVEngineProgress::statusOf(const Totals& totals,
                                                  std::uint64_t percent) const {
    PVEngineProgressStatus status;
    status.overallProgress = percent;
    status.overallTotalSize = totals.size.total;
    status.overallCompletedSize = totals.size.completed;
    status.overallCompletedItems = totals.items.completed;
    status.startTime = m_currentPhaseStartTime;
    status.lastUpdateTime = m_currentPhaseLastUpdateTime;
    if (!m_itemCountIsUnreliable) {
        status.overallTotalItems = totals.items.total;
        status.totalItems = m_currentPhase ? m_currentPhase->totalItems : 0;
    }
    if (m_currentPhase) {
        status.currentPhase = m_currentPhase->identifier;
        status.totalSize = m_currentPhase->totalSize;
        status.phaseDescription = m_currentPhase->phaseDescription;
        status.phaseSubDescription = m_currentPhase->phaseSubDescription;
    }
    if (!status.phaseDescription)
        status.phaseDescription = m_floatingPhaseDescription;
    if (!status.phaseSubDescription)
        status.phaseSubDescription = m_floatingPhaseSubDescription;
    return status;
}

void PVEngineProgress::foldNewAmounts(double now, PVEngineProgressStatus& status) {
    std::uint64_t newItems = 0;
    std::uint64_t newSize = 0;
    for (auto& [identifier, phase] : m_allPhases) {
        const std::uint64_t items = std::exchange(phase->completedItemsSinceLastUpdate, 0);
        phase->completedItems += items;
        if (phase->isCounted()) {
            const std::uint64_t size = std::exchange(phase->completedSizeSinceLastUpdate, 0);
            phase->completedSize += size;
            newItems += items;
            newSize += size;
        }
    }

    if (newItems > 0 && !m_itemCountIsUnreliable) {
        status.itemRate = m_itemRate.add(newItems, now);
        status.smoothedItemRate = m_itemRate.smoothed;
    }
    if (newSize > 0) {
        status.sizeRate = m_sizeRate.add(newSize, now);
        status.smoothedSizeRate = m_sizeRate.smoothed;
    }
    status.completedSize = status.overallCompletedSize;
    if (!m_itemCountIsUnreliable)
        status.completedItems = status.overallCompletedItems;
}

double PVEngineProgress::Rate::add(std::uint64_t amount, double now) {
    const double rate = static_cast<double>(amount) / (now - std::exchange(lastUpdateTime, now));
    smoothed = lerpFromPosition(smoothed, rate);
    return rate;
}

Seconds PVEngineProgress::advanceTimeRemaining(Seconds expected, std::uint64_t percent,
                                               Seconds elapsed) {
    const Seconds timePerPercent = elapsed / static_cast<double>(percent);
    Seconds remaining = std::max(
        Seconds(0), expected + static_cast<double>(wholePercent - percent) * timePerPercent);
    if (m_lastCalculatedTimeRemaining != 0s && remaining != 0s) {
        remaining =
            Seconds(lerpFromPosition(m_lastCalculatedTimeRemaining.count(), remaining.count()));
    }
    m_lastCalculatedTimeRemaining = remaining;

    if (remaining > 0s && m_estimatedOverallTimeRemaining == 0s) {
        m_estimatedOverallTimeRemaining = remaining;
        PVLogging::info("estimatedOverallTimeRemaining = {:f}", remaining.count());
    }
    return remaining;
}

double PVEngineProgress::lerpFromPosition(double position, double target) {
    return position + (target - position) * smoothingFactor;
}

// Whoever wants the two estimates compared creates the file.
void PVEngineProgress::updateComparisonCSV(Seconds elapsed) const {
    if (!files::exists(comparisonFile))
        return;
    std::unique_lock lock(m_mutex);
    const std::string line =
        fmt::format("{:f},{:f},{:f}\n", m_oldProgressLatestTimeEstimate.count(),
                    m_lastCalculatedTimeRemaining.count(), elapsed.count());
    lock.unlock();
    if (auto file = files::File::openForAppending(comparisonFile))
        std::ignore = file->write(line);
}

} // namespace portavo
