#include "platform/base/queues/Notifications.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/DLManager.h"
#include "platform/security/SystemKeychain.h"
#include "rig/sample/EncryptedMedia.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/scanner/PVSystemScanner.h"
#include "support/DiskImages.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;
using State = PVSystemState;

bool hasImageMounted() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(" /run/portavo/"))
            return true;
    return false;
}

PVSystemScanner& scanner() {
    return PVSystemScanner::sharedScanner();
}

/// Records where a lost backup was mounted, as the network backup plug-in does for a backup set.
struct RecordingPlugin final : PVSystemScanner_DiscoveryPlugin {
    PVScannerStateMask scannerState() const override { return 0; }
    void startDiscovery() override {}
    void performFinalCleanup() override {}
    void updateLastKnownFinalSelectedSourceDiskDetails(PVLostSourceRecord& record, bool,
                                                       const std::shared_ptr<PVSystem_Daemon>&,
                                                       bool) override {
        record.mountPoint = mountPoint;
    }
    std::optional<Path> mountPoint;
};

class BackupImageSystem : public testing::Test {
protected:
    BackupImageSystem() {
        registerForThisTest(std::make_shared<PVNVaultbox_DiscoveryPlugin>());
        registerForThisTest(recorder);
    }
    ~BackupImageSystem() override {
        DLManager::shared()->unplugAll();
        EXPECT_FALSE(hasImageMounted());
        for (const std::string& name : made)
            EXPECT_TRUE(eventually(
                [&] { return !isOnLoopDevice(share / (name + ".backupbundle/image.ext4")); }));
    }

    std::shared_ptr<PVSystem_Daemon_BLSparseBundle>
    makeImage(const std::string& name, std::optional<std::string> password = {}) {
        must(sample::makeBackupImage(
            share, {.name = name, .modelID = "DralmontLaptop12,1", .password = std::move(password)},
            [](const HostPath& top) {
                fs::create_directories(top.bytes + "/Backlore");
                return Result<void>();
            }));
        made.push_back(name);
        return PVSystem_Daemon_BLSparseBundle::create(
            Path("/Volumes/Share/") / (name + ".backupbundle"), "/Volumes/Share/", std::nullopt);
    }

    static bool settlesIn(const PVSystem_Daemon& system, State state) {
        return eventually([&] { return system.state() == state; }, 30s);
    }

    ScratchRoot root;
    HostPath share = root.outside().folder("share");
    files::Anchor shareAnchor = must(files::Anchor::create("/Volumes/Share/", share));
    std::shared_ptr<RecordingPlugin> recorder = std::make_shared<RecordingPlugin>();
    std::vector<std::string> made;
};

TEST_F(BackupImageSystem, APlainImageAttachesAtOnceAndLetsGoOfItsChildrenWhenUnmounted) {
    const auto image = makeImage("Anna's Computer");
    EXPECT_FALSE(image->encryptedBundle());
    EXPECT_EQ(image->state(), State::Mounting);
    EXPECT_EQ(image->systemName(), "Anna's Computer");
    EXPECT_EQ(image->volumeName(), "Share");
    EXPECT_EQ(image->modelID(), "DralmontLaptop12,1");
    EXPECT_FALSE(image->selectableSystem());
    EXPECT_EQ(image->systemType(), PVSystemType::BackloreSparseBundle);

    image->mount();
    ASSERT_TRUE(settlesIn(*image, State::Mounted));
    const Path mountPoint = must(BLSparsebundle::stableMountPointFor(image->sparseBundleURL()));
    EXPECT_THAT(image->mountPoints(), ElementsAre(mountPoint));
    EXPECT_TRUE(files::isFolder(mountPoint / "Backlore"));
    EXPECT_EQ(URLForImageBackingMountpoint(mountPoint / "Backlore/"), image->sparseBundleURL());
    // Word that its own mount point has been looked at makes it mounted; another's does not.
    image->setState(State::Mounting);
    notifications::post("PVVolumeFinishedProcessing", Path("/Volumes/Share/"));
    EXPECT_EQ(image->state(), State::Mounting);
    notifications::post("PVVolumeFinishedProcessing", mountPoint);
    EXPECT_EQ(image->state(), State::Mounted);

    const auto child = PVSystem_Daemon::create(mountPoint / "Backlore/");
    image->registerBackloreSystem(child);
    EXPECT_EQ(image->foundSystems(), 1u);
    EXPECT_THAT(image->childSystems(), ElementsAre(child));
    EXPECT_EQ(image->modelIcon(), child->modelIcon());

    image->unmount();
    EXPECT_EQ(image->state(), State::NotMounted);
    EXPECT_EQ(child->state(), State::NotMounted);
    EXPECT_THAT(image->mountPoints(), IsEmpty());
    EXPECT_TRUE(image->availableAction());
    EXPECT_FALSE(hasImageMounted());
}

