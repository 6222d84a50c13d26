#pragma once

#include "platform/files/Files.h"

#include <functional>

namespace portavo::files {

/// Moves a staged item into place. Folders merge, whatever is only at the destination stays, and
/// everything else replaces what is there, except a folder that is not empty. A root-owned link
/// such as "/var" stands for the folder it leads to.
///
/// What the destination lacks goes there in one rename, so a shove that was killed can be run
/// again. The source may lie inside the destination; it is gone once all of it was moved, and what
/// could not be moved stays in it. Nothing is synced.
class Shove {
public:
    /// The one option bit that has a meaning here: a staged folder's owner, mode, times and
    /// attributes replace those of the folder it merges into, the top one included.
    static constexpr unsigned replaceFolderMetadata = 0x08;

    /// A failure's code is an errno, and its user information has these strings.
    static constexpr std::string_view sourcePathKey = "ShoveSourcePath";
    static constexpr std::string_view failedCallKey = "ShoveFailedCall";
    /// Further keys that a failure may carry.
    static constexpr std::string_view sourceAttributesKey = "ShoveSourceAttributes";
    static constexpr std::string_view destinationAttributesKey = "ShoveDestinationAttributes";
    static constexpr std::string_view lineNumberKey = "ShoveLineNumber";
    static constexpr std::string_view projectVersionKey = "ShoveProjectVersion";

    enum class Level { Note = 0, Problem = 2 };

    struct Request {
        Path source;
        Path destination;
        unsigned options = 0;
        /// Each may be empty, and is called on the caller's thread.
        std::function<void(Level, const std::string& message)> onLog;
        std::function<void(const Error&)> onFailure;
    };

    /// 0 if everything was moved, else the errno of the first failure.
    static int run(const Request& request);
};

} // namespace portavo::files
