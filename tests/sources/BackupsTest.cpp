#include "rig/sample/Backups.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Attributes.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Backup = PVSystem_Daemon_BackloreBased;

/// The sample backup volume at "/Volumes/Backup Disk/", and sets made from its backups.
class Backups : public testing::Test {
protected:
    Backups() { m_disk = must(sample::makeBackupDisk(m_volume)); }

    std::shared_ptr<BLSession> session() const {
        return must(BLSession::migrationSessionForBLVolumeMountPoint(m_volume));
    }

    /// The dated backup of the sample's volume whose root is `root`.
    BLVolumeStoreInfo store(const Path& root) const {
        const auto opened = session();
        const auto machine = must(opened->machineStoreInfoEnumerator()).at(0);
        const auto latest =
            must(opened->latestVolumeStoreInfoEnumeratorForMachineStoreInfo(machine)).at(0);
        for (auto& dated :
             must(opened->enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(latest)))
            if (dated.url == root)
                return dated;
        throw std::runtime_error("no backup at " + root.string());
    }

    std::shared_ptr<Backup> backup(const Path& root, std::optional<Url> remote = {},
                                   std::optional<std::string> disk = "disk7",
                                   std::optional<std::string> reason = {}) const {
        const auto opened = session();
        const auto machine = must(opened->machineStoreInfoEnumerator()).at(0);
        return Backup::create({.session = opened,
                               .volumeStore = store(root),
                               .machineStore = machine,
                               .mountPoint = m_volume,
                               .zaDiskID = std::move(disk),
                               .remoteDiskID = std::move(remote)},
                              false, root == m_disk.latest().volume, std::move(reason));
    }

    ScratchRoot m_root;
    const Path m_volume = m_root.addVolume("Backup Disk");
    sample::BackupDisk m_disk;
};

TEST_F(Backups, ASetReadsItsComputerAndListsEveryDateNewestFirst) {
    const auto latest = backup(m_disk.latest().volume);
    EXPECT_EQ(latest->state(), PVSystemState::Mounted);
    EXPECT_EQ(latest->primaryIdentifier(), PVPrimaryIdentifier(m_disk.latest().volume));
    EXPECT_EQ(latest->machineName(), "Old Computer");
    EXPECT_EQ(latest->modelID(), "DralmontLaptop12,1");
    EXPECT_EQ(latest->volumeName(), "Old Disk");
    EXPECT_EQ(latest->storageVolume(), m_volume.string());
    EXPECT_EQ(latest->backupCompletedDate(), m_disk.latest().completed);
    EXPECT_EQ(latest->filesystemType(), PVFileSystemType::XVFS);
    EXPECT_EQ(latest->productVersion(), "12.6.1");
    EXPECT_EQ(latest->buildVersion(), "1206.1");
    EXPECT_EQ(latest->systemVersion(), "12.6");
    EXPECT_EQ(latest->getVersionDescription(), "12.6.1");
    EXPECT_EQ(latest->getTypeDescription(), "Local Backlore Backup");
    EXPECT_EQ(latest->estimatedTransferRate(), 31457280.0);
    EXPECT_FALSE(latest->isCaseSensitive());
    EXPECT_TRUE(latest->isLatestBackup());
    EXPECT_NE(latest->getUser("anna"), nullptr);

    const auto entries = latest->retrieveBackups();
    std::vector<Date> dates;
    for (const auto& entry : entries)
        dates.push_back(entry.backupDate);
    EXPECT_THAT(dates, ElementsAre(m_disk.backups[2].completed, m_disk.backups[1].completed,
                                   m_disk.backups[0].completed));
    EXPECT_TRUE(entries[0].isLatest);
    EXPECT_FALSE(entries[1].isLatest || entries[2].isLatest);
    EXPECT_EQ(entries[2].volumeInfo, Url::fromPath(m_disk.oldest().volume));

    const Dictionary first = entries[0].toDictionary();
    EXPECT_EQ(first.at("mount_point").asPath(), m_volume);
    EXPECT_EQ(first.at("zaDisk_id"), Value("disk7"));
    EXPECT_TRUE(first.at("is_latest").isTrue());
    EXPECT_FALSE(first.contains("remoteDisk_id"));
    EXPECT_FALSE(entries[1].toDictionary().contains("is_latest"));

    const std::string listed = latest->backupsDescription();
    EXPECT_THAT(listed, HasSubstr(fmt::format("\t1.\t{}\t({}) * Latest *\n", entries[0].backupDate,
                                              entries[0].volumeInfo)));
    EXPECT_THAT(listed, HasSubstr(fmt::format("\t3.\t{}\t({}) \n", entries[2].backupDate,
                                              entries[2].volumeInfo)));
    EXPECT_THAT(latest->description(), HasSubstr(listed));

    // A local backup stays where it is.
    latest->unmount();
    EXPECT_EQ(latest->state(), PVSystemState::Mounted);
}

TEST_F(Backups, NothingWritesToABackup) {
    const auto oldest = backup(m_disk.oldest().volume);
    const Path file = m_disk.oldest().volume / "Users/anna" / sample::onlyInOldestBackup;
    EXPECT_EQ(contentsOf(file), "Dig the pond first.\n");
    EXPECT_TRUE(files::write(file, "changed").error().isPosix(EROFS));
    EXPECT_FALSE(files::remove(file));
    EXPECT_FALSE(files::createFolder(m_disk.oldest().volume / "System/Library/Caches/new"));
    EXPECT_EQ(contentsOf(file), "Dig the pond first.\n");
}

