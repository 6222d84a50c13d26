/*
 * Checks how disks become systems in the scanner's list, which ones are left out or refused, and
 * how a chosen source is lost and found again as its disk goes and returns. Host folders act as
 * volumes through FakeMedium, and ext4 images take the way over a real loop device. Scanning goes
 * on beside the tests, so they wait for a system, for a state or, before they claim that something
 * is not listed, for the scans to be over.
 */
#include "accounts/PVUser.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Localization.h"
#include "platform/directory/Node.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/PurgeableSpace.h"
#include "sources/ScannerRecorder.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "support/DiskImages.h"
#include "support/FakeMedium.h"
#include "support/SampleComputers.h"
#include "support/ScannerClient.h"
#include "support/ScannerPlugins.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <filesystem>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using System = PVSystemScanner::System;

// Has no leading slash, so that it can be appended to a mount point.
constexpr std::string_view versionFile = "System/Library/Basework/SystemVersion.plist";

// A plug-in that makes no systems and just notes the name of a scanned volume. The multiset keeps
// repeats, so a disk scanned twice would count as 2. The names are guarded because a test may read
// them while a scan adds one.
struct ScannedVolumes final : PVSystemScanner_DiscoveryPlugin {
    void scanMountedDisk(const std::shared_ptr<DLDisk>& disk) override {
        names.with([&](auto& all) { all.insert(disk->volumeName()); });
    }
    Guarded<std::multiset<std::string>> names;
};

// Keeps the order in which the system gives its users; the ElementsAre checks depend on it.
std::vector<std::string> migratableUsersOf(const PVSystem& system) {
    std::vector<std::string> names;
    for (const auto& user : system.filteredUsers(PVSystem::migratableUsersFilter()))
        names.push_back(fmt::format("{}", user->name()));
    return names;
}

class LocalVolumes : public testing::Test {
protected:
    LocalVolumes() { registerForThisTest(scanned); }

    HostPath folder(const std::string& name) { return computers.outside().folder(name); }

    /// A folder with the least that makes a system.
    HostPath systemFolder(const std::string& name, const std::string& version = "12.0") {
        // The anchor is local, so its binding ends with this call and the same building path can
        // serve the next folder.
        const auto anchor = must(files::Anchor::create("/Volumes/.building", folder(name)));
        must(sample::Builder(anchor.path()).setVersion(version, "1"));
        // The version and this directory node are the whole system; no account is added.
        must(directory::Node::create(anchor.path()));
        return computers.outside().path() / name;
    }

    // The folder decides the identity: its name replaces facts.name, and the UUID is derived from
    // that name unless the caller gave one. The same folder plugged in again is therefore the same
    // volume, which the split system's return depends on. A password makes the volume come up
    // locked.
    std::shared_ptr<DLDisk> plugIn(const HostPath& contents, DiskFacts facts = {},
                                   std::optional<std::string> password = {},
                                   DLManager::Mount mount = DLManager::Mount::Now) {
        facts.name = Path(contents.bytes).name();
        facts.uuid = facts.uuid.value_or(uuid::derive(facts.name));
        return disks->plugIn(std::make_unique<FakeMedium>(contents, facts, password), mount);
    }

    /// Scans go in order, so those before a marker's are over. A pair's scan needs a second marker.
    void waitForScans() {
        for (int round = 0; round < 2; ++round) {
            // A new name for each marker, since names stay in the set and an earlier marker would
            // end the wait too soon. Its folder is empty, so it adds no system to the list.
            const std::string name = uuid::generate();
            plugIn(folder(name));
            ASSERT_TRUE(eventually([&] { return scanned->names.get().contains(name); }));
        }
    }

    // Null when no system is listed at the path, which is how the tests see that a volume was left
    // out or has gone.
    static System systemAt(const Path& path) {
        return scanner().findSystemByURL(Url::fromPath(path));
    }

    SampleComputers computers;
    std::shared_ptr<DLManager> disks = DLManager::shared();
    std::shared_ptr<ScannedVolumes> scanned = std::make_shared<ScannedVolumes>();
};

