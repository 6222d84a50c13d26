/*
 * Checks how a mounted backup volume turns into systems in the scanner: one set for the latest
 * state of a computer's volume, placed under a backup disk or under the image that holds it. The
 * first fixture lays out folders below "/Volumes/Backups/" and calls the plug-in's scan directly;
 * the second builds a backup image, attaches it and scans its mount point. The scanner is shared
 * by the tests, so the first fixture removes its backup disk at the end. The tests on a lost
 * source keep one order: scan, choose, remove the systems, mark the source lost, scan again.
 */
#include "platform/backup/BLSparsebundle.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Schema.h"
#include "platform/disks/DLManager.h"
#include "rig/sample/Backups.h"
#include "rig/sample/EncryptedMedia.h"
#include "service/daemon/PVSystemDictionary.h"
#include "sources/ScannerRecorder.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "support/DiskImages.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <filesystem>

namespace portavo::test {
namespace {

using testing::IsEmpty;
using testing::SizeIs;
using Backup = PVSystem_Daemon_BackloreBased;

// Goes into scan() and into the calls that pick a dated backup, and is expected back from a set's
// zaDiskID().
constexpr std::string_view diskID = "disk4";
// Serves as the UUID given to the scan and as the primary identifier of the local Volume system in
// one test, so that the backup disk can be expected to take over that system's long-term
// identifier.
constexpr std::string_view volumeUUID = "3F2A1B4C-5D6E-4F70-8192-A3B4C5D6E7F8";

// Padding to two digits keeps the text valid ISO 8601, so 3 is written as "03". The parsed value
// is dereferenced unchecked, so n has to be a real day of the month.
Date day(int n) {
    return *Date::fromIso8601(fmt::format("2026-11-{:02}T08:00:00Z", n));
}

/// A backup data volume at "/Volumes/Backups/" with lite backups laid out by hand, as the scanner
/// and the backup-device plug-in find it.
class DiskBackupsDiscovery : public testing::Test {
protected:
    // The body runs after the members below are initialised, so plugin already points to an object
    // here.
    DiskBackupsDiscovery() { registerForThisTest(plugin); }
    /// The scanner outlives the test, and would take the next test's volume for this one's.
    ~DiskBackupsDiscovery() override {
        // Null when the test made no backup disk, and then there is nothing to remove. This body
        // runs before m_root is destroyed, so the system goes while its volume is still there.
        if (const auto disk = backupDisk())
            scanner().removeSystem(disk);
    }

    /// A dated backup of the computer with lite backups of the volumes, each of which holds a
    /// directory database; the version file makes a volume of that version.
    Path backup(std::string_view machine, int date, std::vector<std::string> volumes,
                std::optional<std::string> version = {}) const {
        // The day is the folder name as well as the completion date: 3 gives the folder "03" and
        // day(3) in the plist. Two digits make the names sort by day.
        const Path snapshot = m_volume / "Backlore" / machine / fmt::format("{:02}", date);
        must(files::createFolders(snapshot));
        must(plist::write(snapshot / ".snapshot.plist", Dictionary{{"DateCompleted", day(date)}}));
        for (const std::string& name : volumes) {
            const Path root = (snapshot / name).asFolder();
            // The first character of nodeFolder, its leading slash, is cut off so that the folder
            // lands below this volume's root. No record is written into "users", so the database
            // has no accounts.
            must(files::createFolders(root / directory::nodeFolder.substr(1) / "users"));
            // Without a version the plist is left out, and that layout is what the tests expect to
            // count as a lite backup.
            if (version) {
                must(files::createFolders(root / "System/Library/Basework"));
                must(plist::write(root / "System/Library/Basework/SystemVersion.plist",
                                  Dictionary{{"ProductVersion", *version}}));
            }
        }
        // The dated folder, not a volume in it: a caller that picks a backup still appends the
        // volume, as in monday / "A/".
        return snapshot;
    }

    // The result counts the sets that the volume has, not those newly made: a second scan of an
    // unchanged volume with six sets gives 6 again.
    int scan() const {
        return plugin->addSystemsFromBLDataVolume(m_volume, std::nullopt, std::string(diskID),
                                                  std::string(volumeUUID));
    }

    // Looks the volume up anew on each call, so after a loss and a second scan it gives the new
    // object. It is null when nothing is listed at the volume, and also when the system listed
    // there is of another class.
    std::shared_ptr<PVSystem_Daemon_BackloreDisk> backupDisk() const {
        return std::dynamic_pointer_cast<PVSystem_Daemon_BackloreDisk>(
            scanner().findSystemByURL(Url::fromPath(m_volume)));
    }

