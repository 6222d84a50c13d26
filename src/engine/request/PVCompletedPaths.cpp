#include "engine/request/PVCompletedPaths.h"

namespace portavo {

bool PVCompletedPaths::covers(const Path& path) const {
    Path candidate = path.withoutTrailingSlash();
    while (!m_paths.contains(candidate)) {
        if (candidate.isRoot() || candidate.empty())
            return false;
        candidate = candidate.parent().withoutTrailingSlash();
    }
    return true;
}

} // namespace portavo
