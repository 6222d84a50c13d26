#pragma once

#include "platform/files/Path.h"

#include <set>

namespace portavo {

/// The paths whose copy has finished. A folder stands for everything below it, and a trailing "/"
/// makes no difference. For one thread at a time.
class PVCompletedPaths {
public:
    void add(const Path& path) { m_paths.insert(path.withoutTrailingSlash()); }
    bool covers(const Path& path) const;

    /// Without their trailing "/".
    const std::set<Path>& paths() const { return m_paths; }

private:
    std::set<Path> m_paths;
};

} // namespace portavo