    // Must stay before m_volume, which is made from it: members are initialised in the order of
    // their declaration.
    ScratchRoot m_root;
    const Path m_volume = m_root.addVolume("Backups");
    std::shared_ptr<PVNVaultbox_DiscoveryPlugin> plugin =
        std::make_shared<PVNVaultbox_DiscoveryPlugin>();
};

// Nine dated volumes are laid out, but a volume counts once per computer: A, B and C of anna plus
// D, E and F of ben give 6 sets.
TEST_F(DiskBackupsDiscovery, EachLatestVolumeOfEachComputerBecomesASetUnderOneBackupDisk) {
    backup("anna", 1, {"A", "B", "C"});
    backup("anna", 3, {"A", "B", "C"});
    backup("ben", 2, {"D", "E", "F"});
    const auto heard = ScannerRecorder::listening();

    EXPECT_EQ(scan(), 6);
    const auto disk = backupDisk();
    ASSERT_NE(disk, nullptr);
    // The identifier is made of the class and the volume's UUID; the disk ID takes no part in it.
    EXPECT_EQ(disk->exlongTermIdentifier(),
              PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, std::string(volumeUUID)));
    const auto children = disk->childSystems();
    ASSERT_THAT(children, SizeIs(6));
    for (const auto& child : children) {
        const auto set = std::dynamic_pointer_cast<Backup>(child);
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(set->isLatestBackup());
        EXPECT_TRUE(set->isLiteBackup());
        EXPECT_FALSE(set->isFinalSelectedSystem());
        EXPECT_FALSE(set->ineligible());
        EXPECT_EQ(set->zaDiskID(), std::string(diskID));
        EXPECT_EQ(set->generatedByScannerPlugin(), plugin);
        // Leads back to the same object, so a child is listed in the scanner itself and not merely
        // held by its disk.
        EXPECT_EQ(scanner().findSystemByIdentifier(*set->primaryIdentifier()), set);
    }
    // The first child is anna's A. Its path leads into "03", the later of her two days, while
    // retrieveBackups() still gives both days.
    const auto first = std::dynamic_pointer_cast<Backup>(children.front());
    EXPECT_EQ(first->path(), m_volume / "Backlore/anna/03/A/");
    EXPECT_THAT(first->retrieveBackups(), SizeIs(2));

