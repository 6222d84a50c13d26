/*
 * Attaches backup bundles read-only and checks what a caller sees: the mount point, the error code
 * and what stays mounted afterwards. The fixture makes each bundle in a scratch folder that an
 * anchor presents as "/Volumes/Share/", so one bundle has two names: a host path for damaging its
 * files and a volume path for the code under test. Attached images become disks of the shared
 * DLManager, which is why the fixture's destructor unplugs them all. Passwords reach an image
 * through the shared keychain, filed under the image's encryption UUID.
 */
#include "platform/backup/BLSparsebundle.h"
#include "platform/base/Guarded.h"
#include "platform/disks/DLManager.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/processes/Process.h"
#include "rig/sample/EncryptedMedia.h"
#include "support/DiskImages.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

// Asks the kernel's mount table instead of DLManager, so a mount that the manager no longer lists
// still counts. The space in front of the path ties the match to the mount point field, since the
// device field opens the line.
bool hasImageMounted() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(" /run/portavo/"))
            return true;
    return false;
}

Result<void> backupLayout(const HostPath& top) {
    fs::create_directories(top.bytes + "/Backlore/Anna's Computer");
    std::ofstream(top.bytes + "/Backlore/Anna's Computer/note") << "backed up";
    return {};
}

class BackupImage : public testing::Test {
protected:
    // Unplugging comes first, because a mounted image keeps its loop device in use. The body runs
    // before the members are destroyed, so the scratch folder and the anchor still exist while the
    // volumes are let go.
    ~BackupImage() override {
        DLManager::shared()->unplugAll();
        EXPECT_FALSE(hasImageMounted());
        // An auto-clearing loop device lets go of its image once its last user has closed it,
        // which the kernel may finish a moment after the unmount has returned.
        for (const HostPath& bundle : m_bundles)
            EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(sample::imageFileOf(bundle)); }))
                << bundle.bytes;
    }

    /// The bundle as this computer sees it, on the volume "/Volumes/Share/".
    Path makeImage(std::string name, std::optional<std::string> password = {}) {
        // The sample maker works on host paths; only the last component is kept for the volume
        // path. The name "Moving" gives "Moving.backupbundle" in the share, returned as
        // "/Volumes/Share/Moving.backupbundle/".
        const HostPath bundle = must(sample::makeBackupImage(
            share, {.name = name, .modelID = "DralmontLaptop12,1", .password = password},
            backupLayout));
        m_bundles.push_back(bundle);
        return (Path("/Volumes/Share/") / Path(bundle.bytes).name()).asFolder();
    }

    /// Nothing of its own stays mounted, nor anything else when no other image is attached.
    static void expectFailure(BLSparsebundle& image, std::int64_t code,
                              bool othersAttached = false) {
        const auto attached = image.attach(BLSparsebundle::readOnlyFileMode, true);
        // A failed ASSERT leaves this helper, not the calling test. It keeps error() from being
        // read on an attach that succeeded.
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error().domain(), BLSparsebundleErrorDomain);
        EXPECT_EQ(attached.error().code(), code) << attached.error().message();
        EXPECT_FALSE(image.vovazuDiskMountPoint());
        // Compared for equality, so passing true also proves that the other image's mount survived
        // this failure.
        EXPECT_EQ(hasImageMounted(), othersAttached);
    }

    // The order matters: the share lies in a folder of root, and the anchor maps that share.
    // Destruction runs backwards, so the anchor goes before the folder behind it.
    ScratchRoot root;
    HostPath share = root.outside().folder("share");
    files::Anchor shareAnchor = must(files::Anchor::create("/Volumes/Share/", share));

private:
    // Host paths, because the loop device check needs the image file itself.
    std::vector<HostPath> m_bundles;
};

