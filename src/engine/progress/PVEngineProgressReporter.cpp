#include "engine/progress/PVEngineProgressReporter.h"

#include "engine/report/PVMigrationReport.h"
#include "platform/base/queues/Progress.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

constexpr Seconds reportPeriod = 6s;
/// A rise of the fraction beyond this is reported without waiting for the period to end.
constexpr double noticeableRise = 0.05;

} // namespace

PVEngineProgressReporter::PVEngineProgressReporter(
    std::shared_ptr<const Progress> progress,
    std::shared_ptr<MigrationProgressEventsListener> listener)
    : m_progress(std::move(progress)), m_listener(std::move(listener)) {}

void PVEngineProgressReporter::updateTimeRemaining(Seconds rawEstimate) {
    const double fraction = m_progress->fractionCompleted();
    m_countDown.with([&](CountDown& countDown) {
        const Clock::TimePoint now = Clock::now();
        const Seconds shown = countDown.smoother.smoothTimeRemaining(rawEstimate, now, fraction);
        if (!countDown.oneMinuteRemainingTime && shown <= 1min)
            countDown.oneMinuteRemainingTime = now;
    });
    reportProgress();
}

void PVEngineProgressReporter::updateTransferRate(double bytesPerSecond) {
    m_lastReportedTransferRate = bytesPerSecond;
    reportProgress();
}

std::optional<Clock::TimePoint> PVEngineProgressReporter::oneMinuteRemainingTime() const {
    return m_countDown.get().oneMinuteRemainingTime;
}

void PVEngineProgressReporter::reportProgress() {
    Queue::main().async(weakly(this, [this] { sendReport(); }));
}

void PVEngineProgressReporter::sendReport() {
    if (!m_running)
        return;
    const double fraction = m_progress->fractionCompleted();
    const bool isRecent =
        m_lastProgressUpdate && Clock::since(*m_lastProgressUpdate) < reportPeriod;
    if (isRecent && fraction - m_lastFractionSent <= noticeableRise)
        return;
    m_lastProgressUpdate = Clock::now();

    const Seconds remaining = m_countDown.get().smoother.lastReportedTimeRemaining();
    const double rate = m_lastReportedTransferRate;
    if (m_reportTimeRemaining)
        m_listener->engineMinutesRemaining(remaining / 1min, rate / 1024 / 1024);
    if (fraction != m_lastFractionSent)
        sendPercentDone(fraction);
    PVMigrationReport::sharedReport().recordProgressPercentComplete(fraction, remaining, rate);
}

void PVEngineProgressReporter::sendPercentDone(double fraction) {
    const std::int64_t completed = m_progress->completedUnitCount();
    const std::int64_t total = m_progress->totalUnitCount();
    if (completed > total)
        PVLogging::error("Migration progress surpassed {}.", total);
    m_lastFractionSent = completed < total ? fraction : 1.0;
    m_listener->enginePercentDone(m_lastFractionSent * 100);
}

} // namespace portavo