    // A volume is evaluated once.
    const LogCapture log;
    EXPECT_EQ(scan(), 6);
    // The message shows that the second scan stopped at the disk it already knew. The checks below
    // it would fail if a second disk were made or the six children were added twice.
    EXPECT_TRUE(log.contains("Not re-evaluating BLDisk at"));
    EXPECT_EQ(backupDisk(), disk);
    EXPECT_THAT(disk->childSystems(), SizeIs(6));
}

// The mounted volume is first listed as an ordinary system with the same UUID. The scan has to
// invalidate it and take it off the list, or one volume would be offered twice.
TEST_F(DiskBackupsDiscovery, TheVolumesOwnSystemMakesWayForTheBackupDisk) {
    /// As a local volume is listed: by its UUID, at its mount point.
    struct Volume final : PVSystem_Daemon {
        explicit Volume(const Path& mountPoint) { setPath(mountPoint); }
        std::optional<PVPrimaryIdentifier> primaryIdentifier() const override {
            return std::string(volumeUUID);
        }
    };
    const auto own = std::make_shared<Volume>(m_volume);
    scanner().addNewSystem(own);
    // Taken before the scan, while the system is still listed, because the backup disk is compared
    // with it afterwards.
    const auto identifier = own->longTermIdentifier();
    backup("anna", 1, {"A"});

    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(backupDisk()->exlongTermIdentifier(), identifier);
    EXPECT_FALSE(own->valid());
    // The backup disk carries this identifier as its exlongTermIdentifier() alone. Its own
    // longTermIdentifier() has to differ, or this lookup would find the disk.
    EXPECT_EQ(scanner().findSystemByLongTermIdentifier(identifier), nullptr);
}

// A refused backup is not dropped: the set is made, counted and listed under the disk, so that the
// reason can be shown with it.
TEST_F(DiskBackupsDiscovery, ARefusedBackupIsAnIneligibleSet) {
    // This computer's version makes a backup of a much older one unusable.
    must(files::createFolders("/System/Library/Basework"));
    must(plist::write("/System/Library/Basework/SystemVersion.plist",
                      Dictionary{{"ProductVersion", "14.1"}}));
    // Passing a version writes the version plist, so this is a whole volume and not a lite backup.
    // 10.6.8 is far enough below 14.1 to be refused.
    backup("anna", 1, {"Old"}, "10.6.8");

    EXPECT_EQ(scan(), 1);
    const auto set = std::dynamic_pointer_cast<Backup>(backupDisk()->childSystems().at(0));
    EXPECT_TRUE(set->ineligible());
    EXPECT_TRUE(set->ineligibleReasonKey());
    EXPECT_FALSE(set->isLiteBackup());
    // One dated folder exists on the disk, yet a refused set offers nothing to choose from.
    EXPECT_THAT(set->retrieveBackups(), IsEmpty());
}

// The scan lists anna's A at its latest day, the 3rd. Picking the 1st has to make a further set,
// whose primary identifier is the picked path itself.
TEST_F(DiskBackupsDiscovery, APickedDatedBackupBecomesTheFinalizedSource) {
    const Path monday = backup("anna", 1, {"A"});
    backup("anna", 3, {"A"});
    ASSERT_EQ(scan(), 1);

    const auto identifier = plugin->createBLSystemforMountPoint(m_volume, std::string(diskID),
                                                                std::nullopt, monday / "A/");
    ASSERT_TRUE(identifier);
    EXPECT_EQ(*identifier, PVPrimaryIdentifier(monday / "A/"));
    const auto set =
        std::dynamic_pointer_cast<Backup>(scanner().findSystemByIdentifier(*identifier));
    ASSERT_NE(set, nullptr);
    // No selection call was made here: the picked set comes back from the plug-in already chosen.
    EXPECT_TRUE(set->isFinalSelectedSystem());
    EXPECT_FALSE(set->isLatestBackup());
    EXPECT_EQ(set->backupCompletedDate(), day(1));
    // Nothing is lost yet. The scanner notes the chosen source and its parent at once, and these
    // notes are what a later loss is matched against.
    EXPECT_EQ(scanner().getLostSourceLTID(), set->longTermIdentifier());
    EXPECT_FALSE(scanner().lastKnownFinalSelectedSourceDiskDetails().isLatestBackup);
    EXPECT_EQ(scanner().getLostSourceParentLTID(), backupDisk()->longTermIdentifier());

    // No backup was laid out for the 2nd, so the path leads nowhere and no identifier comes back.
    EXPECT_FALSE(plugin->createBLSystemforMountPoint(m_volume, std::string(diskID), std::nullopt,
                                                     m_volume / "Backlore/anna/02/A/"));
}

// A scan lists the latest backups, so a chosen older one would not return by itself. It has to be
// made again from what the scanner remembers of the lost source.
TEST_F(DiskBackupsDiscovery, ALostDatedBackupIsMadeAgainWhenItsDiskComesBack) {
    const Path monday = backup("anna", 1, {"A"});
    backup("anna", 3, {"A"});
    ASSERT_EQ(scan(), 1);
    // A copy of the identifier, since the system it names is removed below and the same value has
    // to find its successor.
    const auto picked = *plugin->createBLSystemforMountPoint(m_volume, std::string(diskID),
                                                             std::nullopt, monday / "A/");

    // The disk goes, with its backups and the picked one.
    scanner().removeSystem(scanner().findSystemByIdentifier(picked));
    scanner().removeSystem(backupDisk());
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
    // Makes sure that the next scan starts with a lost source and an unlisted disk; otherwise the
    // checks after it would pass without anything having been regained.
    ASSERT_TRUE(scanner().isSourceLost());
    ASSERT_EQ(backupDisk(), nullptr);

    EXPECT_EQ(scan(), 1);
    ASSERT_NE(backupDisk(), nullptr);
    const auto regained = scanner().findSystemByIdentifier(picked);
    ASSERT_NE(regained, nullptr);
    EXPECT_TRUE(regained->isFinalSelectedSystem());
    EXPECT_FALSE(scanner().isSourceLost());
}

// Here the source is a set that the scan lists anyway, chosen through the scanner. After the loss,
// a new object with the same primary identifier has to become the source without another selection
// call.
TEST_F(DiskBackupsDiscovery, ALostLatestBackupIsTheSourceAgainBeforeItIsListed) {
    backup("anna", 1, {"A"});
    ASSERT_EQ(scan(), 1);
    // Holding the pointer keeps the removed set alive. Its identifier can still be asked for after
    // the loss, and its address cannot be reused, so the comparison with the regained set means
    // something.
    const auto chosen = backupDisk()->childSystems().at(0);
    scanner().setFinalSelectionForSystemWithPrimaryIdentifier(*chosen->primaryIdentifier());
    ASSERT_TRUE(scanner().lastKnownFinalSelectedSourceDiskDetails().isLatestBackup);

    scanner().removeSystem(backupDisk());
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
    ASSERT_TRUE(scanner().isSourceLost());

    EXPECT_EQ(scan(), 1);
    const auto regained = scanner().findSystemByIdentifier(*chosen->primaryIdentifier());
    ASSERT_NE(regained, nullptr);
    EXPECT_NE(regained, chosen);
    EXPECT_TRUE(regained->isFinalSelectedSystem());
    EXPECT_FALSE(scanner().isSourceLost());
    // backupDisk() is asked again here, so the remembered parent is compared with the disk that
    // the second scan made.
    EXPECT_EQ(scanner().getLostSourceParentLTID(), backupDisk()->longTermIdentifier());
}

// A volume without a "Backlore" folder must not leave an empty backup disk behind, neither in the
// scanner nor in the plug-in's own list. The disk ID and the UUID are absent as well, which the
// scan has to accept.
TEST_F(DiskBackupsDiscovery, AMountedDiskWithoutBackupsMakesNothing) {
    putFile(m_volume / "Documents/notes.txt");
    EXPECT_EQ(
        plugin->addSystemsFromBLDataVolume(m_volume, std::nullopt, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(backupDisk(), nullptr);
    EXPECT_THAT(plugin->systemList().systems(), IsEmpty());
}

// Gives a filler that makes one empty machine folder: for "Anna" it is "/Backlore/Anna" below the
// image's top, without a dated backup. The name is captured by value because the filler outlives
// this call. A failure to create the folders is thrown, not returned.
sample::Filler backupLayoutOf(std::string computer) {
    return [computer](const HostPath& top) -> Result<void> {
        std::filesystem::create_directories(top.bytes + "/Backlore/" + computer);
        return {};
    };
}

/// The sample backup disk inside a backup disk image on "/Volumes/Share/", attached.
class ImageBackupsDiscovery : public testing::Test {
protected:
    ImageBackupsDiscovery() { registerForThisTest(plugin); }
    // Runs before the members are destroyed, so the images are unplugged while the share and the
    // folder that holds their files still exist.
    ~ImageBackupsDiscovery() override { DLManager::shared()->unplugAll(); }

    /// Lists the image as the plug-in would, and attaches it.
    std::shared_ptr<PVSystem_Daemon_BLSparseBundle> attached(const sample::Filler& fill) {
        // The image is written through the host folder and then opened through "/Volumes/Share/".
        // The name "Anna" gives the bundle "Anna.backupbundle", so the two have to be changed
        // together.
        must(sample::makeBackupImage(m_share, {.name = "Anna"}, fill));
        auto image = PVSystem_Daemon_BLSparseBundle::create("/Volumes/Share/Anna.backupbundle/",
                                                            "/Volumes/Share/", std::nullopt);
        image->setGeneratedByScannerPlugin(plugin);
        scanner().addNewSystem(image, false);
        image->mount();
        // Attaching goes on after mount() returns, so its end is awaited through the state. A
        // failure is thrown because a fatal gtest assertion cannot be used in a function that
        // returns a value.
        if (!eventually([&] { return image->state() == PVSystemState::Mounted; }, 30s))
            throw std::runtime_error("The image never attached");
        return image;
    }

    ScratchRoot m_root;
    const HostPath m_share = m_root.outside().folder("share");
    // Binds the path "/Volumes/Share/" to the host folder for the life of the fixture. It is
    // declared after m_share, which it is made from.
    const files::Anchor m_shareAnchor = must(files::Anchor::create("/Volumes/Share/", m_share));
    std::shared_ptr<PVNVaultbox_DiscoveryPlugin> plugin =
        std::make_shared<PVNVaultbox_DiscoveryPlugin>();
};

// The sets in an image belong to the system of the image, which is already listed. The scan
// therefore counts 1, but makes no system for the mount point itself.
TEST_F(ImageBackupsDiscovery, TheBackupsInAnImageAreItsChildrenAndNoBackupDiskIsMade) {
    const auto image = attached([](const HostPath& top) -> Result<void> {
        TRY(sample::makeBackupDisk(top));
        return {};
    });
    // Worked out from the image's URL alone, so the same call also serves to ask about an image
    // that is no longer attached.
    const Path volume = must(BLSparsebundle::stableMountPointFor(image->sparseBundleURL()));
    EXPECT_EQ(BLSession::volumeTypeForMountPoint(volume), BLVolumeType::ImageData);
    // The mount point leads back to the image and to no backing disk, which tells this volume from
    // a plain backup disk.
    EXPECT_EQ(URLForImageBackingMountpoint(volume), image->sparseBundleURL());
    EXPECT_EQ(URLForDiskBackingMountpoint(volume), std::nullopt);
    EXPECT_TRUE(mountpointAppearsToBelongToSparsebundleBackupOnVaultbox(volume / "Backlore/"));

    EXPECT_EQ(plugin->addSystemsFromBLDataVolume(volume, std::nullopt, "disk9", std::nullopt), 1);
    EXPECT_EQ(scanner().findSystemByURL(Url::fromPath(volume)), nullptr);
    ASSERT_THAT(image->childSystems(), SizeIs(1));
    const auto set = std::dynamic_pointer_cast<Backup>(image->childSystems().front());
    ASSERT_NE(set, nullptr);
    // The set points to the image as its remote disk, although the scan was given "disk9".
    EXPECT_EQ(set->remoteDiskID(), image->location());
    EXPECT_EQ(set->getTypeDescription(), "Remote Backlore Backup");
    EXPECT_EQ(image->totalSystems(), 1u);
    // Three dated backups of one volume make one set, which is why the image counts a single
    // system.
    EXPECT_THAT(set->retrieveBackups(), SizeIs(3));
}

TEST_F(ImageBackupsDiscovery, AnImageWithoutBackupsSaysSo) {
    const auto image = attached([](const HostPath& top) -> Result<void> {
        std::filesystem::create_directories(top.bytes + "/Backlore");
        return {};
    });
    const Path volume = must(BLSparsebundle::stableMountPointFor(image->sparseBundleURL()));
    // With no machine folder below "Backlore" there is no set that could carry a reason, so it is
    // put on the image.
    EXPECT_EQ(plugin->addSystemsFromBLDataVolume(volume, std::nullopt, "disk9", std::nullopt), 0);
    EXPECT_EQ(image->stateErrorReasonKey(), localized("BACKED_UP_VOLUME_FOUND_ZERO"));
}

TEST_F(ImageBackupsDiscovery, AnImageIsRebuiltWholeFromItsMirrorsDictionary) {
    const HostPath plain = must(sample::makeBackupImage(
        m_share, {.name = "Anna", .modelID = "DralmontLaptop12,1"}, backupLayoutOf("Anna")));
    // The password is what makes this image an encrypted one; the image above has none.
    const HostPath locked = must(sample::makeBackupImage(
        m_share, {.name = "Ben", .password = "correct horse"}, backupLayoutOf("Ben")));
    // Has to be listed before the first rebuild, so that the image's parent can be found by the
    // share's location.
    const auto share = PVSystem_Daemon::create("/Volumes/Share/");
    scanner().addNewSystem(share, false);

    // Turns a fresh system into a dictionary, swaps in the class name of the client's mirror and
    // builds a system from the result. The fresh one is neither attached nor added to the scanner.
    // Null comes back if the dictionary yields nothing or a system of another class.
    const auto rebuilt = [&](std::string_view name, std::optional<Url> parent) {
        auto listed = PVSystem_Daemon_BLSparseBundle::create(
            Path("/Volumes/Share/") / Path(std::string(name)), "/Volumes/Share/", std::nullopt);
        listed->setRemoteDiskID(parent);
        Dictionary dictionary = qpcDictFromSystem(*listed, true).value();
        dictionary["representedClass"] = "PVSystem_Client_BLSparseBundle";
        return std::dynamic_pointer_cast<PVSystem_Daemon_BLSparseBundle>(
            PVSystem_Daemon::proxyFromDict(dictionary));
    };

    const auto image = rebuilt("Anna.backupbundle", share->location());
    ASSERT_TRUE(image);
    // The name was passed without a final slash, and the URL comes back with one.
    EXPECT_EQ(image->sparseBundleURL(), Path("/Volumes/Share/Anna.backupbundle/"));
    EXPECT_EQ(image->volume(), Path("/Volumes/Share/"));
    EXPECT_EQ(image->systemName(), "Anna");
    EXPECT_EQ(image->modelID(), "DralmontLaptop12,1");
    EXPECT_EQ(image->parentLongTermIdentifier(), share->longTermIdentifier());
    EXPECT_EQ(image->remoteDiskID(), share->location());
    EXPECT_FALSE(image->encryptedBundle());
    // An unencrypted image is already Mounting before mount() is called, while the encrypted one
    // below starts as NotMounted.
    EXPECT_EQ(image->state(), PVSystemState::Mounting);
    EXPECT_TRUE(image->fileSystem());

    // It attaches as the listed one would, and lets go of everything again.
    image->setGeneratedByScannerPlugin(plugin);
    image->mount();
    ASSERT_TRUE(eventually([&] { return image->state() == PVSystemState::Mounted; }, 30s));
    // Looks at the image file on the host, so it proves the real attachment and not just the state
    // that the system reports.
    EXPECT_TRUE(isOnLoopDevice(sample::imageFileOf(plain)));
    image->unmount();
    EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(sample::imageFileOf(plain)); }));
    EXPECT_THAT(image->mountPoints(), IsEmpty());
    EXPECT_FALSE(BLSparsebundle::imageAttachedAt(
        must(BLSparsebundle::stableMountPointFor(image->sparseBundleURL()))));

