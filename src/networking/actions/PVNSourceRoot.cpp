#include "networking/actions/PVNSourceRoot.h"

namespace portavo {

Path PVNSourceRoot::pathOf(const Path& requested) const {
    std::string spelling = requested.string();
    const std::string_view prefix = dataVolumePrefix;
    if (spelling.starts_with(prefix) || spelling == prefix.substr(0, prefix.size() - 1))
        spelling = "/" + spelling.substr(std::min(spelling.size(), prefix.size()));
    Path clamped = Path("/" + spelling).clamped();
    if (clamped.isRoot() || clamped.empty())
        return m_root.asFolder();
    Path local = m_root / clamped;
    return requested.hasTrailingSlash() ? local.asFolder() : local;
}

} // namespace portavo
