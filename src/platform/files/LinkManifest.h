#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <optional>
#include <vector>

namespace portavo::files {

/// A line of a system's firm-link manifest or of its synthetic-link configuration.
struct ManifestLink {
    /// Both are absolute and clamped, and have no trailing "/".
    Path path;
    /// None for a synthetic folder.
    std::optional<Path> target;
};

/// Each line is a path and, after a tab, its target. Empty lines and those that begin with "#"
/// are passed over.
Result<std::vector<ManifestLink>> readLinkManifest(const Path& manifest);

} // namespace portavo::files