TEST_F(BackupImage, AttachesReadOnlyAtTheSameMountPointEachTime) {
    const Path bundle = makeImage("Anna's Computer");
    EXPECT_TRUE(BLSparsebundle::isBackupImage(bundle));
    EXPECT_FALSE(BLSparsebundle::encryptionStatus(bundle));
    BLSparsebundle image(bundle);
    EXPECT_EQ(image.name(), "Anna's Computer");
    EXPECT_EQ(image.machineIDProperties().at("com.quinvo.vovazud.ModelID"),
              Value("DralmontLaptop12,1"));
    EXPECT_FALSE(image.encryptionUUID());

    must(image.attach(BLSparsebundle::readOnlyFileMode, true));
    const Path mountPoint = *image.vovazuDiskMountPoint();
    // The expected path is worked out from the bundle's path alone, which is why a second object
    // can land on the same mount point at the end of this test.
    EXPECT_EQ(mountPoint, must(BLSparsebundle::stableMountPointFor(bundle)));
    EXPECT_TRUE(mountPoint.isBelow("/Volumes/.backlore-images/"));
    EXPECT_EQ(contentsOf(mountPoint / "Backlore/Anna's Computer/note"), "backed up");
    EXPECT_TRUE(image.disk()->isDiskImage());
    EXPECT_EQ(DLManager::shared()->diskForPath(mountPoint / "Backlore/"), image.disk());
    EXPECT_TRUE(files::write(mountPoint / "new", "x").error().isPosix(EROFS));
    // A repeated attach through the same object succeeds; it is a different object that is told
    // the image is busy.
    must(image.attach(BLSparsebundle::readOnlyFileMode, true));

    // Whoever else attaches it finds it busy.
    BLSparsebundle other(bundle);
    expectFailure(other, BLSparsebundleError::busy, true);

    EXPECT_TRUE(image.unmountForce(true));
    EXPECT_FALSE(image.vovazuDiskMountPoint());
    image.eject();
    // Waits until the first attachment is wholly gone, so that the next attach doesn't meet a loop
    // device the kernel is still releasing.
    EXPECT_TRUE(eventually(
        [&] { return !isOnLoopDevice(share / "Anna's Computer.backupbundle/image.ext4"); }));
    must(other.attach(BLSparsebundle::readOnlyFileMode, true));
    EXPECT_EQ(other.vovazuDiskMountPoint(), mountPoint);
}

/// Which image each volume belongs to, as the storage manager's listeners find when they hear
/// of it.
class ImageOfEachDisk final : public DLManagerListener {
public:
    // The question is put inside the callback because the answer has to be right at that very
    // moment. Asked after attach has returned, it would not show whether listeners were told too
    // early.
    void disksAppeared(const DLDisks& disks) override {
        for (const auto& disk : disks)
            if (const auto mountPoint = disk->mountPoint())
                images.with([&](auto& found) {
                    // An unrecognised volume leaves an empty entry here, so a wrong answer is
                    // recorded as well.
                    found.push_back(BLSparsebundle::imageAttachedAt(*mountPoint));
                });
    }
    void disksChanged(const DLDisks&) override {}
    void disksDisappeared(const DLDisks&) override {}

    Guarded<std::vector<std::optional<Path>>> images;
};

TEST_F(BackupImage, ItsVolumeIsKnownAsTheImagesOwnWhenItIsAnnounced) {
    // The scanner scans a volume as soon as it hears of it, and takes backups in a volume that
    // belongs to no image for those of a disk of their own.
    const Path bundle = makeImage("Anna's Computer");
    const auto listener = std::make_shared<ImageOfEachDisk>();
    // Added before the attach to catch the volume's first announcement, and removed by hand below,
    // as the manager outlives this test.
    DLManager::shared()->addListener(listener);
    BLSparsebundle image(bundle);
    must(image.attach(BLSparsebundle::readOnlyFileMode, true));
    DLManager::shared()->removeListener(listener.get());
    // Contains, not ElementsAre, since a new listener is also told of volumes that were there
    // before, such as the root volume.
    EXPECT_THAT(listener->images.get(), testing::Contains(std::optional(bundle)));
}

TEST_F(BackupImage, AnEncryptedImageOpensOnlyWithThePasswordInTheKeychain) {
    const Path bundle = makeImage("Locked", "image-secret");
    const auto status = BLSparsebundle::encryptionStatus(bundle);
    ASSERT_TRUE(status);
    BLSparsebundle image(bundle);
    EXPECT_EQ(must(image.encryptionUUID()), status->encryptionUUID);

    // Having no password stored and having a wrong one stored both end in the same authentication
    // error.
    expectFailure(image, BLSparsebundleError::authentication);
    must(SystemKeychain::shared()->storePassword("wrong", status->encryptionUUID, "Locked"));
    expectFailure(image, BLSparsebundleError::authentication);

    // Storing under the same UUID takes the wrong password's place. The same object then attaches,
    // so its earlier failures don't stick.
    must(SystemKeychain::shared()->storePassword("image-secret", status->encryptionUUID, "Locked"));
    must(image.attach(BLSparsebundle::readOnlyFileMode, true));
    EXPECT_EQ(contentsOf(*image.vovazuDiskMountPoint() / "Backlore/Anna's Computer/note"),
              "backed up");
}

