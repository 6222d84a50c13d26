#pragma once

#include "platform/base/Url.h"

#include <optional>

// What backups need to know of mount points. Thread-safe.

namespace portavo {

/// The address of the share that holds a path; none for a path of a local volume.
std::optional<Url> serverURLForNetworkMountPoint(const Path& path);

} // namespace portavo
