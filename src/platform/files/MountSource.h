#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <string>

namespace portavo::files {

/// A name for the file system that holds `path`, equal for two paths only when they are on the
/// same one. A volume that is a folder of the host counts as a file system of its own, even on
/// the disk that holds the root.
Result<std::string> mountedFromName(const Path& path);

} // namespace portavo::files
