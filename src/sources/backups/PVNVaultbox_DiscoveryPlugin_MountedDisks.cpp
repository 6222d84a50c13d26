#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"

#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"

namespace portavo {

using Plugin = PVNVaultbox_DiscoveryPlugin;

// TODO(backups): the backup sets, backup disks and disk images on mounted volumes and shares.
// Until they are made, a volume or share shows no backups.

void Plugin::scanMountedDisk(const std::shared_ptr<DLDisk>&) {}

int Plugin::addSystemsFromBLDataVolume(const Path&, const std::optional<Url>&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&) {
    return 0;
}

std::vector<std::shared_ptr<PVSystem_Daemon_BLSparseBundle>>
Plugin::addSystemsFromBLSparseBundles(const std::vector<Path>&, const Path&,
                                      const std::optional<Url>&,
                                      const std::optional<std::string>&) {
    return {};
}

std::optional<PVPrimaryIdentifier>
Plugin::createBLSystemforMountPoint(const Path&, const std::optional<std::string>&,
                                    const std::optional<Url>&, const Path&) {
    return std::nullopt;
}

} // namespace portavo