TEST_F(LocalVolumes, AChosenFolderIsLostAndFoundAgain) {
    const System first = computers.oldSystem();
    EXPECT_EQ(first->path(), computers.oldRoot());
    EXPECT_EQ(first->systemName(), "Old Computer");
    EXPECT_THAT(migratableUsersOf(*first), ElementsAre("anna", "ben"));
    EXPECT_THAT(migratableUsersOf(*computers.newSystem()), ElementsAre("nora"));
    // One volume holds both system and homes here; the split system further down expects the
    // opposite.
    EXPECT_FALSE(first->enumeratesDirectlyFromDatavolume());
    scanner().setFinalSelectionForSystemWithPrimaryIdentifier(*first->primaryIdentifier());

    computers.unplugOld();
    // Asked without waiting, so unplugOld() may return only after the scanner has noticed the
    // loss.
    EXPECT_TRUE(scanner().isSourceLost());
    EXPECT_TRUE(scanner().isLostSourceSameAs(first));

    computers.plugOldIn();
    const System second = computers.oldSystem();
    waitForScans();
    EXPECT_FALSE(scanner().isSourceLost());
    EXPECT_TRUE(second->isFinalSelectedSystem());
    // An object kept from before the loss has to lead to the system that is listed now.
    EXPECT_EQ(scanner().matchPVSystem(*first), second);
}

TEST_F(LocalVolumes, AChosenImageIsLostAndFoundAgain) {
    const HostPath image = computers.outside().path() / "old.img";
    const std::string away = image.bytes + ".away";
    // The image is filled from the old computer's folder, so it has to be made before that
    // computer is unplugged. From then on the image takes its place.
    makeExt4Image(image, computers.oldHostPath(), "label");
    computers.unplugOld();
    disks->watch(image);

    const System system = computers.oldSystem();
    EXPECT_TRUE(isOnLoopDevice(image));
    EXPECT_THAT(migratableUsersOf(*system), ElementsAre("anna", "ben"));
    EXPECT_EQ(system->freeSpace(), 0u) << "all that is free is within the reserve";
    scanner().setFinalSelectionForSystemWithPrimaryIdentifier(*system->primaryIdentifier());

    // Moving the file away is enough to lose the source, because it is the path that is watched.
    // No unplug call tells the scanner, hence the waits.
    std::filesystem::rename(image.bytes, away);
    ASSERT_TRUE(eventually([] { return scanner().isSourceLost(); }));
    std::filesystem::rename(away, image.bytes);
    ASSERT_TRUE(eventually([] { return !scanner().isSourceLost(); }));
    const System found = computers.oldSystem();
    // The returned source is a new object; the selection passes to it without another call.
    EXPECT_NE(found, system);
    EXPECT_TRUE(found->isFinalSelectedSystem());
    EXPECT_THAT(migratableUsersOf(*found), ElementsAre("anna", "ben"));
}

// Each volume departs from a usable one in one way. The empty one and the clone are left out of
// the list, while the other four are listed as ineligible with a reason.
TEST_F(LocalVolumes, UnusableVolumesAreLeftOutOrListedWithTheirReason) {
    plugIn(folder("Empty"));
    // Its contents would make a system. It is left out because it carries the volume UUID of the
    // new sample computer.
    plugIn(systemFolder("Clone of this one"), {.uuid = computers.newComputer().volumeUUID});
    plugIn(systemFolder("Damaged"));
    // The text breaks off inside a key, so no version can be read from it. The reason expected for
    // that is the same as for a system that is too old.
    putFile(Path("/Volumes/Damaged") / versionFile, "<plist><dict><key>Produ");
    const auto future = plugIn(systemFolder("Future", "99.0"));
    // A system volume whose group has no data volume in it.
    plugIn(systemFolder("Half"), {.role = DiskRole::System, .volumeGroup = "alone"});
    plugIn(systemFolder("Picky"), {.isCaseSensitive = true});
    ASSERT_TRUE(computers.oldSystem());
    // Both disks are asked for a second time. The count of 1 at the end shows that a disk already
    // scanned is not handed to the plug-ins again.
    scanner().scanDisk(future);
    scanner().scanDisk(disks->diskForPath(computers.oldRoot()));
    waitForScans();

    const std::pair<std::string, const char*> rejected[] = {
        {"Damaged", "INELIGIBLE_DralOS_TOO_OLD"},
        {"Future", "INELIGIBLE_DRALOS_UPGRADE_REQUIRED"},
        {"Half", "INELIGIBLE_MISSING_DATA_VOLUME"},
        {"Picky", "INELIGIBLE_TARGET_NOT_CASESENSITIVE"},
    };
    for (const auto& [name, reason] : rejected) {
        const System system = systemAt("/Volumes/" + name + "/");
        ASSERT_TRUE(system) << name;
        EXPECT_EQ(system->systemType(), PVSystemType::Ineligible);
        EXPECT_EQ(system->systemName(), name);
        EXPECT_EQ(system->modelID(), "Dralmont");
        EXPECT_EQ(system->ineligibleReasonKey(), localized(reason));
    }
    EXPECT_FALSE(systemAt("/Volumes/Empty/"));
    EXPECT_FALSE(systemAt("/Volumes/Clone of this one/"));
    for (const char* name : {"Empty", "Future", "Old Disk"})
        EXPECT_EQ(scanned->names.get().count(name), 1u) << name;

    // Ineligible systems leave the list with their disk as well.
    disks->unplug(future);
    EXPECT_TRUE(eventually([] { return !systemAt("/Volumes/Future/"); }));
}