TEST_F(BackupImage, ADamagedImageFailsWithNeitherReasonOfItsOwnAndLeavesNothingAttached) {
    const Path plain = makeImage("Plain");
    const Path locked = makeImage("Locked", "image-secret");
    const Path other = makeImage("Other", "image-secret");
    const HostPath host = share;
    // Leads from the volume path back to the host folder, because std::filesystem knows nothing of
    // "/Volumes/Share/".
    const auto hostOf = [&](const Path& bundle) {
        return host / bundle.withoutTrailingSlash().name();
    };
    // Key slots that open another image's key.
    fs::copy_file((hostOf(other) / "image.keys").bytes, (hostOf(locked) / "image.keys").bytes,
                  fs::copy_options::overwrite_existing);
    // The status is read after the copy, so the password is filed under the UUID that the swapped
    // slots report. Both images share one password, so the slots do open; it is the key inside
    // that doesn't fit. That is why the code isn't the authentication one.
    must(SystemKeychain::shared()->storePassword(
        "image-secret", BLSparsebundle::encryptionStatus(locked)->encryptionUUID, "Locked"));
    BLSparsebundle swapped(locked);
    expectFailure(swapped, 1);

    // No file system.
    {
        // Opening with both in and out keeps the file's contents, where out alone would empty it.
        // Bytes 1024 to 2047 are zeroed, which is where ext4 keeps its primary superblock. The
        // block closes the stream, so the zeros are written before the attach.
        std::fstream file((hostOf(plain) / "image.ext4").bytes,
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1024);
        file << std::string(1024, '\0');
    }
    BLSparsebundle broken(plain);
    expectFailure(broken, 1);

    // No image at all.
    fs::remove((hostOf(plain) / "image.ext4").bytes);
    expectFailure(broken, 1);

    // Without its machine ID file the folder stops being a backup image. "Locked" is still listed
    // although its key doesn't fit, so listing doesn't depend on an image being able to open.
    fs::remove((hostOf(plain) / BLSparsebundle::machineIDFileName).bytes);
    EXPECT_FALSE(BLSparsebundle::isBackupImage(plain));
    EXPECT_THAT(BLSparsebundle::imagesOnVolume("/Volumes/Share/"),
                ElementsAre(Path("/Volumes/Share/Locked.backupbundle/"),
                            Path("/Volumes/Share/Other.backupbundle/")));
}

TEST_F(BackupImage, AFileSystemThatWasNotCleanlyUnmountedIsReadWithoutItsJournal) {
    const Path bundle = makeImage("Crashed");
    const HostPath image = share / "Crashed.backupbundle/image.ext4";
    // Sets the flag that tells ext4 its journal still has to be replayed. Replaying needs write
    // access, so an ordinary read-only mount of a read-only device would be refused. The callbacks
    // drop the tool's output; its exit status is what counts.
    ASSERT_TRUE(must(Process::run({.program = HostPath("/sbin/debugfs"),
                                   .arguments = {"-w", "-R", "feature needs_recovery", image.bytes},
                                   .onOutput = [](std::string_view) {},
                                   .onErrorOutput = [](std::string_view) {}}))
                    .succeeded());
    BLSparsebundle crashed(bundle);
    must(crashed.attach(BLSparsebundle::readOnlyFileMode, true));
    EXPECT_EQ(contentsOf(*crashed.vovazuDiskMountPoint() / "Backlore/Anna's Computer/note"),
              "backed up");
}

TEST_F(BackupImage, AMoveShiftsTheMountToAFreePathOnly) {
    BLSparsebundle image(makeImage("Moving"));
    // There is nothing to move before the image is attached.
    EXPECT_FALSE(image.moveMountPoint("/Volumes/Elsewhere/"));
    must(image.attach(BLSparsebundle::readOnlyFileMode, true));
    const Path first = *image.vovazuDiskMountPoint();

    // A refused move must leave the mount where it was. The target here is the very volume that
    // holds the bundle.
    EXPECT_TRUE(image.moveMountPoint("/Volumes/Share/").error().isPosix(EEXIST));
    EXPECT_EQ(image.vovazuDiskMountPoint(), first);
    must(image.moveMountPoint("/Volumes/Elsewhere"));
    EXPECT_EQ(image.vovazuDiskMountPoint(), Path("/Volumes/Elsewhere/"));
    EXPECT_EQ(contentsOf("/Volumes/Elsewhere/Backlore/Anna's Computer/note"), "backed up");
    EXPECT_FALSE(files::exists(first));
}

} // namespace
} // namespace portavo::test
