#include "engine/manager/PVManager.h"
#include "paths/PVPaths.h"
#include "steps/PVCollectIncompatibleApps.h"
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

    m_incompatibleAppsData.set(PVCollectIncompatibleApps::collectForMigration(
        *m_initialSystem,
        [this]() -> std::optional<Path> {
            const auto fileSystem = sourceFileSystem();
            return fileSystem ? fileSystem->slash() : std::nullopt;
        },
        LogLevel::Information));
    sendProgressMessage(std::nullopt);
}

} // namespace portavo
