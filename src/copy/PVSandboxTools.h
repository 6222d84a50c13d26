#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <optional>
#include <string_view>
#include <vector>

namespace portavo {

inline constexpr std::string_view PVSandboxToolsErrorDomain = "PVSandboxToolsErrorDomain";
/// The only code of that domain.
inline constexpr std::int64_t PVSandboxToolsShoveFailedCode = 101;
inline constexpr std::string_view PVSandboxToolsGenericErrorDescription = "Shoving sandbox failed";
inline constexpr std::string_view PVSandboxToolsShoveFailuresFileName = "ShoveFailures.plist";

/// The staging sandbox: the folder on the target that a migration copies into, and whose contents
/// are then moved ("shoved") into place. A `sandBoxPath` is relative to the system root beside
/// it; none means sandboxPath(). Everything runs on the caller's thread.
class PVSandboxTools {
public:
    PVSandboxTools() = delete;

    /// Relative to a system root, and the same in every process and after a restart.
    static Path sandboxPath();
    /// A sibling of the sandbox.
    static Path sandboxPathWithName(std::string_view name);

    /// Makes the sandbox afresh, removing an earlier one with all it holds.
    static bool prepareSandboxForSystem(const Path& root,
                                        const std::optional<Path>& sandBoxPath = {});
    /// Throws if the sandbox would be the root itself.
    static void cleanupSandboxForSystem(const Path& root,
                                        const std::optional<Path>& sandBoxPath = {});
    static void removeSandboxAtURL(const Path& folder);

    /// Moves a staged tree to `destinationPath`, or to the root. Folders merge and files replace,
    /// but a bundle replaces the one in its place whole, and one of the platform's own is dropped.
    /// After a failure or an interruption what was not moved is still staged, and the call can be
    /// repeated.
    static Result<void> shoveSandboxAtPath(const Path& root,
                                           const std::optional<Path>& sandBoxPath = {},
                                           const std::optional<Path>& destinationPath = {});
    static void clearExistingBundleOnTarget(const Path& bundle);
    static Error retreiveErrorFromShoveFailures(const std::vector<Error>& failures, int status);

private:
    static Path dhsafeTemporaryDirectory();
};

} // namespace portavo
