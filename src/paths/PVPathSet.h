#pragma once

#include "platform/files/Path.h"

#include <memory>
#include <set>

namespace portavo {

/// Paths within one system, wherever it is mounted. A folder ends in "/", and that counts.
using PathSet = std::set<Path>;
/// For lists that are too long to copy. Never null.
using SharedPathSet = std::shared_ptr<const PathSet>;

/// Whether the set holds the folder, in either spelling, or anything below it.
inline bool holdsPathAtOrBelow(const PathSet& paths, const Path& folder) {
    const auto next = paths.lower_bound(folder.asFolder());
    return (next != paths.end() && next->isAtOrBelow(folder)) ||
           paths.contains(folder.withoutTrailingSlash());
}

inline void addAll(PathSet& paths, const PathSet& others) {
    paths.insert(others.begin(), others.end());
}

inline void removeAll(PathSet& paths, const PathSet& others) {
    for (const Path& path : others)
        paths.erase(path);
}

} // namespace portavo
