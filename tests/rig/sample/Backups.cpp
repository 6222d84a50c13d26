/*
 * Builds a backup volume from one sample computer. The first planned backup is made from scratch,
 * and each later one is a copy of that first volume, not of the backup just before it. Trimming a
 * copy to a lite backup therefore leaves the next full one whole. Each backup is recorded in the
 * returned disk in the order of the plans.
 */
#include "rig/sample/Backups.h"

#include "platform/base/values/PropertyList.h"
#include "platform/disks/DiskFacts.h"

namespace portavo::sample {
namespace {

constexpr std::string_view machineFolder = "Old Computer";

struct Plan {
    std::string_view folder;
    std::string_view completed;
    bool isLite;
};

// Oldest first. The first must be a full one, since the others are copied from it.
constexpr Plan plans[] = {
    {"2026-12-06-093000", "2026-12-06T09:30:00Z", false},
    {"2026-12-13-093000", "2026-12-13T09:30:00Z", true},
    {"2026-12-20-093000", "2026-12-20T09:30:00Z", false},
};

/// Keeps what a lite backup holds: the directory database and the homes.
Result<void> makeLite(const Path& volume) {
    // The version file goes with System. Other top folders stay, such as Users, private and usr.
    for (const std::string_view system : {"System", "Applications", "Library"})
        TRY(files::remove(volume / system));
    return {};
}

} // namespace

Result<BackupDisk> makeBackupDisk(const Path& top) {
    auto names = TRY(files::list(top));
    std::erase(names, "lost+found");
    if (!names.empty())
        return fail(PlatformError::NotAllowed, top.string() + " is not empty.");
    BackupDisk disk{.volumeName = "Backup Disk"};
    TRY(plist::write(top / volumeDescriptionName, Dictionary{{"Name", disk.volumeName}}));

    const Path machine = (top / "Backlore" / machineFolder).asFolder();
    TRY(files::createFolders(machine));
    const Path first = (machine / plans[0].folder).asFolder();
    TRY(files::createFolder(first));
    Path oldest;
    for (const Plan& plan : plans) {
        const Path snapshot = (machine / plan.folder).asFolder();
        if (snapshot != first)
            TRY(files::createFolder(snapshot));
        const Path volume = (snapshot / "Old Disk").asFolder();
        if (oldest.empty()) {
            TRY(files::createFolder(volume));
            disk.computer = TRY(makeOldComputer(volume));
            oldest = volume;
        } else {
            // A second makeOldComputer() would choose new passwords and UUIDs; a copy keeps those
            // that disk.computer holds.
            TRY(files::copy(oldest, volume));
        }
        if (plan.isLite)
            TRY(makeLite(volume));
        const Date completed = *Date::fromIso8601(plan.completed);
        TRY(plist::write(snapshot / ".snapshot.plist", Dictionary{{"DateCompleted", completed}}));
        disk.backups.push_back({std::string(plan.folder), completed, plan.isLite, volume});
    }

    const Account& anna = disk.computer.account("anna");
    // This has to follow the loop, or the later backups would get the file with their copy.
    TRY(Builder(oldest).addFile(anna.home() / onlyInOldestBackup, "Dig the pond first.\n", 0644,
                                anna.owner()));
    TRY(plist::write(machine / ".machine.plist",
                     Dictionary{{"Name", disk.computer.name},
                                {"HardwareModelIdentifier", "DralmontLaptop12,1"}}));
    return disk;
}

Result<BackupDisk> makeBackupDisk(const HostPath& folder) {
    const files::Anchor anchor = TRY(anchorEmptyFolder(folder));
    return makeBackupDisk(anchor.path());
}

} // namespace portavo::sample
