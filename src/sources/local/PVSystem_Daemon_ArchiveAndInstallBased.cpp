#include "sources/local/PVSystem_Daemon_ArchiveAndInstallBased.h"

#include "platform/disks/DLManager.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

using PreviousSystem = PVSystem_Daemon_ArchiveAndInstallBased;

constexpr double bytesPerSecond = 40 << 20;

} // namespace

std::shared_ptr<PreviousSystem> PreviousSystem::create(const Path& folder,
                                                       const std::string& volumeName) {
    PVLogging::verbose("{} {} {}", __func__, folder, volumeName);
    auto disk = DLManager::shared()->diskForPath(folder);
    if (!PVSystem_Daemon_DLDiskBased::hasIdentifier(disk))
        return nullptr;
    const std::shared_ptr<PreviousSystem> system(new PreviousSystem(std::move(disk)));
    system->initWithPath(folder);
    system->setVolumeName(volumeName);
    return system;
}

std::optional<PVPrimaryIdentifier> PreviousSystem::primaryIdentifier() const {
    return fmt::format("{}:/{}", m_dlDisk->volumeUUID().value_or(""), path()->name());
}

Icon PreviousSystem::displayIcon() const {
    return Icon{m_dlDisk->diskIcon()};
}

double PreviousSystem::estimatedTransferRate() const {
    return bytesPerSecond;
}

void PreviousSystem::fixUpSlashUsersDirectoryLocation() {
    const Path link = *path() / "Users";
    const Path homes = path()->parent() / "Users";
    if (files::isPresent(link))
        return;
    if (!files::exists(homes)) {
        PVLogging::error("PVSystem_Daemon_ArchiveAndInstallBased: No /Users could be found at {}",
                         homes);
        return;
    }

    // Relative, because an absolute link is resolved inside the volume.
    if (const auto linked = files::createLink(link, "../Users"))
        PVLogging::error("{}: Linked {} to {}", className(), link, homes);
    else
        PVLogging::error("{}: Failed to link {} to {}: {}", className(), link, homes,
                         linked.error());
}

} // namespace portavo
