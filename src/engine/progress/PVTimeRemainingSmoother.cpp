#include "engine/progress/PVTimeRemainingSmoother.h"

#include "engine/report/PVMigrationReport.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

constexpr Seconds logPeriod = 60s;
/// A gap wider than this share of the estimate is not smoothed.
constexpr double jumpShare = 0.5;

/// How many seconds the count-down drops for each real one.
struct Pace {
    double whenBehind;
    double whenAhead;
};

Pace paceFor(Seconds gap, Seconds raw) {
    if (gap > 0.05 * raw)
        return {0.25, 4};
    if (gap > 0.02 * raw)
        return {0.5, 2};
    if (gap > 0.01 * raw)
        return {0.75, 1.25};
    return {1, 1};
}

} // namespace

Seconds PVTimeRemainingSmoother::smoothTimeRemaining(Seconds raw, Clock::TimePoint now,
                                                     double fractionCompleted) {
    if (raw == 0s)
        return m_shown = 0s;
    if (!m_lastUpdate) {
        m_lastUpdate = now;
        m_shown = raw;
    }

    const Seconds elapsed = now - *m_lastUpdate;
    const Seconds difference = m_shown - raw;
    m_extraTime += difference - elapsed;

    Seconds result = raw;
    if (m_extraTime < 0s)
        result = countDownSlower(raw, elapsed);
    else if (m_extraTime > 0s)
        result = countDownFaster(raw, elapsed);
    result = std::max<Seconds>(result, 0s);

    PVLogging::verbose(
        "Time Estimate Difference: {:.2f} seconds vs Actual Time Difference: {:.2f} seconds",
        difference.count(), elapsed.count());
    PVLogging::verbose("Smoothed Time Estimate to {:.2f} seconds from raw {:.2f} seconds (extra "
                       "time {:.2f} seconds)",
                       result.count(), raw.count(), m_extraTime.count());
    if (!m_lastLog || now - *m_lastLog >= logPeriod) {
        PVLogging::info("{:.2f} percent complete; Current Time Remaining Estimate: {:.2f} seconds; "
                        "Raw Time Remaining Estimate: {:.2f} seconds; Extra Time: {:.2f} seconds",
                        fractionCompleted * 100, result.count(), raw.count(), m_extraTime.count());
        m_lastLog = now;
    }

    m_lastUpdate = now;
    return m_shown = result;
}

Seconds PVTimeRemainingSmoother::countDownSlower(Seconds raw, Seconds elapsed) {
    const Seconds gap = -m_extraTime;
    PVLogging::verbose(
        "Slowing down time estimate decrease; migration is proceeding slower ({:.2f} seconds)",
        gap.count());
    if (gap > jumpShare * raw) {
        PVMigrationReport::sharedReport().note("Time estimate jumped to longer time estimate");
        m_extraTime = 0s;
        return raw;
    }
    const Seconds drop = paceFor(gap, raw).whenBehind * elapsed;
    m_extraTime += drop;
    return m_shown - drop;
}

Seconds PVTimeRemainingSmoother::countDownFaster(Seconds raw, Seconds elapsed) {
    const Seconds gap = m_extraTime;
    PVLogging::verbose(
        "Increasing time estimate decrease; migration is proceeding faster ({:.2f} seconds)",
        gap.count());
    if (gap > jumpShare * raw) {
        PVMigrationReport::sharedReport().note("Time estimate jumped to shorter time estimate");
        m_extraTime = 0s;
        return raw;
    }
    const Seconds drop = paceFor(gap, raw).whenAhead * elapsed;
    m_extraTime -= drop;
    return m_shown - drop;
}

} // namespace portavo
