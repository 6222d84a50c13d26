/*
 * Lays out a backup volume from plain folders and property lists and checks how BLSession reads
 * it. The levels are "Backlore", a machine, a dated snapshot and a volume; the fixture's helpers
 * each make one level and return its path for the next. A session is opened from the mount point
 * and gives the machines, a machine gives the latest store of each of its volumes, and a store
 * gives all dated stores of that same volume.
 */
#include "platform/backup/BLSession.h"
#include "platform/base/values/PropertyList.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Takes a day of December and pads it to two digits: 5 becomes "2026-12-05T09:30:00Z". A number
// that makes no valid date has no value to return.
Date day(int n) {
    return Date::fromIso8601(fmt::format("2026-12-{:02}T09:30:00Z", n)).value();
}

/// A backup volume laid out by hand.
class Backups : public testing::Test {
protected:
    // Without a name no ".machine.plist" is written, and the folder's own name is all there is.
    Path machine(std::string_view folder, std::optional<std::string> name = {}) {
        const Path path = (m_volume / "Backlore" / folder).asFolder();
        must(files::createFolders(path));
        if (name)
            must(
                plist::write(path / ".machine.plist",
                             Dictionary{{"Name", *name}, {"HardwareModelIdentifier", "Model1,1"}}));
        return path;
    }

    /// A dated backup; none for one that never completed.
    static Path snapshot(const Path& machine, std::string_view folder, std::optional<Date> date) {
        const Path path = (machine / folder).asFolder();
        must(files::createFolders(path));
        if (date)
            must(plist::write(path / ".snapshot.plist", Dictionary{{"DateCompleted", *date}}));
        return path;
    }

    // With an empty description there is no ".volume.plist", so the volume has no UUID and is
    // matched across snapshots by its folder name.
    static Path volume(const Path& snapshot, std::string_view folder, Dictionary description = {}) {
        const Path root = (snapshot / folder).asFolder();
        putFile(root / "private/var/db/dslocal/nodes/Default/users/anna.plist");
        if (!description.empty())
            must(plist::write(root / ".volume.plist", description));
        return root;
    }

    static std::vector<Path> urls(const std::vector<BLVolumeStoreInfo>& stores) {
        std::vector<Path> result;
        for (const auto& store : stores)
            result.push_back(store.url);
        return result;
    }

    ScratchRoot m_root;
    const Path m_volume = m_root.addVolume("Backup");
};

TEST_F(Backups, OnlyAVolumeWithTheBackupFolderHoldsBackups) {
    EXPECT_EQ(BLSession::volumeTypeForMountPoint(m_volume), BLVolumeType::Other);
    EXPECT_FALSE(BLSession::migrationSessionForBLVolumeMountPoint(m_volume));

    // The link leads to a real folder by the time the type is asked again, and still doesn't
    // count: "Backlore" must itself be a folder. It has to be removed before the helper can make
    // one of that name.
    must(files::createLink(m_volume / "Backlore", "/Volumes/Backup/Elsewhere"));
    must(files::createFolder(m_volume / "Elsewhere"));
    EXPECT_EQ(BLSession::volumeTypeForMountPoint(m_volume), BLVolumeType::Other);

    must(files::remove(m_volume / "Backlore"));
    machine("Anna's Computer");
    EXPECT_EQ(BLSession::volumeTypeForMountPoint(m_volume), BLVolumeType::LocalData);
    const auto session = must(BLSession::migrationSessionForBLVolumeMountPoint("/Volumes/Backup"));
    EXPECT_EQ(session->dataVolumeMountPoint(), m_volume);
    EXPECT_TRUE(BLSession::isValidMountPoint(m_volume));
    EXPECT_FALSE(BLSession::isValidMountPoint(m_volume / "Backlore/"));
}

