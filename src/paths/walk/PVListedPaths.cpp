#include "paths/walk/PVListedPaths.h"

#include "paths/PVPaths.h"
#include "sources/PVSystem_Daemon.h"

#include <algorithm>

namespace portavo {

PVListedPaths::PVListedPaths(const PVPaths& pather) {
    PathSet skipped = pather.allDoNotScanPaths();
    addAll(skipped, pather.allUserHomeDirectories());
    m_skippedPaths = std::make_shared<const PathSet>(std::move(skipped));

    add(List::System, pather.allSystemFiles());
    add(List::Printer, pather.allPrinterFiles());
    add(List::Incompatible, pather.allIncompatiblePaths());
    add(List::Claimed, pather.allConfMigratorClaimedPaths());
    add(List::LegacyServer, pather.relevantLegacyServerPaths());
    add(List::Skipped, m_skippedPaths);
    add(List::Firmlink, pather.allFirmlinkPaths());

    for (const Path& prefix : pather.pathOverridesOfType(PVPathOverrideType::DoNotCoalescePrefixes))
        m_doNotCoalescePrefixes.push_back(prefix.withoutTrailingSlash().string());
    const auto source = pather.system();
    m_isLegacyServerInstall = source && source->isLegacyServerInstall();
}

void PVListedPaths::add(List list, SharedPathSet paths) {
    m_memberships.reserve(m_memberships.size() + paths->size());
    for (const Path& path : *paths)
        m_memberships[path.string()].add(list);
    m_lists.push_back(std::move(paths));
}

void PVListedPaths::add(List list, PathSet paths) {
    add(list, std::make_shared<const PathSet>(std::move(paths)));
}

PVListedPaths::Membership PVListedPaths::membershipOf(const Path& path) const {
    const auto found = m_memberships.find(path.string());
    return found != m_memberships.end() ? found->second : Membership();
}

bool PVListedPaths::hasDoNotCoalescePrefix(const Path& path) const {
    return std::ranges::any_of(m_doNotCoalescePrefixes, [&](const std::string& prefix) {
        return path.string().starts_with(prefix);
    });
}

} // namespace portavo