TEST_F(LocalVolumes, OnlyVisibleDisksAreMountedAndOnlyWhenAllowed) {
    const auto unmounted = [&](const std::string& name, DiskFacts facts = {}) {
        return plugIn(systemFolder(name), facts, {}, DLManager::Mount::Later);
    };
    computers.startScanning();
    // Plugged in before a client allows mounting. It stays unmounted, even after such a client has
    // arrived.
    const auto early = unmounted("Early");
    waitForScans();

    const auto client = std::make_shared<ScannerClient>(PVScanningMayMountDisks);
    scanner().addScannerClient(client);
    scanner().updateScannerState();
    const auto image = unmounted("Image", {.isDiskImage = true});
    const auto hidden = unmounted("Hidden", {.role = DiskRole::Recovery});
    const auto plain = unmounted("Plain");

    // Plain was plugged in last and scans go in order, so once it is listed the others have had
    // their turn and their mount points can be checked without a further wait.
    EXPECT_EQ(computers.waitForSystem(*plain->volumeUUID())->path(), Path("/Volumes/Plain/"));
    for (const auto& disk : {early, image, hidden})
        EXPECT_FALSE(disk->mountPoint()) << disk->description();
}

TEST_F(LocalVolumes, StoppingEmptiesTheListAndAQuickRestartFillsItAgain) {
    const auto client = std::make_shared<ScannerClient>(PVScanningLocalVolumes);
    scanner().addScannerClient(client);
    waitForScans();
    const System first = systemAt(computers.oldRoot());
    ASSERT_TRUE(first);

    // The client still asks for local volumes, so the updates that follow start scanning again.
    // The old object must be invalid even though the same path is listed anew.
    scanner().stopScanning();
    scanner().updateScannerState();
    scanner().updateScannerState();
    waitForScans();
    EXPECT_FALSE(first->valid());
    ASSERT_TRUE(systemAt(computers.oldRoot()));

    // Withdrawing the client's wish is enough: the list empties without a call to stop.
    client->state.set(0);
    EXPECT_TRUE(eventually([] { return scanner().allSystems().empty(); }));
}

