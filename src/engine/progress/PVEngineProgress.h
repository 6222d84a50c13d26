#pragma once

#include "engine/progress/PVEngineProgressPhase.h"
#include "platform/base/queues/Timer.h"
#include "service/protocol/PVEngineProgressStatus.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace portavo {

/// The accountant of a migration's progress. Steps register phases and report what they complete;
/// once a second the amounts are folded into one status with a percentage, rates and the time left.
/// Nothing is reset between runs, but a phase can be registered anew.
///
/// Thread-safe. A report costs one short lock, so it may be made for every file.
class PVEngineProgress : public std::enable_shared_from_this<PVEngineProgress> {
public:
    using UpdateBlock = std::function<void(const PVEngineProgressStatus&)>;
    /// None means the current phase.
    using PhaseName = std::optional<std::string_view>;

    static PVEngineProgress& sharedEngineProgress();
    static std::shared_ptr<PVEngineProgress> create();

    /// The block gets a sample every second from now on, on the accountant's own queue. An empty
    /// one stops the sampling.
    void registerUpdateBlock(UpdateBlock block);

    /// Replaces an earlier phase of the same identifier, also as the current one.
    void registerNewPhase(PVEngineProgressPhase phase);
    /// No phase is current if that one is not registered.
    void enterPhase(std::string_view identifier);
    /// A copy of a phase as it stands.
    std::optional<PVEngineProgressPhase> phase(PhaseName identifier = {}) const;

    // A text given while no phase is current is shown for as long as no phase has its own.
    void registerCurrentPhaseDescription(std::optional<std::string> description);
    void registerCurrentPhaseSubDescription(std::optional<std::string> description);

    // These add to a counted phase, and leave any other alone.
    void registerPhaseProgress(PhaseName identifier, std::uint64_t newItemsCompleted,
                               std::uint64_t newSizeCompleted = 0);
    void registerCurrentPhaseProgressNewItemsCompleted(std::uint64_t items, std::uint64_t size = 0);
    /// Adds to a timed phase, and leaves any other alone.
    void registerPhaseProgressNewTimingItemsCompleted(PhaseName identifier, std::uint64_t items);
    /// For a reporter that knows only its running total.
    void registerCurrentPhaseProgressNewTotalSizeCompleted(std::uint64_t totalSize);

    /// While set, the percentage follows the bytes alone.
    bool itemCountIsUnreliable() const;
    void setItemCountIsUnreliable(bool unreliable);

    /// Takes a sample.
    PVEngineProgressStatus currentStatus();
    /// Moves a fortieth of the way, which is how rates and the time left are smoothed.
    static double lerpFromPosition(double position, double target);

    /// The engine's own estimate, for the comparison file.
    void latestTimeEstimateFromOldProgress(Seconds estimate);
    /// The first time left that was ever worked out; 0 until then.
    Seconds retrieveEstimatedOverallTimeRemaining() const;

private:
    struct Totals;
    struct Rate {
        double smoothed = 0;
        double lastUpdateTime = 0;
        /// Answers the plain rate.
        double add(std::uint64_t amount, double now);
    };

    PVEngineProgress() = default;

    void updateComparisonCSV(Seconds elapsed) const;

    // With the lock held.
    PVEngineProgressPhase* findPhase(PhaseName identifier) const;
    Totals sumUp() const;
    std::uint64_t advancePercent(const Totals& totals);
    PVEngineProgressStatus statusOf(const Totals& totals, std::uint64_t percent) const;
    void foldNewAmounts(double now, PVEngineProgressStatus& status);
    Seconds advanceTimeRemaining(Seconds expected, std::uint64_t percent, Seconds elapsed);

    const Queue m_phaseQueue = Queue::serial("com.quinvo.Korlane.portavo.ProgressPhases");

    mutable std::mutex m_mutex;
    Timer m_progressTimer;
    std::map<std::string, std::unique_ptr<PVEngineProgressPhase>, std::less<>> m_allPhases;
    PVEngineProgressPhase* m_currentPhase = nullptr;
    std::optional<std::string> m_floatingPhaseDescription;
    std::optional<std::string> m_floatingPhaseSubDescription;
    bool m_itemCountIsUnreliable = false;

    // In seconds since 1 January 2001.
    double m_processStartTime = 0;
    double m_currentPhaseStartTime = 0;
    double m_currentPhaseLastUpdateTime = 0;

    Rate m_itemRate;
    Rate m_sizeRate;
    std::uint64_t m_lastPercentCompleted = 0;
    Seconds m_lastCalculatedTimeRemaining{};
    Seconds m_estimatedOverallTimeRemaining{};
    Seconds m_oldProgressLatestTimeEstimate{};
};

} // namespace portavo
