#pragma once

#include "copy/PVCopyEngineCopier.h"
#include "networking/actions/windows/PVWindowsCopyPathAction.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace portavo {

inline constexpr std::string_view PVCopyEngineWindowsPathCopierErrorDomain =
    "PVCopyEngineWindowsPathCopierErrorDomain";

enum class PVCopyEngineWindowsPathCopierError {
    /// The PC answered path properties, but none for this path.
    SourcePathMissing = 100,
    /// The copier base's pre-phase answered no.
    PrerequisiteConditionFailed = 101,
    /// No copy engine, no source system, or one without file access.
    InvalidState = 102,
    /// The PC answered no path properties at all: its agent lacks the path-information action.
    NotBackwardCompatible = 103,
};

/// Copies one path of a PC to the copier's destination with the agent's copy-path action. The
/// agent names the files, and one that would leave the destination is refused.
///
/// Threading is that of every copier.
class PVCopyEngineWindowsPathCopier : public PVCopyEngineCopier,
                                      public PVNWindowsCopyPathActionDelegate {
public:
    using PVCopyEngineCopier::PVCopyEngineCopier;

    std::string_view className() const override { return "PVCopyEngineWindowsPathCopier"; }
    std::string description() const override;

    /// Asks the PC for the path's full form.
    PVCopierResult preProcessReturningError() override;
    PVCopierResult processReturningError() override;

    // What the copy-path action tells
    void copyActionUpdatedFile(PVWindowsCopyPathAction& action, const PVNWindowsFile& file,
                               std::uint64_t partialLength) override;
    void copyActionFinishedFile(PVWindowsCopyPathAction& action, const PVNWindowsFile& file,
                                std::uint64_t length) override;
    bool copyActionShouldContinue(PVWindowsCopyPathAction&) override { return shouldContinue(); }

    /// The PC path, as the PC writes it.
    std::string windowsSourcePath;
    /// The path's full form from the PC.
    std::string expandedPath;
    std::uint64_t quantityDataReceived() const { return m_quantityDataReceived; }

private:
    PVCopierResult failWith(PVCopyEngineWindowsPathCopierError code) const;

    std::atomic<std::uint64_t> m_quantityDataReceived = 0;
};

} // namespace portavo
