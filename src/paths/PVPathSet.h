#pragma once

#include "platform/files/Path.h"

#include <memory>
#include <set>

namespace portavo {

/// Paths within one system, wherever it is mounted. A folder ends in "/", and that counts.
using PathSet = std::set<Path>;
/// For lists that are too long to copy. Never null.
using SharedPathSet = std::shared_ptr<const PathSet>;

} // namespace portavo
