#pragma once

#include "platform/base/Error.h"
#include "platform/files/Path.h"

#include <optional>

namespace portavo {

class PVCopyEngineCopier;

/// Hears what happens to each copier of a PVCopyEngine, and says whether the engine may go on.
/// Calls come on the thread that runs the engine unless they say otherwise.
class PVCopyEngineDelegate {
public:
    virtual ~PVCopyEngineDelegate() = default;

    /// Once for each copier that failed, with its relative source path. `shouldReportError` is
    /// true when the delegate has not already heard of the failure through copierFailed().
    virtual void copyFailedToCopyFile(const Path& file, bool shouldReportError) = 0;

    virtual void copierStarted(PVCopyEngineCopier&) {}
    virtual void copierSuceeded(PVCopyEngineCopier&) {}

    /// A delegate that overrides copierFailed() must answer true here, or it is not called.
    virtual bool answersCopierFailed() const { return false; }
    /// A copier that was merely stopped has no error.
    virtual void copierFailed(PVCopyEngineCopier&, const std::optional<Error>&) {}

    /// May come on any thread. A fast check must be answered at once; a slow one may first wait,
    /// as for a source that has gone away.
    virtual bool copyEngineShouldContinueByFastChecking(bool /*fast*/) { return true; }

    // These two also come on the manager's progress queue, so they must neither enter that queue
    // nor wait for one that does.
    virtual void transferRateChanged(double /*bytesPerSecond*/) {}
    virtual void estimatedTimeRemainingChanged(double /*seconds*/) {}
};

} // namespace portavo
