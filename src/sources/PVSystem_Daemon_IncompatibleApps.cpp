#include "sources/PVSystem_Daemon.h"

#include "engine/manager/PVManager.h"
#include "steps/PVCollectIncompatibleApps.h"
#include "utils/PVLogging.h"

namespace portavo {

void PVSystem_Daemon::prepareIncompatibleApplicationsList() {
    PVManager::waitOnBlacklistUpdate();

    std::lock_guard lock(m_incompatibleAppsMutex);
    if (incompatibleAppsListedPaths())
        return;

    const bool isUpgrade = PVManager::isUpgradeOrSUInProgress();
    auto finder = std::make_shared<PVCollectIncompatibleApps>(*this, /*domain=*/0,
                                                              /*quarantine=*/isUpgrade,
                                                              /*isUpdate=*/!isUpgrade);
    // An upgrade's source is the old system, set aside in a folder of the new one.
    if (auto root = path(); isUpgrade && root) {
        finder->setAlternateQuarantineFolderLocation(root->parent());
        finder->setAlternateListRoot(root->parent());
    }
    finder->collect();
    // Only now may other threads see it.
    m_incompatibleApps.set(finder);

    if (!finder->foundFiles().empty()) {
        PVLogging::error("The following files are not compatible with this system: {}",
                         fmt::format("{}", fmt::join(finder->foundFiles(), ", ")));
    }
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
