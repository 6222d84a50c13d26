#pragma once

#include "platform/base/queues/Clock.h"

#include <optional>

namespace portavo {

/// Turns jumpy estimates of the time remaining into a steady count-down. While the estimates drift
/// away from it, it counts faster or slower than real time; only a wide gap makes it jump.
///
/// For one thread at a time.
class PVTimeRemainingSmoother {
public:
    /// An estimate of 0 means that there is none: it shows as 0, and is not learnt from.
    /// `fractionCompleted` is for the log.
    Seconds smoothTimeRemaining(Seconds raw, Clock::TimePoint now, double fractionCompleted);

    Seconds lastReportedTimeRemaining() const { return m_shown; }

private:
    Seconds countDownSlower(Seconds raw, Seconds elapsed);
    Seconds countDownFaster(Seconds raw, Seconds elapsed);

    Seconds m_shown{};
    /// The gap between the count-down and the estimates: above 0 the run is ahead, below 0 behind.
    Seconds m_extraTime{};
    std::optional<Clock::TimePoint> m_lastUpdate;
    std::optional<Clock::TimePoint> m_lastLog;
};

} // namespace portavo
