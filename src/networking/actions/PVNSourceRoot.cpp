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

PVNSourceRoot::Withholding PVNSourceRoot::withholding() const {
    const Path folder = m_root / Path(withheldFolder);
    Withholding withholding;
    if (const auto resolved = files::resolveLinks(folder))
        withholding.folder = *resolved;
    if (const auto status = files::statusFollowingLink(folder); status && status->isFolder())
        withholding.identity = status->identity;
    return withholding;
}

bool PVNSourceRoot::Withholding::covers(const Path& item) const {
    if (!folder)
        return false;
    const Path spelt = item.withoutTrailingSlash();
    const auto followed = files::resolveLinks(spelt);
    if (followed && followed->isAtOrBelow(*folder))
        return true;
    // A link, or a dangling one, may lie there itself and lead elsewhere.
    if (spelt.isRoot() || (followed && !files::isLink(spelt)))
        return false;
    const auto parent = files::resolveLinks(spelt.parent());
    return parent && (*parent / Path(spelt.name())).isAtOrBelow(*folder);
}

} // namespace portavo
