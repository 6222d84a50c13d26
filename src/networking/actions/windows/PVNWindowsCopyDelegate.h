#pragma once

#include "networking/actions/windows/PVNWindowsFile.h"

#include <cstdint>

namespace portavo {

/// The codes of both copies from the agent of a PC, each in its action's own domain.
enum class PVNWindowsCopyError {
    /// The copy could not go on: the disk is full, or the agent sent something damaged.
    CopyFailed = 1,
    /// The copy went through, but some items were not written. The error's recovery options
    /// ("LocalizedRecoveryOptions") list the agent's names for them.
    FilesRefused = 2,
};

/// Hears a copy from the agent of a PC as it writes. Called on the sender's thread, one call at
/// a time.
template <class Action>
class PVNWindowsCopyDelegate {
public:
    virtual ~PVNWindowsCopyDelegate() = default;
    /// The bytes of the file written so far.
    virtual void copyActionUpdatedFile(Action& action, const PVNWindowsFile& file,
                                       std::uint64_t partialLength) = 0;
    /// The file is whole on the disk at its local path.
    virtual void copyActionFinishedFile(Action& action, const PVNWindowsFile& file,
                                        std::uint64_t length) = 0;
    /// Asked before each message of the agent; false stops the copy.
    virtual bool copyActionShouldContinue(Action& action) = 0;
};

} // namespace portavo