    // Encryption is known without attaching; a share the scanner no longer lists is no parent.
    const auto encrypted = rebuilt("Ben.backupbundle", Url::fromPath("/Volumes/Gone/"));
    ASSERT_TRUE(encrypted);
    EXPECT_TRUE(encrypted->encryptedBundle());
    EXPECT_EQ(encrypted->state(), PVSystemState::NotMounted);
    EXPECT_EQ(encrypted->parentLongTermIdentifier(), std::nullopt);
    EXPECT_FALSE(isOnLoopDevice(sample::imageFileOf(locked)));

    // Only a backup image is one.
    EXPECT_FALSE(PVSystem_Daemon::proxyFromDict(
        {{"representedClass", Value("PVSystem_Client_BLSparseBundle")},
         {"path", Value(Path("/Volumes/Share/"))}}));
    // The dictionary before names a share instead of an image, and this one has no path; both have
    // to give null.
    EXPECT_FALSE(PVSystem_Daemon::proxyFromDict(
        {{"representedClass", Value("PVSystem_Client_BLSparseBundle")}}));
}

TEST(BackupExtensions, AHostInLocalGetsItsFinalDotAndOnlyImagesOnBackupSharesCount) {
    const auto fixed = [](std::string_view text) { return fixupURL(*Url::parse(text)).string(); };
    // The cases mark the limits: a host that already has its dot stays as it is, so fixing twice
    // does no harm; "nas.example" is outside ".local"; and "localhost" begins with those letters
    // but does not end in ".local".
    EXPECT_EQ(fixed("smb://nas.local/Backups"), "smb://nas.local./Backups");
    EXPECT_EQ(fixed("smb://nas.local./Backups"), "smb://nas.local./Backups");
    EXPECT_EQ(fixed("smb://nas.example/Backups"), "smb://nas.example/Backups");
    EXPECT_EQ(fixed("smb://localhost/Backups"), "smb://localhost/Backups");

    // Both the image's suffix and the share's scheme count. The two bundle suffixes pass on smb
    // and on DFP, written in capitals here, but not on nfs. A missing share does not rule an image
    // out, and a ".dmg" fails even on smb.
    const struct {
        std::string_view image;
        std::optional<std::string_view> share;
        bool counts;
    } cases[] = {
        {"/Volumes/B/Anna.backupbundle/", "smb://nas.local./B", true},
        {"/Volumes/B/Anna.sparsebundle/", "DFP://nas.local./B", true},
        {"/Volumes/B/Anna.backupbundle/", "nfs://nas.local./B", false},
        {"/Volumes/B/Anna.backupbundle/", std::nullopt, true},
        {"/Volumes/B/Anna.dmg", "smb://nas.local./B", false},
    };
    for (const auto& [image, share, counts] : cases)
        EXPECT_EQ(isSparsebundleBackupOnVaultbox(Path(image),
                                                 share ? Url::parse(*share) : std::optional<Url>()),
                  counts)
            << image << " on " << share.value_or("no share");
}

} // namespace
} // namespace portavo::test
