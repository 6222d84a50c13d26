#include "sources/PVSystem_Daemon.h"

#include "engine/manager/PVManager.h"
#include "steps/PVCollectIncompatibleApps.h"

namespace portavo {

void PVSystem_Daemon::prepareIncompatibleApplicationsList() {
    PVManager::waitOnBlacklistUpdate();

    std::lock_guard lock(m_incompatibleAppsMutex);
    if (incompatibleAppsListedPaths())
        return;

    // Only once it has collected may other threads see it.
    m_incompatibleApps.set(PVCollectIncompatibleApps::collectForMigration(
        *this, [this] { return path(); }, LogLevel::Error));
}

std::shared_ptr<PVCollectIncompatibleApps> PVSystem_Daemon::incompatibleAppsListedPaths() const {
    return m_incompatibleApps.get();
}

bool PVSystem_Daemon::isPathInIncompatibleApplicationsList(const Path& path) const {
    auto finder = incompatibleAppsListedPaths();
    return finder && finder->isPathInIncompatibleApplicationsList(path);
}

std::vector<Path> PVSystem_Daemon::incompatiblePathsUnderPath(const Path& path) const {
    auto finder = incompatibleAppsListedPaths();
    if (!finder)
        return {};

    const Path prefix = path.withoutTrailingSlash();
    std::vector<Path> paths;
    for (const Path& found : finder->foundFiles()) {
        if (found.string().starts_with(prefix.string()))
            paths.push_back(found);
    }
    return paths;
}

Array PVSystem_Daemon::incompatibleAppData() const {
    auto finder = incompatibleAppsListedPaths();
    return finder ? finder->applicationData() : Array();
}

} // namespace portavo
