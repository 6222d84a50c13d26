#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Observable.h"
#include "platform/files/Files.h"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace portavo {

class Progress;
class PVCopyEngine;

/// How one of a copier's phases ended. A phase that was stopped fails without an error.
/// TRY() and fail() work as they do for a Result.
using PVCopierResult = std::expected<void, std::optional<Error>>;

/// One unit of copying: a path of the source system that goes to a path on the target. This base
/// copies nothing. It knows the paths, and accounts for progress, rate and completion.
///
/// A copier is set up before its engine runs, and its phases run on the engine's thread. An
/// override of a phase calls its base's first. sizeCompletedUpdate() and finishedFileAtPath() may
/// come from any thread, but never two calls at once.
class PVCopyEngineCopier {
public:
    explicit PVCopyEngineCopier(const std::shared_ptr<PVCopyEngine>& engine = nullptr);
    virtual ~PVCopyEngineCopier();

    std::shared_ptr<PVCopyEngine> engine() const { return m_engine.lock(); }
    void setEngine(const std::shared_ptr<PVCopyEngine>& engine) { m_engine = engine; }

    // What goes where, relative to the engine's two system paths

    /// A PC's copiers have none, and so are never recorded as completed or skipped.
    const std::optional<Path>& relativeSourcePath() const { return m_relativeSourcePath; }
    void setRelativeSourcePath(std::optional<Path> path) { m_relativeSourcePath = std::move(path); }
    const std::optional<Path>& relativeDestinationPath() const { return m_relativeDestinationPath; }
    void setRelativeDestinationPath(std::optional<Path> path) {
        m_relativeDestinationPath = std::move(path);
    }

    // None without an engine or without the relative path. They never leave their system path.
    std::optional<Path> sourcePath() const;
    std::optional<Path> destinationPath() const;
    std::optional<Path> sandboxedDestinationPath() const;
    std::optional<Path> destinationPathConsideringSandbox() const;

    // What to expect. Set these before the copier is added to its engine, which sums them.

    std::uint64_t copySize() const { return m_copySize; }
    std::uint64_t copyFileCount() const { return m_copyFileCount; }
    void setCopySize(std::uint64_t size) { m_copySize = size; }
    void setCopySize(std::uint64_t size, std::uint64_t count);
    void setCopyFileCount(std::uint64_t count) { m_copyFileCount = count; }

    // Resuming

    bool repeatCopyIfCompleted() const { return m_repeatCopyIfCompleted; }
    void setRepeatCopyIfCompleted(bool repeat) { m_repeatCopyIfCompleted = repeat; }
    bool tracksCompletedPaths() const { return m_tracksCompletedPaths; }
    void setTracksCompletedPaths(bool tracks) { m_tracksCompletedPaths = tracks; }
    /// Whether an interrupted migration has made this copy and it is not to be repeated.
    bool wasCompletedEarlier() const;

    /// Whatever the owning step wants to find again in its delegate calls.
    const std::any& associatedObject() const { return m_associatedObject; }
    void setAssociatedObject(std::any object) { m_associatedObject = std::move(object); }

    // Progress

    /// Shown while the copier runs.
    Observable<std::string> progressString;
    /// Shown if it fails.
    Observable<std::string> errorString;
    /// In bytes a second; -1 until measured.
    const Observable<double>& transferRate() const { return m_transferRate; }

    /// Null for a copier of no size.
    const std::shared_ptr<Progress>& progress() const { return m_progress; }
    void setParentProgress(std::shared_ptr<Progress> parent) {
        m_parentProgress = std::move(parent);
    }
    void setParentProgressPendingUnits(double units) { m_parentProgressPendingUnits = units; }

    // The phases, in their order

    /// An override that leaves this one out must check the engine and call setStartTime() itself.
    virtual PVCopierResult preProcessReturningError();
    virtual PVCopierResult processReturningError();
    virtual PVCopierResult postProcessReturningError();
    /// After the phases, also when one of them failed or was never reached.
    virtual void finallyWithErrorOccured(bool errorOccurred);

    // While copying

    /// The engine's fast check; true without an engine.
    bool shouldContinue() const;
    /// `bytes` is this copier's running total.
    void sizeCompletedUpdate(std::uint64_t bytes);
    /// For each item written. A file with several links is recognised by its link count, so
    /// report it only once the others exist.
    virtual void finishedFileAtPath(const Path& file);

    /// Whether the last copy brought the folder `item`, relative to the destination, with all
    /// that the source sent of it, by the copy's own account of what arrived. None where the
    /// copier keeps no account: the source is then at hand, to be compared with.
    virtual std::optional<bool> arrivedWhole(const Path& /*item*/) const { return std::nullopt; }

    /// For the log.
    virtual std::string_view className() const { return "PVCopyEngineCopier"; }
    virtual std::string description() const;

protected:
    /// The result of a phase that was told to stop.
    static PVCopierResult stopped() { return PVCopierResult(std::unexpect); }

    void setStartTime(Clock::TimePoint time) { m_startTime = time; }

    /// As "12.50 MB", or "0 MB".
    std::string sizeDescription() const;
    /// "Using Sandbox" or "No Sandbox".
    std::string sandboxDescription() const;

    /// finishedFileAtPath()'s accounting, for a copier that has the file's status at hand.
    void countFinishedFile(const Path& file, const files::Status& status);

private:
    PVCopierResult checkEngine(bool fast) const;
    void countBytesInFlight(std::uint64_t bytes);
    void advanceToMilestone(std::uint64_t bytes);
    void measureTransferRate(std::uint64_t bytes);
    double rateSinceStart(std::uint64_t bytes) const;

    std::weak_ptr<PVCopyEngine> m_engine;
    std::optional<Path> m_relativeSourcePath;
    std::optional<Path> m_relativeDestinationPath;
    std::uint64_t m_copySize = 0;
    std::uint64_t m_copyFileCount = 0;
    bool m_repeatCopyIfCompleted = false;
    bool m_tracksCompletedPaths = true;
    std::any m_associatedObject;

    std::shared_ptr<Progress> m_progress;
    std::shared_ptr<Progress> m_parentProgress;
    double m_parentProgressPendingUnits = 0;
    bool m_isParentExpectingProgress = false;

    Observable<double> m_transferRate{-1.0};
    Clock::TimePoint m_startTime = Clock::now();
    /// The running total at the last line about the rate.
    std::uint64_t m_lastSizeUpdate = 0;

    /// Of the finished files.
    std::uint64_t m_accumulatedBytesCopied = 0;
    /// Counted in flight, and not to be counted again when their files finish.
    std::uint64_t m_lastDeltaSinceAccumulatedBytesUpdated = 0;
    std::set<files::Identity> m_hardlinkInodes;
};

} // namespace portavo
