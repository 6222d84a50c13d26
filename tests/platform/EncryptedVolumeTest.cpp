/*
 * Checks password-protected volumes on two levels: the key slots, where each account's password
 * opens the same volume key, and an encrypted image that DLManager lists while locked and mounts
 * once it is unlocked. The two meet in the disk's encryption(), whose users are the slots, so an
 * account added there can unlock the volume. The image tests create their file first and then
 * watch it, and the fixture unplugs it before looking for leftovers.
 */
#include "platform/disks/EncryptedVolume.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/KeySlots.h"
#include "rig/sample/EncryptedMedia.h"
#include "support/DiskImages.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

// Reads the kernel's mount table, so the answer doesn't depend on what the manager believes.
bool hasVolumeMounted() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(" /run/portavo/"))
            return true;
    return false;
}

TEST(KeySlots, EachAccountHasASlotOfItsOwnThatOnlyAnOpeningPasswordChanges) {
    ScratchRoot root;
    const HostPath file = root.outside().path() / "keys";
    KeySlots slots = must(KeySlots::create(file, "anna", "anna-pass", KeyDerivation::cheap()));
    EXPECT_EQ(fs::file_size(file.bytes), KeySlots::headerFileSize);
    EXPECT_EQ(slots.uuid().size(), 36u);
    EXPECT_THAT(slots.users(), ElementsAre("anna"));
    EXPECT_TRUE(slots.validatePassword("anna-pass"));
    EXPECT_FALSE(slots.validatePassword("Anna-pass"));

    // Any password that opens a slot may change the others: Anna's adds Ben, and Ben's then
    // replaces Anna's.
    EXPECT_TRUE(slots.addUser("wrong", "ben", "ben-pass").error().is(PlatformError::NotAllowed));
    must(slots.addUser("anna-pass", "ben", "ben-pass"));
    // A second slot for an account replaces its first.
    must(slots.addUser("ben-pass", "anna", "anna-new"));
    // Opened afresh from the file, which proves that the changes were stored and not just kept in
    // memory. Anna is still listed first although her slot was written last.
    KeySlots reopened = must(KeySlots::open(file));
    EXPECT_THAT(reopened.users(), ElementsAre("anna", "ben"));
    EXPECT_FALSE(reopened.validatePassword("anna-pass"));
    const VolumeKey first = must(reopened.keyForPassword("anna-new"));
    const VolumeKey second = must(reopened.keyForPassword("ben-pass"));
    // Different passwords must yield the same key, byte for byte, or just one account could read
    // the volume.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), VolumeKey::size), 0);

    must(reopened.removeUser("anna-new", "ben"));
    EXPECT_THAT(reopened.users(), ElementsAre("anna"));
    EXPECT_FALSE(reopened.validatePassword("ben-pass"));
    // The password is right this time; the refusal is about the last slot. With no slot left, no
    // password could open the volume key any more.
    EXPECT_TRUE(reopened.removeUser("anna-new", "anna").error().is(PlatformError::NotAllowed));
    EXPECT_TRUE(reopened.validatePassword("anna-new"));
}

TEST(KeySlots, AFileWithoutAHeaderIsNoKeySlots) {
    ScratchRoot root;
    const HostPath file = root.outside().path() / "junk";
    std::ofstream(file.bytes) << std::string(1 << 20, 'x');
    EXPECT_TRUE(KeySlots::open(file).error().is(PlatformError::Malformed));
    // An existing file is never taken over: create() fails and the file keeps its 1,048,576 bytes.
    EXPECT_FALSE(KeySlots::create(file, "anna", "pass", KeyDerivation::cheap()));
    EXPECT_EQ(fs::file_size(file.bytes), 1u << 20);
}

class EncryptedVolume : public testing::Test {
protected:
    // The volume has to be unplugged before either check can hold, and the image file goes away
    // with root only after this body has finished.
    ~EncryptedVolume() override {
        manager->unplugAll();
        EXPECT_FALSE(hasVolumeMounted());
        // The loop device is let go once the last who has it open closes it.
        EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(image); }));
    }

    void makeVolume() {
        // The callback fills the volume's contents: a file to read back and a description that
        // names the volume "Vault".
        must(sample::makeEncryptedVolumeImage(
            image, {.shortName = "anna", .password = "secret"}, [](const HostPath& contents) {
                std::ofstream((contents / "hello").bytes) << "world";
                std::ofstream((contents / volumeDescriptionName).bytes)
                    << must(plist::serialize(Dictionary{{"Name", "Vault"}}));
                return Result<void>();
            }));
    }

    ScratchRoot root;
    HostPath image = root.outside().path() / "vault.img";
    std::shared_ptr<DLManager> manager = DLManager::shared();
};

TEST_F(EncryptedVolume, IsNamedWhileLockedAndReadableOnceItsPasswordUnlocksIt) {
    makeVolume();
    manager->watch(image);
    const auto disk = manager->disks().back();
    // The name was written into the protected contents, yet it is known before any password is
    // given.
    EXPECT_EQ(disk->volumeName(), "Vault");
    ASSERT_TRUE(disk->isEncrypted());
    EXPECT_TRUE(disk->isLocked());
    EXPECT_FALSE(disk->mountPoint());
    EXPECT_THAT(disk->encryption()->users(), ElementsAre("anna"));
    // Checking a password unlocks nothing: the disk is still locked further down, after this check
    // and after a refused unlock.
    EXPECT_TRUE(disk->encryption()->validatePassword("secret"));
    EXPECT_FALSE(disk->encryption()->validatePassword("Secret"));

    EXPECT_TRUE(manager->unlock(disk, "Secret").error().is(PlatformError::NotAllowed));
    EXPECT_TRUE(disk->isLocked());
    EXPECT_FALSE(disk->mountPoint());

    must(manager->unlock(disk, "secret"));
    EXPECT_FALSE(disk->isLocked());
    EXPECT_EQ(disk->mountPoint(), Path("/Volumes/Vault/"));
    EXPECT_EQ(contentsOf("/Volumes/Vault/hello"), "world");

    // Unmounted and mounted again, it needs no password.
    must(manager->unmount(disk));
    // Unmounting doesn't lock the volume again, so mount() alone is enough.
    must(manager->mount(disk));
    EXPECT_EQ(contentsOf("/Volumes/Vault/hello"), "world");
}

TEST_F(EncryptedVolume, ItsUnlockUsersAreItsKeySlots) {
    makeVolume();
    manager->watch(image);
    const auto disk = manager->disks().back();
    DiskEncryption& encryption = *disk->encryption();
    EXPECT_FALSE(encryption.manageUsers("wrong", {{"ben", "ben-pass"}}, {}));
    // One call can add several accounts. The next one removes Cleo on the strength of Ben's
    // password, so a new account has the same rights as the first.
    must(encryption.manageUsers("secret", {{"ben", "ben-pass"}, {"cleo", "cleo-pass"}}, {}));
    must(encryption.manageUsers("ben-pass", {}, {{"cleo", ""}}));
    EXPECT_THAT(encryption.users(), ElementsAre("anna", "ben"));
    must(manager->unlock(disk, "ben-pass"));
    EXPECT_EQ(contentsOf("/Volumes/Vault/hello"), "world");
}

} // namespace
} // namespace portavo::test
