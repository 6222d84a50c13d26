#pragma once

#include "engine/progress/PVTimeRemainingSmoother.h"
#include "platform/base/Guarded.h"

#include <atomic>
#include <memory>

namespace portavo {

class MigrationProgressEventsListener;
class Progress;

/// Tells the engine's listeners and the report the percentage, the minutes remaining and the
/// transfer rate, no more often than a person can follow. It is not reset between runs.
///
/// Thread-safe. The reports go out on the main queue.
class PVEngineProgressReporter : public std::enable_shared_from_this<PVEngineProgressReporter> {
public:
    PVEngineProgressReporter(std::shared_ptr<const Progress> progress,
                             std::shared_ptr<MigrationProgressEventsListener> listener);

    void updateTimeRemaining(Seconds rawEstimate);
    void updateTransferRate(double bytesPerSecond);
    /// Whether minutes and rate go to the listeners at all.
    void setReportTimeRemaining(bool report) { m_reportTimeRemaining = report; }

    /// On the main queue. Once a run has ended, a report that it had queued is dropped, so that
    /// nobody who comes later is shown its figures.
    void setRunning(bool running) { m_running = running; }

    /// When the count-down first showed a minute or less.
    std::optional<Clock::TimePoint> oneMinuteRemainingTime() const;

private:
    struct CountDown {
        PVTimeRemainingSmoother smoother;
        std::optional<Clock::TimePoint> oneMinuteRemainingTime;
    };

    void reportProgress();
    void sendReport();
    void sendPercentDone(double fraction);

    const std::shared_ptr<const Progress> m_progress;
    const std::shared_ptr<MigrationProgressEventsListener> m_listener;

    Guarded<CountDown> m_countDown;
    std::atomic<double> m_lastReportedTransferRate = 0;
    std::atomic<bool> m_reportTimeRemaining = false;

    // Confined to the main queue.
    std::optional<Clock::TimePoint> m_lastProgressUpdate;
    double m_lastFractionSent = 0;
    bool m_running = true;
};

} // namespace portavo
