#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"

#include "platform/base/text/Localization.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

using Disk = PVSystem_Daemon_BackloreDisk;

std::shared_ptr<Disk> Disk::create(const Path& mountPoint) {
    if (mountPoint.empty())
        return nullptr;
    const Path folder = mountPoint.asFolder();
    std::shared_ptr<Disk> disk(new Disk(folder.isRoot() ? "/" : folder.name()));
    disk->setPath(folder);
    if (!disk->path())
        return nullptr;
    disk->setState(PVSystemState::Mounted);
    return disk;
}

std::optional<Icon> Disk::modelIcon() const {
    return Icon{"com.quinvo.generic-backlore-disk"};
}

std::string Disk::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_BACKLORE_VOLUME");
}

double Disk::estimatedTransferRate() const {
    return 31457280.0;
}

std::string Disk::description() const {
    return fmt::format("{} {} ({} backups)", PVSystem_Daemon::description(), path(),
                       childSystems().size());
}

PVSystem_Daemon::Systems Disk::childSystems() const {
    Systems children;
    m_backupsQueue.sync([&] { children = m_availableBackups; });
    return children;
}

void Disk::addBackup(const std::shared_ptr<PVSystem_Daemon_BackloreBased>& backup) {
    const auto& session = backup->backloreSession();
    const std::optional<Path> base =
        session ? std::optional(session->dataVolumeMountPoint()) : backup->mountPoint();
    if (!base || base != path()) {
        PVLogging::error("Proposed child does not share the same URL Base! ({} vs {})", base,
                         path());
        return;
    }

    bool added = false;
    m_backupsQueue.sync([&] {
        const auto sameLocation = [&](const std::shared_ptr<PVSystem_Daemon>& child) {
            return child->location() == backup->location();
        };
        if (std::ranges::any_of(m_availableBackups, sameLocation)) {
            PVLogging::error("Not adding duplicate child backup: {}", backup->terseDescription());
            return;
        }
        m_availableBackups.push_back(backup);
        std::ranges::stable_sort(m_availableBackups, {}, [](const auto& child) {
            return child->path().value_or(Path()).string();
        });
        added = true;
    });
    if (added)
        didChange("childSystems");
}

} // namespace portavo
