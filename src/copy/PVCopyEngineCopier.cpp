/*
 * Resolves a copier's relative paths against its engine's system paths, and turns the byte totals
 * and finished files that a copy reports into progress, a transfer rate and item counts. The first
 * phase starts the clock and hooks the copier's progress into its parent's; the closing call fills
 * that progress up and records the source path as completed. In between, running totals are
 * counted ahead of the files they belong to, and finished files settle that advance, so both kinds
 * of report share two counters. Unit counts change on the manager's progress queue, which the
 * caller waits for.
 */
#include "copy/PVCopyEngineCopier.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/report/PVMigrationReport.h"
#include "platform/base/queues/Progress.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

// Binary, so 13,107,200 bytes read as 12.50 MB.
constexpr double megabyte = 1 << 20;
constexpr std::uint64_t bytesBetweenRateLines = 100 << 20;

const Queue& progressQueue() {
    return PVManager::sharedManager().progressQueue();
}

void reportToAccountant(std::uint64_t items, std::uint64_t bytes) {
    PVEngineProgress::sharedEngineProgress().registerCurrentPhaseProgressNewItemsCompleted(items,
                                                                                           bytes);
}

// An absent part comes out as none, which lets calls be nested without a check between them.
std::optional<Path> below(const std::optional<Path>& root, const std::optional<Path>& relative) {
    if (!root || !relative)
        return std::nullopt;
    return *root / relative->clamped();
}

/// The last five units are left for the copier's end.
std::int64_t milestoneFor(std::uint64_t bytes, std::uint64_t total) {
    // The answer is the upper end of the quarter that the total has reached, and a boundary
    // belongs to the lower quarter. Of 1000 bytes, 250 give 25, 251 give 50 and 751 give 95.
    for (const std::int64_t percent : {25, 50, 75}) {
        if (static_cast<double>(bytes) <= static_cast<double>(total) * (percent / 100.0))
            return percent;
    }
    return 95;
}

} // namespace

PVCopyEngineCopier::PVCopyEngineCopier(const std::shared_ptr<PVCopyEngine>& engine)
    : m_engine(engine) {}

PVCopyEngineCopier::~PVCopyEngineCopier() = default;

std::optional<Path> PVCopyEngineCopier::sourcePath() const {
    // The locked pointer keeps the engine alive while its path is read through a reference.
    const auto owner = engine();
    return owner ? below(owner->sourceSystemPath(), m_relativeSourcePath) : std::nullopt;
}

std::optional<Path> PVCopyEngineCopier::destinationPath() const {
    const auto owner = engine();
    return owner ? below(owner->destinationSystemPath(), m_relativeDestinationPath) : std::nullopt;
}

std::optional<Path> PVCopyEngineCopier::sandboxedDestinationPath() const {
    const auto owner = engine();
    if (!owner)
        return std::nullopt;
    return below(below(owner->destinationSystemPath(), PVSandboxTools::sandboxPath()),
                 m_relativeDestinationPath);
}

std::optional<Path> PVCopyEngineCopier::destinationPathConsideringSandbox() const {
    const auto owner = engine();
    return owner && owner->useSandbox() ? sandboxedDestinationPath() : destinationPath();
}

void PVCopyEngineCopier::setCopySize(std::uint64_t size, std::uint64_t count) {
    m_copySize = size;
    m_copyFileCount = count;
    if (size != 0)
        m_progress = Progress::create();
}

bool PVCopyEngineCopier::wasCompletedEarlier() const {
    // Tracking plays no part here: it only decides whether finallyWithErrorOccured() records the
    // path.
    return m_relativeSourcePath && !m_repeatCopyIfCompleted &&
           PVManager::sharedManager().engine()->copyWasCompletedForPath(*m_relativeSourcePath);
}

bool PVCopyEngineCopier::shouldContinue() const {
    const auto owner = engine();
    return !owner || owner->shouldContinueButMustCheckFast(true);
}

