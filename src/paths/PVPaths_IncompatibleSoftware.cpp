#include "engine/manager/PVManager.h"
#include "paths/PVPaths.h"
#include "steps/PVCollectIncompatibleApps.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

const PathSet& PVPaths::allIncompatiblePaths() const {
    std::lock_guard lock(m_incompatibleAppsMutex);
    if (!incompatibleAppsData())
        findIncompatibleApps();
    return incompatibleAppsData()->foundFiles();
}

std::shared_ptr<PVCollectIncompatibleApps> PVPaths::incompatibleAppsData() const {
    return m_incompatibleAppsData.get();
}

void PVPaths::findIncompatibleApps() const {
    sendProgressMessage("PV_PATH_PROGRESS_UPDATING_INCOMPATIBLE_SOFTWARE_LIST");
    PVManager::waitOnBlacklistUpdate();
    sendProgressMessage("PV_PATH_PROGRESS_LOOKING_INCOMPATIBLE_SOFTWARE");

    constexpr int systemDomain = 0;
    const bool isUpgrade = PVManager::isUpgradeOrSUInProgress();
    const auto collector = std::make_shared<PVCollectIncompatibleApps>(
        *m_initialSystem, systemDomain, /*quarantine=*/isUpgrade, /*isUpdate=*/!isUpgrade);

    // During an upgrade the source is the archived system, in a folder of the new one.
    const auto fileSystem = isUpgrade ? sourceFileSystem() : nullptr;
    if (const auto slash = fileSystem ? fileSystem->slash() : std::nullopt) {
        collector->setAlternateQuarantineFolderLocation(slash->parent());
        collector->setAlternateListRoot(slash->parent());
    }

    collector->collect();
    m_incompatibleAppsData.set(collector);
    if (!collector->foundFiles().empty())
        PVLogging::info("The following files are not compatible with this system: {}",
                        fmt::format("{}", fmt::join(collector->foundFiles(), ", ")));
    sendProgressMessage(std::nullopt);
}

} // namespace portavo