TEST_F(LocalVolumes, ALockedSplitSystemIsOneSourceThatFollowsItsDisks) {
    const HostPath systemFiles = systemFolder("Split");
    computers.unplugOld();
    const HostPath userFiles = computers.outside().path() / "unplugged";
    // The shared group "g" makes the two volumes a pair, and each is locked with the same
    // password. Their UUIDs come from the folder names, so a second call brings back the same
    // pair.
    const auto plugInBoth = [&] {
        const auto data = plugIn(userFiles, {.role = DiskRole::Data, .volumeGroup = "g"}, "sesame");
        return std::pair(
            plugIn(systemFiles, {.role = DiskRole::System, .volumeGroup = "g"}, "sesame"), data);
    };
    const auto heard = ScannerRecorder::listening();
    const auto [systemDisk, dataDisk] = plugInBoth();
    // The pair goes by the UUID of its system volume, so this value finds it before and after it
    // is plugged in again.
    const std::string id = *systemDisk->volumeUUID();
    const System system = computers.waitForSystem(id);
    waitForScans();
    EXPECT_EQ(system->systemType(), PVSystemType::EncryptedLocalVolume);
    EXPECT_EQ(system->state(), PVSystemState::NotMounted);
    EXPECT_EQ(system->pairedDataVolumeIdentifier(), dataDisk->volumeUUID());
    EXPECT_TRUE(system->isCryptwell());
    EXPECT_FALSE(system->systemAndDataMounted() || system->forceUnlock());

    // Each volume is unlocked by itself, and the state is awaited after both, as the one system
    // stands for the pair.
    ASSERT_OK(disks->unlock(dataDisk, "sesame"));
    ASSERT_OK(disks->unlock(systemDisk, "sesame"));
    ASSERT_TRUE(eventually([&] { return system->state() == PVSystemState::Mounted; }));
    EXPECT_TRUE(heard->hears("isPasswordLocked " + id));
    EXPECT_TRUE(heard->hears("systemAndDataMounted " + id));
    EXPECT_EQ(system->systemType(), PVSystemType::LocalVolume);
    // The homes are read from the data volume, although the system is identified by the other one.
    EXPECT_EQ(system->fileSystem()->userContentRoot(), dataDisk->mountPoint());
    ASSERT_TRUE(system->userHomeSizer()) << "it was locked when it was found";
    EXPECT_TRUE(system->selectableSystem() && system->enumeratesDirectlyFromDatavolume());
    waitForScans();
    // The data volume must not show up as a second source. The wait comes first, because such an
    // entry could otherwise arrive after the check.
    EXPECT_THAT(scanner().allSystems(), ElementsAre(system));

    // Losing one half is enough to make the pair count as not mounted.
    ASSERT_OK(disks->unmount(systemDisk));
    EXPECT_TRUE(eventually([&] { return system->state() == PVSystemState::NotMounted; }));

    // The pair is chosen, taken away and brought back locked. forceUnlock() was false when the
    // pair was first found, and is true for a returning source.
    scanner().setFinalSelectionForSystemWithPrimaryIdentifier(id);
    disks->unplug(systemDisk);
    disks->unplug(dataDisk);
    plugInBoth();
    waitForScans();
    EXPECT_TRUE(computers.waitForSystem(id)->forceUnlock());
}

// While it is locked, its contents cannot be judged, so the volume is listed. Unlocking shows an
// empty folder, and the same object then stays mounted but gets a reason why it cannot be used.
TEST_F(LocalVolumes, AnUnlockedVolumeWithoutASystemBecomesIneligible) {
    const auto disk = plugIn(folder("Safe"), {}, "sesame");
    const System system = computers.waitForSystem(*disk->volumeUUID());
    waitForScans();
    ASSERT_OK(disks->unlock(disk, "sesame"));
    ASSERT_TRUE(eventually([&] { return system->state() == PVSystemState::Mounted; }));
    EXPECT_EQ(system->ineligibleReasonKey(), localized("INELIGIBLE_NON_DRALOS"));
}

TEST_F(LocalVolumes, APreviousSystemIsUsableAndGoesWithItsDisk) {
    const HostPath recovered = computers.oldHostPath() / "Recovered Items";
    must(sample::makeOldComputer(recovered));
    // Without homes of its own, the previous system has to reach those at the top of the volume.
    // The check for Letter.txt through its own path below shows that it does.
    std::filesystem::remove_all((recovered / "Users").bytes);

    // The identifier is the volume's UUID, a colon and the path on that volume, so it cannot be
    // formed without the UUID.
    const System previous =
        computers.waitForSystem(computers.oldComputer().volumeUUID + ":/Recovered Items");
    EXPECT_EQ(previous->systemType(), PVSystemType::ArchiveAndInstall);
    EXPECT_EQ(previous->state(), PVSystemState::Mounted);
    EXPECT_EQ(previous->volumeName(), "Old Disk");
    EXPECT_THAT(migratableUsersOf(*previous), ElementsAre("anna", "ben"));
    EXPECT_TRUE(files::exists(*previous->path() / "Users/anna/Documents/Letter.txt"));
    // A second system on the same volume, which has to become invalid together with the previous
    // one when the disk goes.
    const auto backups = PVSystem_Daemon_BackloreDisk::create(computers.oldRoot());
    scanner().addNewSystem(backups);

    computers.unplugOld();
    waitForScans();
    EXPECT_THAT(scanner().allSystems(), IsEmpty());
    EXPECT_FALSE(previous->valid() || backups->valid());
}