PVCopierResult PVCopyEngineCopier::checkEngine(bool fast) const {
    const auto owner = engine();
    // A phase needs an engine: without one it ends as stopped, whereas shouldContinue() then
    // answers true.
    return owner && owner->shouldContinueButMustCheckFast(fast) ? PVCopierResult() : stopped();
}

PVCopierResult PVCopyEngineCopier::preProcessReturningError() {
    TRY(checkEngine(true));
    m_startTime = Clock::now();
    // Made anew, so that a copier that runs again starts from zero units.
    m_progress = m_copySize != 0 ? Progress::create() : nullptr;
    // Once true, this vouches for m_progress and m_parentProgress, which later code uses without a
    // null check. Units are cut to whole ones when the child is added: 2.7 become 2, and anything
    // below 1 would become 0.
    m_isParentExpectingProgress =
        m_progress && m_parentProgress && m_parentProgressPendingUnits >= 1.0;
    if (!m_isParentExpectingProgress)
        return {};

    progressQueue().sync([this] {
        m_progress->setTotalUnitCount(100);
        m_parentProgress->addChild(m_progress,
                                   static_cast<std::int64_t>(m_parentProgressPendingUnits));
        PVLogging::verbose(
            "Progress info: Copier progress added [Expected: 100 - (4 | 25, 25, 25, 20)]: \n{}",
            m_progress);
    });
    return {};
}

PVCopierResult PVCopyEngineCopier::processReturningError() {
    return checkEngine(false);
}

PVCopierResult PVCopyEngineCopier::postProcessReturningError() {
    TRY(checkEngine(true));
    // Takes the expected size, so a copier that reported no bytes gets a rate too: 8,000,000 bytes
    // in 4 seconds give 2,000,000.
    if (m_copySize != 0)
        m_transferRate.set(rateSinceStart(m_copySize));

    PVManager::sharedManager().waitForLumendexToIndex([this] {
        PVLogging::info("Notified user that Lumendex is a little slow...");
        PVMigrationReport::sharedReport().note("Notified user Lumendex was slow");
        progressString.set(localized("WAITING_FOR_LUMENDEX"));
    });
    return {};
}

void PVCopyEngineCopier::finallyWithErrorOccured(bool errorOccurred) {
    // Happens after a failure too, so the parent still receives the copier's whole share, for
    // instance the units from 95 to 100.
    if (m_isParentExpectingProgress) {
        progressQueue().sync([this] {
            if (m_progress->completedUnitCount() != m_progress->totalUnitCount())
                m_progress->setCompletedUnitCount(m_progress->totalUnitCount());
            PVLogging::verbose("Progress info: Copier progress finish confirmed: \n{}",
                               m_parentProgress);
        });
    }
    if (!errorOccurred && m_tracksCompletedPaths && m_relativeSourcePath)
        PVManager::sharedManager().engine()->copyCompletedForPath(*m_relativeSourcePath);
}

void PVCopyEngineCopier::sizeCompletedUpdate(std::uint64_t bytes) {
    if (m_copySize != 0)
        PVLogging::verbose("Copier: size received - {} bytes of {} bytes", bytes, m_copySize);
    else
        PVLogging::verbose("Copier: size received - {} bytes (unit copier)", bytes);
    if (bytes == 0)
        return;

    // This changes the counters on the caller's thread, outside the queue, and so relies on
    // reports never overlapping.
    countBytesInFlight(bytes);

    if (m_copySize != 0 && bytes > m_copySize) {
        PVLogging::error("Amount of data copied is larger than expected - {} bytes vs {} bytes",
                         bytes, m_copySize);
    }
    // Waiting for the block lets it use the caller's variables by reference. A total beyond the
    // expected size leaves the milestone where it was but still updates the rate.
    progressQueue().sync([&] {
        if (m_isParentExpectingProgress && bytes <= m_copySize)
            advanceToMilestone(bytes);
        measureTransferRate(bytes);
    });
}

