/*
 * Reads backups from three levels of folders: computer, dated snapshot, volume. volumeStores lists
 * the volumes of the completed snapshots of one computer, and the two public queries narrow that
 * list, one to the newest per volume identifier, the other to a single identifier. Nothing is kept
 * between calls but the mount point. A damaged description costs only what it would have told,
 * whereas a computer's folder that cannot be listed fails the query.
 */
#include "platform/backup/BLSession.h"

#include "platform/base/Error.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/DiskFacts.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <map>

namespace portavo {
namespace {

// The layout of docs/backups.md.
constexpr std::string_view backupsFolder = "Backlore/";
constexpr std::string_view machineDescription = ".machine.plist";
constexpr std::string_view snapshotDescription = ".snapshot.plist";
// 64 << 10 is 65,536 bytes, the bound for either kind of description.
constexpr std::size_t descriptionSizeLimit = 64 << 10;

/// A damaged or missing description tells nothing.
Value readDescription(const Path& file) {
    // Callers look up keys in the result without a check, so a failure becomes an empty Value and
    // each of them supplies its own fallback.
    const auto contents = files::read(file, descriptionSizeLimit);
    return contents ? plist::parse(*contents).value_or(Value()) : Value();
}

/// The visible folders in a folder, in the order of their names. Links are no folders here, so a
/// backup cannot send a reader elsewhere on the volume.
Result<std::vector<std::string>> subfolders(const Path& folder) {
    std::vector<std::string> names = TRY(files::list(folder));
    std::erase_if(names, [&](const std::string& name) {
        // Links have a test of their own, as a link to a folder could pass for a folder.
        return name.starts_with('.') || files::isLink(folder / name) ||
               !files::isFolder(folder / name);
    });
    // The order is by bytes, so "10" comes before "9". It also settles which of two equally dated
    // backups is kept as the latest.
    std::ranges::sort(names);
    return names;
}

std::string fileSystemName(DiskFileSystem fileSystem) {
    switch (fileSystem) {
    case DiskFileSystem::XVFS:
        return "xvfs";
    case DiskFileSystem::OLFS:
        return "olfs";
    case DiskFileSystem::Other:
        break;
    }
    return "other";
}

/// When the backup completed; none while it is in progress or was given up.
std::optional<Date> completionDate(const Path& snapshot) {
    return readDescription(snapshot / snapshotDescription)["DateCompleted"].asDate();
}

} // namespace

BLVolumeType BLSession::volumeTypeForMountPoint(const Path& mountPoint) {
    const Path top = mountPoint.asFolder();
    const Path backups = top / backupsFolder;
    if (files::isLink(backups) || !files::isFolder(backups))
        return BLVolumeType::Other;
    const auto disk = DLManager::shared()->diskForPath(top);
    // The disk has to be mounted at this very folder. For a folder further down in a mounted image
    // the answer is LocalData, if it holds backups.
    const bool isImage = disk && disk->isDiskImage() && disk->mountPoint() == top;
    return isImage ? BLVolumeType::ImageData : BLVolumeType::LocalData;
}

bool BLSession::isValidMountPoint(const Path& mountPoint) {
    // Both sides are in folder form, so a trailing slash missing from the argument makes no
    // difference.
    const auto anchor = files::anchorOf(mountPoint.asFolder());
    return anchor && *anchor == mountPoint.asFolder() && files::isFolder(*anchor);
}

Result<std::shared_ptr<BLSession>>
BLSession::migrationSessionForBLVolumeMountPoint(const Path& mountPoint) {
    if (volumeTypeForMountPoint(mountPoint) == BLVolumeType::Other)
        return fail(Error::posix(ENOENT, "find backups on " + mountPoint.string()));
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<BLSession>(new BLSession(mountPoint.asFolder()));
}

Result<std::vector<BLMachineStoreInfo>> BLSession::machineStoreInfoEnumerator() const {
    const Path backups = m_mountPoint / backupsFolder;
    std::vector<BLMachineStoreInfo> machines;
    for (const std::string& folder : TRY(subfolders(backups))) {
        // The folder gives the identity and the first name. The description may replace the name
        // but never the url, so a damaged one leaves the computer findable.
        BLMachineStoreInfo machine{.url = (backups / folder).asFolder(), .name = folder};
        const Value description = readDescription(machine.url / machineDescription);
        machine.name = description["Name"].asString().value_or(machine.name);
        machine.hardwareModelIdentifier = description["HardwareModelIdentifier"].asString();
        machines.push_back(std::move(machine));
    }
    return machines;
}

Result<std::vector<BLVolumeStoreInfo>> BLSession::volumeStores(const Path& machine) const {
    // The path comes from a structure that callers can fill in themselves, so one outside this
    // volume's backups is refused before it is listed.
    if (!machine.isAtOrBelow(m_mountPoint / backupsFolder))
        return fail(Error::posix(EINVAL, "find backups of " + machine.string()));

    std::vector<BLVolumeStoreInfo> stores;
    for (const std::string& snapshotName : TRY(subfolders(machine))) {
        const Path snapshot = (machine / snapshotName).asFolder();
        const std::optional<Date> completed = completionDate(snapshot);
        // Drops snapshots in progress or given up, so the stores listed below carry a date.
        if (!completed)
            continue;
        // A snapshot that cannot be listed adds nothing, and the others are still reported.
        for (const std::string& volume :
             subfolders(snapshot).value_or(std::vector<std::string>{})) {
            const Path root = (snapshot / volume).asFolder();
            auto anchor = files::Anchor::confine(root, files::Anchor::Access::ReadOnly);
            // A volume that cannot be confined is left out, so each listed store has an anchor.
            if (!anchor)
                continue;
            const DiskFacts facts = describedVolume(root, DiskFacts{.name = volume});
            // The identifier is the UUID where there is one. Without it the name serves, so a
            // volume renamed between two backups then counts as two volumes.
            stores.push_back({
                .url = root,
                .name = facts.name,
                .fileSystemType = fileSystemName(facts.fileSystem),
                .dateBackupCompleted = completed,
                .isCaseSensitive = facts.isCaseSensitive,
                .volumeIdentifier = facts.uuid.value_or(facts.name),
                .anchor = std::make_shared<const files::Anchor>(std::move(*anchor)),
            });
        }
    }
    return stores;
}

Result<std::vector<BLVolumeStoreInfo>>
BLSession::latestVolumeStoreInfoEnumeratorForMachineStoreInfo(
    const BLMachineStoreInfo& machine) const {
    std::map<std::string, BLVolumeStoreInfo> latest;
    for (BLVolumeStoreInfo& store : TRY(volumeStores(machine.url))) {
        // Stores a copy if the identifier is new. Otherwise `store` is untouched and can still be
        // compared and moved from.
        auto [entry, added] = latest.try_emplace(store.volumeIdentifier, store);
        // Dates of 1, 3 and 2 May leave the one of 3 May. The comparison is strict, so of equal
        // dates the first listed stays.
        if (!added && entry->second.dateBackupCompleted < store.dateBackupCompleted)
            entry->second = std::move(store);
    }
    std::vector<BLVolumeStoreInfo> stores;
    stores.reserve(latest.size());
    // The map makes the result ordered by volume identifier, not by name or date.
    for (auto& [identifier, store] : latest)
        stores.push_back(std::move(store));
    return stores;
}

Result<std::vector<BLVolumeStoreInfo>>
BLSession::enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(
    const BLVolumeStoreInfo& store) const {
    // The machine's folder is the one above the dated folder that holds the volume.
    const Path machine = store.url.parent().parent();
    std::vector<BLVolumeStoreInfo> stores = TRY(volumeStores(machine));
    // The given store is not added by hand: it is in the result because the fresh listing finds
    // it, and is missing if its folder has gone.
    std::erase_if(stores, [&](const BLVolumeStoreInfo& other) {
        return other.volumeIdentifier != store.volumeIdentifier;
    });
    return stores;
}

} // namespace portavo