TEST_F(Backups, TheLatestBackupOfEachVolumeAndAllDatesOfOne) {
    const Path anna = machine("anna", "Anna's Computer");
    machine(".hidden");
    // The folder names run a, b, c while the dates run 14, 16, 15, and the unfinished backup sorts
    // last. Choosing by name would therefore pick the wrong one.
    const Path monday = snapshot(anna, "a", day(14));
    const Path wednesday = snapshot(anna, "b", day(16));
    const Path tuesday = snapshot(anna, "c", day(15));
    const Path unfinished = snapshot(anna, "d", std::nullopt);
    // The same UUID goes into all four snapshots, so "Old Disk" and "Renamed Disk" count as one
    // volume despite their names.
    const Dictionary disk{{"UUID", "6B1F4C3E-8A51-4B7E-9D0A-3C2A6E1F9B47"},
                          {"CaseSensitive", true}};
    for (const Path& dated : {monday, wednesday, tuesday, unfinished})
        volume(dated, dated == wednesday ? "Renamed Disk" : "Old Disk", disk);
    // A second volume, known by its name, saved only on Monday and Tuesday.
    volume(monday, "Projects");
    const Path latestProjects = volume(tuesday, "Projects", {{"Format", "OLFS"}});
    // A file and a link are no dated backups.
    putFile(anna / "notes");
    must(files::createLink(anna / "e", "b"));

    const auto session = must(BLSession::migrationSessionForBLVolumeMountPoint(m_volume));
    const auto machines = must(session->machineStoreInfoEnumerator());
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].name, "Anna's Computer");
    EXPECT_EQ(machines[0].hardwareModelIdentifier, "Model1,1");

    // The latest is found for each volume, not for each snapshot: the disk comes from Wednesday,
    // but "Projects" comes from Tuesday, the last day that saved it.
    const auto latest =
        must(session->latestVolumeStoreInfoEnumeratorForMachineStoreInfo(machines[0]));
    EXPECT_THAT(urls(latest), UnorderedElementsAre(wednesday / "Renamed Disk/", latestProjects));
    for (const auto& store : latest) {
        if (store.url == latestProjects) {
            EXPECT_EQ(store.fileSystemType, "olfs");
            EXPECT_EQ(store.dateBackupCompleted, day(15));
            EXPECT_FALSE(store.isCaseSensitive);
        } else {
            EXPECT_EQ(store.name, "Renamed Disk");
            EXPECT_EQ(store.fileSystemType, "xvfs");
            EXPECT_TRUE(store.isCaseSensitive);
        }
    }

    // The order of the stores isn't fixed, so the renamed disk is picked by ruling out the other
    // one.
    const auto& renamed = latest[0].url == latestProjects ? latest[1] : latest[0];
    // Three stores, not four: the snapshot without a completion date is left out here too.
    EXPECT_THAT(urls(must(session->enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(renamed))),
                UnorderedElementsAre(monday / "Old Disk/", tuesday / "Old Disk/",
                                     wednesday / "Renamed Disk/"));
}

TEST_F(Backups, ABackedUpVolumeIsReadOnlyAndItsLinksStayInside) {
    const Path root = volume(snapshot(machine("anna"), "a", day(14)), "Old Disk");
    // The link's target is absolute. Reading "inside" through it shows that it is resolved from
    // the backed-up volume's root, while the second hosts file would reveal a lookup from the root
    // of the backup volume.
    must(files::createLink(root / "etc", "/private/etc"));
    putFile(root / "private/etc/hosts", "inside");
    putFile(m_volume / "private/etc/hosts", "the backup volume's own");

    const auto session = must(BLSession::migrationSessionForBLVolumeMountPoint(m_volume));
    {
        // Held in a block of their own because the read-only treatment lasts as long as the
        // results do. The session lives on past the block, so it isn't what keeps the folder
        // read-only.
        const auto machines = must(session->machineStoreInfoEnumerator());
        const auto stores =
            must(session->latestVolumeStoreInfoEnumeratorForMachineStoreInfo(machines.at(0)));
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_EQ(contentsOf(root / "etc/hosts"), "inside");
        // The folder beneath is an ordinary writable one, as the last line of the test shows, so
        // EROFS comes from its being treated as a volume.
        const auto written = files::write(root / "new", "x");
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().isPosix(EROFS));
        EXPECT_FALSE(files::remove(root / "private/etc/hosts"));
    }
    // Once nothing reads it, it is a folder of the backup volume again.
    EXPECT_TRUE(files::write(root / "new", "x"));
}

} // namespace
} // namespace portavo::test