void PVCopyEngineCopier::countBytesInFlight(std::uint64_t bytes) {
    // Finished files already cover this total, and the unsigned subtraction below would wrap
    // around.
    if (bytes <= m_accumulatedBytesCopied)
        return;
    const std::uint64_t inFlight = bytes - m_accumulatedBytesCopied;
    // Only the growth is reported, without an item. With 100 bytes finished and 10 in flight, a
    // total of 130 makes 30 in flight and reports 20.
    if (inFlight > m_lastDeltaSinceAccumulatedBytesUpdated)
        reportToAccountant(0, inFlight - m_lastDeltaSinceAccumulatedBytesUpdated);
    m_lastDeltaSinceAccumulatedBytesUpdated = inFlight;
}

void PVCopyEngineCopier::advanceToMilestone(std::uint64_t bytes) {
    const std::int64_t milestone = milestoneFor(bytes, m_copySize);
    if (m_progress->completedUnitCount() == milestone)
        return;
    m_progress->setCompletedUnitCount(milestone);
    PVLogging::verbose("Progress info: Copier progress updated: \n{}", m_parentProgress);
}

void PVCopyEngineCopier::measureTransferRate(std::uint64_t bytes) {
    const double rate = rateSinceStart(bytes);
    m_transferRate.set(rate);
    // The observable changes with each report, but the log waits for another 100 MB: after a line
    // at 150 MB the next comes at 250 MB or later.
    if (bytes < m_lastSizeUpdate + bytesBetweenRateLines)
        return;
    m_lastSizeUpdate = bytes;
    PVLogging::info("\t ({}) Transfer Rate = {:.2f} MB/s", className(), rate / megabyte);
}

double PVCopyEngineCopier::rateSinceStart(std::uint64_t bytes) const {
    // An average over the whole run so far, not the speed of the moment. It is 0 while no time has
    // passed, which avoids a division by zero.
    const double elapsed = Clock::since(m_startTime).count();
    return elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0;
}

void PVCopyEngineCopier::finishedFileAtPath(const Path& file) {
    // A file that cannot be examined counts as an item of no size.
    countFinishedFile(file, files::status(file).value_or(files::Status{}));
}

void PVCopyEngineCopier::countFinishedFile(const Path& file, const files::Status& status) {
    // Folders are not counted, and a file with several links counts only under the first name
    // reported, when its identity is new to the set.
    if (!status.isFolder() &&
        (status.linkCount < 2 || m_hardlinkInodes.insert(status.identity).second)) {
        // Bytes reported in flight are deducted. A file of 50 with 30 in flight reports 20 more;
        // with 80 in flight it reports none and leaves 30 for the next file. The minimum keeps
        // both subtractions from wrapping.
        const std::uint64_t countedInFlight =
            std::min(status.size, m_lastDeltaSinceAccumulatedBytesUpdated);
        m_accumulatedBytesCopied += status.size;
        m_lastDeltaSinceAccumulatedBytesUpdated -= countedInFlight;
        reportToAccountant(1, status.size - countedInFlight);
    }
    // The engine hears of folders and further links as well, although they were not counted.
    if (const auto owner = engine())
        owner->finishedFileAtPath(file);
}

std::string PVCopyEngineCopier::sizeDescription() const {
    if (m_copySize == 0)
        return "0 MB";
    return fmt::format("{:2.2f} MB", static_cast<double>(m_copySize) / megabyte);
}

std::string PVCopyEngineCopier::sandboxDescription() const {
    const auto owner = engine();
    return owner && owner->useSandbox() ? "Using Sandbox" : "No Sandbox";
}

std::string PVCopyEngineCopier::description() const {
    // Without an engine neither full path can be formed, so the relative destination is shown
    // instead.
    if (!engine()) {
        return fmt::format("Copy: {} -> {} ({}) - No Engine Yet", sourcePath(),
                           m_relativeDestinationPath, sizeDescription());
    }
    return fmt::format("Copy: {} -> {} ({} - {})", sourcePath(),
                       destinationPathConsideringSandbox(), sizeDescription(),
                       sandboxDescription());
}

} // namespace portavo