TEST_F(LocalVolumes, APreviousSystemWithoutItsDisksIdentifierIsNoSystem) {
    // Its homes at the top of the volume are not linked into it either.
    const HostPath contents = folder("Nameless");
    must(sample::makeOldComputer(contents / "Recovered Items"));
    std::filesystem::remove_all((contents / "Recovered Items/Users").bytes);
    std::filesystem::create_directories((contents / "Users/anna").bytes);
    ASSERT_TRUE(computers.oldSystem());
    // Plugged in directly, because plugIn() would derive a UUID from the folder's name. These
    // facts hold a name and no UUID.
    disks->plugIn(std::make_unique<FakeMedium>(contents, DiskFacts{.name = "Nameless"}));
    waitForScans();
    for (const System& system : scanner().allSystems())
        EXPECT_NE(system->systemType(), PVSystemType::ArchiveAndInstall)
            << fmt::format("{}", system->primaryIdentifier());
    EXPECT_FALSE(std::filesystem::is_symlink((contents / "Recovered Items/Users").bytes));

    // Nor does a folder on no known disk make one.
    const auto loose = must(files::Anchor::create("/Volumes/Loose/", folder("Loose")));
    must(sample::makeOldComputer(Path("/Volumes/Loose/Recovered Items/")));
    EXPECT_EQ(PVSystem_Daemon::archivedSystemWithPath("/Volumes/Loose/Recovered Items/", "Loose"),
              nullptr);
}

TEST_F(LocalVolumes, FreeSpaceCountsWhatCanBePurgedAndKeepsAReserve) {
    constexpr std::uint64_t gibibyte = 1 << 30;
    // Reports the same amount for whatever path is asked, and a purge lowers it by the bytes
    // requested, so the effect of reclaiming shows in the next amount.
    struct Caches final : PurgeableSpace {
        std::uint64_t amount(const Path&) const override { return held; }
        Result<std::uint64_t> purge(const Path&, std::uint64_t bytes) override {
            held -= bytes;
            return bytes;
        }
        std::uint64_t held = 3 * gibibyte;
    };
    PurgeableSpace::replace(std::make_shared<Caches>());
    const HostPath image = computers.outside().path() / "small.img";
    makeExt4Image(image, folder("nothing"), "Small");
    disks->watch(image);

    const auto volume = PVSystem_Daemon_DLDiskBased::create(Path("/Volumes/Small/"));
    // Of the 3 GiB that can be purged, 2 GiB show up: free space + 3 GiB - 1 GiB of reserve.
    EXPECT_EQ(volume->freeSpace(), volume->dlDisk()->freeSpace() + 2 * gibibyte);
    volume->reclaimPurgableSpace();
    // With the caches purged, what the small image has free lies within the reserve, and the
    // result stops at 0 instead of wrapping below it.
    EXPECT_EQ(volume->freeSpace(), 0u);
    volume->prepareSystem();
    EXPECT_TRUE(volume->systemPrepared());
}

TEST_F(LocalVolumes, TheSamplesHoldTheirPasswordsAndOverwriteNothing) {
    const auto node = must(directory::Node::create(computers.oldRoot()));
    for (const sample::Account& account : computers.oldComputer().accounts)
        EXPECT_OK(must(node->record(directory::type::users, account.shortName))
                      .verifyPassword(account.password));
    // A folder that already holds a computer is refused. The version still reads 12.6.1
    // afterwards, so the old computer was not replaced.
    EXPECT_FALSE(sample::makeNewComputer(computers.oldHostPath()));
    EXPECT_EQ(computers.oldSystem()->productVersion(), "12.6.1");
}

} // namespace
} // namespace portavo::test