TEST_F(Backups, ALiteBackupCountsAsVeryOld) {
    const auto lite = backup(m_disk.backups[1].volume);
    lite->setIsLiteBackup(true);
    EXPECT_EQ(lite->systemVersion(), "10.7");
    EXPECT_EQ(lite->getVersionDescription(), "Unknown (Lite Backlore Backup)");
    EXPECT_EQ(lite->productVersion(), std::nullopt);
}

TEST_F(Backups, VersionsComeFromTheVolumeStoreOnlyWithoutAVersionFile) {
    const Path root = m_disk.backups[1].volume;
    // An empty attribute says nothing.
    must(files::setAttribute(
        root, "com.quinvo.backlore.private.volumestore.ProductUserVisibleVersion", ""));
    EXPECT_EQ(backup(root)->productVersion(), std::nullopt);
    must(files::setAttribute(
        root, "com.quinvo.backlore.private.volumestore.ProductUserVisibleVersion", "11.2"));
    must(files::setAttribute(root, "com.quinvo.backlore.private.volumestore.ProductBuildVersion",
                             "1102.5"));
    EXPECT_EQ(backup(root)->productVersion(), "11.2");
    EXPECT_EQ(backup(root)->buildVersion(), "1102.5");

    // A version file that is there but says nothing of the version wins all the same.
    const LogCapture log;
    must(files::createFolders(root / "System/Library/Basework"));
    must(plist::write(root / "System/Library/Basework/SystemVersion.plist",
                      Dictionary{{"ProductVersion", "11.2"}}));
    const auto silent = backup(root);
    EXPECT_EQ(silent->productVersion(), std::nullopt);
    EXPECT_EQ(silent->getVersionDescription(), "Unknown (Error Determining)");
    EXPECT_TRUE(log.contains("| productVersion = "));
}

TEST_F(Backups, AnIneligibleOrDisklessSetListsNoDates) {
    const auto refused = backup(m_disk.latest().volume, {}, "disk7", "INELIGIBLE_DralOS_TOO_OLD");
    EXPECT_TRUE(refused->ineligible());
    EXPECT_EQ(refused->ineligibleReasonKey(), "INELIGIBLE_DralOS_TOO_OLD");
    EXPECT_TRUE(refused->retrieveBackups().empty());

    const LogCapture log;
    const auto diskless = backup(m_disk.latest().volume, {}, std::nullopt);
    EXPECT_TRUE(diskless->retrieveBackups().empty());
    EXPECT_TRUE(log.contains("Backups listL ERROR: Could not add to backup list"));
    EXPECT_TRUE(log.contains("Backups list: ERROR: No backups saved for mountPoint"));
}

TEST_F(Backups, ABackupInAnImageOnAShareSaysSo) {
    const Url image = *Url::parse("smb://nas.local./Backups/Old%20Computer.backupbundle");
    const auto remote = backup(m_disk.latest().volume, image);
    EXPECT_EQ(remote->getTypeDescription(), "Remote Backlore Backup");
    EXPECT_TRUE(remote->isOverNetworkedFS());
    EXPECT_EQ(remote->estimatedTransferRate(), 10485760.0);
    EXPECT_EQ(remote->retrieveBackups().at(1).toDictionary().at("remoteDisk_id"), Value(image));
}

TEST_F(Backups, ABackupDiskTakesEachOfItsOwnBackupsOnceInTheOrderOfTheirPaths) {
    const auto disk = PVSystem_Daemon_BackloreDisk::create(m_volume);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->systemType(), PVSystemType::BackloreDisk);
    EXPECT_EQ(disk->systemName(), "Backup Disk");
    EXPECT_FALSE(disk->selectableSystem());

    const LogCapture log;
    const auto latest = backup(m_disk.latest().volume);
    const auto oldest = backup(m_disk.oldest().volume);
    disk->addBackup(latest);
    disk->addBackup(oldest);
    disk->addBackup(backup(m_disk.oldest().volume));
    EXPECT_THAT(disk->childSystems(), ElementsAre(oldest, latest));
    EXPECT_TRUE(log.contains("Not adding duplicate child backup: "));

    const Path other = m_root.addVolume("Other Disk");
    must(files::createFolder(other / "Backlore"));
    PVSystem_Daemon_BackloreDisk::create(other)->addBackup(latest);
    EXPECT_TRUE(log.contains(fmt::format(
        "Proposed child does not share the same URL Base! ({} vs {})", m_volume, other)));
}

TEST_F(Backups, ASetHasDisconnectedOnceItsVolumeIsNoLongerMounted) {
    const HostPath folder = m_root.outside().folder("detachable");
    std::optional<files::Anchor> mounted =
        must(files::Anchor::create("/Volumes/Detachable", folder));
    const Path top = mounted->path();
    must(sample::makeBackupDisk(top));
    const auto opened = must(BLSession::migrationSessionForBLVolumeMountPoint(top));
    const auto machine = must(opened->machineStoreInfoEnumerator()).at(0);
    auto latest = must(opened->latestVolumeStoreInfoEnumeratorForMachineStoreInfo(machine)).at(0);
    const auto set = Backup::create(
        {.session = opened, .volumeStore = latest, .machineStore = machine, .mountPoint = top},
        false, true, std::nullopt);
    EXPECT_FALSE(set->hasDisconnected());
    mounted.reset();
    EXPECT_TRUE(set->hasDisconnected());
}

} // namespace
} // namespace portavo::test
