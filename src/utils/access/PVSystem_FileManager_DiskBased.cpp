/*
 * Serves a system whose files lie on a disk of this computer, by turning the system's paths into
 * paths below m_root. The factory picks this class or, for a root with a paired data volume,
 * PVSystem_FileManager_ROSV. Attribute and bundle queries get their paths from localPath(), and so
 * from pathToRemoteFile(), where clamping and locate() happen. Files are read where they are, so
 * MakeAvailable does no more than Existence.
 */
#include "utils/access/PVSystem_FileManager_DiskBased.h"

#include "platform/disks/DLManager.h"
#include "platform/files/Attributes.h"
#include "platform/packages/Bundle.h"
#include "utils/access/PVSystem_FileManager_ROSV.h"

namespace portavo {

namespace {

// The root must be the mount point of a system volume itself: a folder further down gives none,
// and so does a data volume without a mount point.
std::optional<Path> pairedDataRoot(const Path& root) {
    auto disk = DLManager::shared()->diskForPath(root);
    if (!disk || disk->role() != DiskRole::System || disk->mountPoint() != root.asFolder())
        return std::nullopt;
    auto dataVolume = getPairedVolumeWithRole(*disk, DiskRole::Data);
    return dataVolume ? dataVolume->mountPoint() : std::nullopt;
}

PVResourceValues resourceValuesOf(const Path& item, const files::Status& status,
                                  const PVResourceKeys& keys) {
    PVResourceValues values{.fileResourceType = status.type};
    for (PVResourceKey key : keys) {
        switch (key) {
        case PVResourceKey::FileResourceType:
            // The type was set above, whether asked for or not.
            break;
        case PVResourceKey::TotalFileSize:
            values.totalFileSize = status.size;
            break;
        case PVResourceKey::ContentModificationDate:
            values.contentModificationDate = status.modified.date();
            break;
        case PVResourceKey::LinkCount:
            values.linkCount = status.linkCount;
            break;
        case PVResourceKey::VolumeIdentifier:
            values.volumeIdentifier = status.identity.device;
            break;
        case PVResourceKey::InodeNumber:
            values.inodeNumber = status.identity.inode;
            break;
        case PVResourceKey::IsSystemImmutable:
            // The flags are not taken from the status but read from the item separately. If that
            // fails, the answer is false rather than empty.
            values.isSystemImmutable =
                (files::flags(item).value_or(0) & files::flag::systemImmutable) != 0;
            break;
        }
    }
    return values;
}

} // namespace

std::shared_ptr<PVSystem_FileManager_DiskBased>
PVSystem_FileManager_DiskBased::appropriateDiskFileMangerForSystemRoot(const Path& root) {
    if (auto dataRoot = pairedDataRoot(root))
        return std::make_shared<PVSystem_FileManager_ROSV>(root, *dataRoot);
    return std::make_shared<PVSystem_FileManager_DiskBased>(root);
}

PVSystem_FileManager_DiskBased::PVSystem_FileManager_DiskBased(const Path& root)
    : m_root(root.asFolder()) {}

Path PVSystem_FileManager_DiskBased::locate(const Path& path) const {
    return m_root / path;
}

PVRemoteFile PVSystem_FileManager_DiskBased::pathToRemoteFile(const Path& path, Lookup lookup) {
    // Clamping comes before locate(), while the path is still the system's own. Once joined to
    // m_root, the system's top would no longer be the top of the path.
    Path item = locate((Path("/") / path).clamped());
    // A link is an item of the system even if it leads nowhere.
    const bool exists = lookup != Lookup::PathOnly && files::isPresent(item);
    return {std::move(item), exists};
}

Result<std::map<Path, PVResourceValues>>
PVSystem_FileManager_DiskBased::resourceValuesForKeys(const PVResourceKeys& keys,
                                                      const std::vector<Path>& paths) {
    std::map<Path, PVResourceValues> values;
    for (const Path& path : paths) {
        const Path item = localPath(path);
        // An item whose status cannot be read is skipped and does not fail the whole call, so
        // callers must expect fewer entries than paths. A path given twice keeps its first entry.
        if (auto status = files::status(item))
            values.emplace(path, resourceValuesOf(item, *status, keys));
    }
    return values;
}

std::map<Path, packages::BundleInfo>
PVSystem_FileManager_DiskBased::bundleInformationAtPaths(const std::vector<Path>& paths) {
    std::map<Path, packages::BundleInfo> information;
    for (const Path& path : paths) {
        if (auto bundle = packages::Bundle::open(localPath(path)))
            information.emplace(path, bundle->info());
    }
    return information;
}

} // namespace portavo
