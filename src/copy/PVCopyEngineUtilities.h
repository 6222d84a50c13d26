#pragma once

#include "platform/files/Files.h"

#include <optional>
#include <string_view>

namespace portavo {

/// Helpers that the copy engine, its copiers and the manager share. Thread-safe.
class PVCopyEngineUtilities {
public:
    PVCopyEngineUtilities() = delete;

    /// Whether this is the name of a file whose loss is not worth telling anyone about.
    static bool shouldIgnoreErrorFile(std::string_view name);

    /// Creates `folder` and whatever is missing above it. Each new folder takes the owner, mode
    /// and dates of the folder as far from the end of `matchingPermissionsOfPath`, or the mode
    /// 0775 if there is none. Failures are only logged.
    static void ensureParentPathExists(const Path& folder,
                                       const std::optional<Path>& matchingPermissionsOfPath = {});

    // Both give the model's owner, mode and dates.
    static Result<void> createFolderLike(const Path& folder, const files::Status& model);
    static Result<void> applyAttributes(const Path& item, const files::Status& model);
};

} // namespace portavo