TEST_F(BackupImageSystem, AnEncryptedImageWaitsForItsPasswordAndSaysWhenItIsWrong) {
    const auto image = makeImage("Locked", "image-secret");
    EXPECT_TRUE(image->encryptedBundle());
    EXPECT_EQ(image->state(), State::NotMounted);
    EXPECT_TRUE(image->availableAction());

    image->mount();
    EXPECT_EQ(image->state(), State::NotMounted);

    std::vector<std::string> notices;
    const auto heard = notifications::observe("PVRemoteVaultboxMountErrorNotification",
                                              [&](const notifications::Notification& notification) {
                                                  const auto* text =
                                                      notification.objectAs<std::string>();
                                                  notices.push_back(text ? *text : "(no text)");
                                              });
    const LogCapture log;
    image->mountWithCredentials("not-the-secret");
    ASSERT_TRUE(settlesIn(*image, State::MountFailed));
    EXPECT_EQ(image->stateErrorReasonKey(), localized("MOUNT_FAILED_AUTHENTICATION_ERROR"));
    EXPECT_THAT(notices, ElementsAre(localized("VAULTBOX_MOUNT_ERROR")));
    EXPECT_FALSE(hasImageMounted());
    const std::string uuid = must(image->blSparseBundle().encryptionUUID());
    EXPECT_EQ(SystemKeychain::shared()->passwordForAccount(uuid, "Locked"), "not-the-secret");

    image->mountWithCredentials("image-secret");
    ASSERT_TRUE(settlesIn(*image, State::Mounted));
    EXPECT_EQ(image->stateErrorReasonKey(), std::nullopt);
    EXPECT_FALSE(log.contains("image-secret"));
    EXPECT_FALSE(log.contains("not-the-secret"));
}

TEST_F(BackupImageSystem, ABusyOrDamagedImageFailsWithItsReasonAndLeavesNothingAttached) {
    const auto busy = makeImage("Busy");
    BLSparsebundle elsewhere(busy->sparseBundleURL());
    ASSERT_OK(elsewhere.attach(BLSparsebundle::readOnlyFileMode, true));
    busy->mount();
    ASSERT_TRUE(settlesIn(*busy, State::MountFailed));
    EXPECT_EQ(busy->stateErrorReasonKey(), localized("MOUNT_FAILED_SPARSEBUNDLE_BUSY_ERROR"));
    EXPECT_EQ(elsewhere.vovazuDiskMountPoint(),
              BLSparsebundle::stableMountPointFor(busy->sparseBundleURL()).value());
    elsewhere.eject();

    const auto damaged = makeImage("Damaged");
    {
        std::fstream file((share / "Damaged.backupbundle/image.ext4").bytes,
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1024);
        file << std::string(1024, '\0');
    }
    damaged->mount();
    ASSERT_TRUE(settlesIn(*damaged, State::MountFailed));
    EXPECT_EQ(damaged->stateErrorReasonKey(), localized("MOUNT_FAILED_GENERIC_ERROR"));
    EXPECT_FALSE(hasImageMounted());
}

class LostBackupImage : public BackupImageSystem {
protected:
    /// A backup chosen as the source, mounted at `mountPoint` when it was lost.
    void loseSourceMountedAt(std::optional<Path> mountPoint) {
        recorder->mountPoint = std::move(mountPoint);
        const auto source = PVSystem_Daemon::create("/Volumes/Share/");
        scanner().addNewSystem(source);
        scanner().setFinalSelectionForSystemWithPrimaryIdentifier(*source->primaryIdentifier());
        scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(false, source, false);
        scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
        ASSERT_TRUE(scanner().isSourceLost());
    }
};

TEST_F(LostBackupImage, IsPutBackWhereTheSourceWasAndUsesTheStoredPassword) {
    const auto image = makeImage("Locked", "image-secret");
    const std::string uuid = must(image->blSparseBundle().encryptionUUID());
    must(SystemKeychain::shared()->storePassword("image-secret", uuid, "Locked"));
    loseSourceMountedAt("/Volumes/.backlore-images/Before/");

    // A typed password is not used while the source is lost.
    image->mountWithCredentials("typed");
    ASSERT_TRUE(settlesIn(*image, State::Mounted));
    EXPECT_THAT(image->mountPoints(), ElementsAre(Path("/Volumes/.backlore-images/Before/")));
    EXPECT_TRUE(files::isFolder("/Volumes/.backlore-images/Before/Backlore"));
    EXPECT_EQ(SystemKeychain::shared()->passwordForAccount(uuid, "Locked"), "image-secret");
}

TEST_F(LostBackupImage, KeepsItsRealMountPointWhenTheRecordedOneCannotBeHad) {
    for (const std::optional<Path>& recorded :
         {std::optional<Path>(), std::optional<Path>("/Volumes/Share/")}) {
        SCOPED_TRACE(recorded ? recorded->string() : "nothing recorded");
        const auto image = makeImage(recorded ? "Taken" : "Unrecorded");
        loseSourceMountedAt(recorded);
        image->mount();
        ASSERT_TRUE(settlesIn(*image, State::Mounted));
        const Path real = must(BLSparsebundle::stableMountPointFor(image->sparseBundleURL()));
        EXPECT_THAT(image->mountPoints(), ElementsAre(real));
        image->unmount();
        EXPECT_FALSE(hasImageMounted());
    }
}

TEST_F(LostBackupImage, IsTriedThreeTimesAMinuteApart) {
    const auto image = makeImage("Gone");
    fs::remove((share / "Gone.backupbundle/image.ext4").bytes);
    loseSourceMountedAt("/Volumes/Share/");
    const LogCapture log;
    image->mount();
    for (const int attempt : {2, 3}) {
        // The wait may begin after the clock was moved on, so it is moved on until it ends.
        ASSERT_TRUE(eventually([&] {
            Clock::advance(PVSystem_Daemon_BLSparseBundle::retryDelay);
            return log.contains(fmt::format("retrying (attempt #{})", attempt));
        }));
    }
    ASSERT_TRUE(settlesIn(*image, State::MountFailed));
    EXPECT_FALSE(log.contains("attempt #4"));
}

} // namespace
} // namespace portavo::test
