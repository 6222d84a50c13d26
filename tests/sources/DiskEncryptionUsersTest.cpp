/*
 * Checks who can unlock an encrypted volume, how accounts are added to its key slots and removed
 * from them, and when encryption may be turned on. An image is built with the old sample computer
 * inside and with a disk password that differs from anna's account password. plugIn() has to come
 * first, since it fills in the UUID and the account passwords; unlock() follows where the volume's
 * contents are needed. The image hangs on a real loop device, whose release the fixture awaits at
 * the end.
 */
#include "accounts/PVUser.h"
#include "engine/request/PVUserEntry.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "rig/sample/EncryptedMedia.h"
#include "sources/local/PVDiskEncryptionHelper.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "support/DiskImages.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <fstream>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Old and new short name are the same, so the account keeps its name. The copy has to come before
// the move, or oldShortName would be taken from an emptied string. A missing password stays
// nullopt, which one of the refused cases below depends on.
PVUserEntry entryFor(std::string name, std::optional<std::string> password) {
    PVUserEntry entry;
    entry.oldShortName = name;
    entry.newShortName = std::move(name);
    entry.clearPassword = std::move(password);
    return entry;
}

/// An encrypted volume that holds the old sample computer, and that anna alone can unlock.
class DiskEncryptionUsers : public testing::Test {
protected:
    void SetUp() override { computers.unplugOld(); }
    ~DiskEncryptionUsers() override {
        // This runs in the destructor's body because the image lies in a folder of computers,
        // which is destroyed right after it.
        DLManager::shared()->unplugAll();
        // The loop device is let go once the last who has it open closes it.
        EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(image); }));
    }

    // The format goes into the volume's description file and decides whether its unlock users can
    // be changed. The result is null if the system found is not a disk-based one.
    std::shared_ptr<PVSystem_Daemon_DLDiskBased> plugIn(std::string_view format) {
        must(sample::makeEncryptedVolumeImage(
            image, {.shortName = "anna", .password = "anna-disk"},
            [&](const HostPath& contents) -> Result<void> {
                // The filler runs while the image is being made, so the UUID and the passwords are
                // set before the wait below uses them.
                const sample::Computer made = TRY(sample::makeOldComputer(contents));
                anna = made.account("anna").password;
                ben = made.account("ben").password;
                // The temporary stream is closed at the end of the statement, so the description
                // is written out before the filler returns.
                std::ofstream((contents / volumeDescriptionName).bytes) << must(plist::serialize(
                    Dictionary{{"Name", "Vault"}, {"UUID", made.volumeUUID}, {"Format", format}}));
                uuid = made.volumeUUID;
                return Result<void>();
            }));
        DLManager::shared()->watch(image);
        return std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(
            computers.waitForSystem(uuid));
    }

    // A failed assertion in here ends this helper alone; the calling test goes on.
    static void unlock(PVSystem_Daemon_DLDiskBased& volume, const std::string& password) {
        volume.mountWithCredentials(password);
        ASSERT_TRUE(eventually([&] { return volume.state() == PVSystemState::Mounted; }));
    }

    SampleComputers computers;
    // Made from computers, so it has to be declared after it.
    HostPath image = computers.outside().path() / "vault.img";
    std::string uuid, anna, ben;
};

TEST_F(DiskEncryptionUsers, TheKeySlotsSayWhoUnlocksAndTakeAddedAndRemovedAccounts) {
    const auto volume = plugIn("Strataplex");
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->isPasswordLocked());
    EXPECT_THAT(volume->fdeSignedUsers(), ElementsAre("anna"));
    EXPECT_TRUE(volume->validateFDEPassword("anna-disk"));
    EXPECT_FALSE(volume->validateFDEPassword(anna));

    // A wrong password leaves it locked.
    volume->mountWithCredentials("wrong");
    EXPECT_TRUE(volume->isPasswordLocked());
    unlock(*volume, "anna-disk");
    // Now that the volume is open, the names in the slots can be matched with its accounts. ben
    // has an account too, but no slot yet.
    const auto signedUsers = volume->filteredUsers(PVSystem::fdeSignedUsersFilter());
    ASSERT_EQ(signedUsers.size(), 1u);
    EXPECT_EQ(signedUsers.front()->name(), "anna");

    // Without a password that unlocks it, nothing changes.
    EXPECT_FALSE(volume->addFDEUsers({entryFor("ben", ben)}, {}, "wrong"));
    // Starts after the refused call, so it covers what follows. The unknown name is logged and
    // skipped, ben is still added, and the call counts as a success. ben's password must not reach
    // the log.
    const LogCapture log;
    EXPECT_TRUE(
        volume->addFDEUsers({entryFor("nobody", "x"), entryFor("ben", ben)}, {}, "anna-disk"));
    EXPECT_TRUE(log.contains("Unable to find local user record for \"nobody\""));
    EXPECT_FALSE(log.contains(ben));
    EXPECT_THAT(volume->fdeSignedUsers(), ElementsAre("anna", "ben"));
    EXPECT_TRUE(volume->validateFDEPassword(ben));

    // ben's password is enough to remove anna. Her slot goes with her, and "anna-disk" no longer
    // opens the volume.
    EXPECT_TRUE(volume->addFDEUsers({}, {volume->getUser("anna")}, ben));
    EXPECT_THAT(volume->fdeSignedUsers(), ElementsAre("ben"));
    EXPECT_FALSE(volume->validateFDEPassword("anna-disk"));
    // Nothing to add or remove still asks the key slots, with the password.
    EXPECT_TRUE(volume->addFDEUsers({}, {}, ben));
    EXPECT_FALSE(volume->addFDEUsers({}, {}, "anna-disk"));
}

// The volume is unlocked and the password is right, so the refusal comes from the format alone,
// and the slots stay as they were.
TEST_F(DiskEncryptionUsers, OnlyAStrataplexVolumesUsersChange) {
    const auto volume = plugIn("XVFS");
    ASSERT_TRUE(volume);
    unlock(*volume, "anna-disk");
    EXPECT_FALSE(volume->addFDEUsers({entryFor("ben", ben)}, {}, "anna-disk"));
    EXPECT_THAT(volume->fdeSignedUsers(), ElementsAre("anna"));
}

TEST_F(DiskEncryptionUsers, EncryptionIsTurnedOnOnlyForAFirstEntryWithItsOwnRecordAndPassword) {
    // Records each request and then fails, so that nothing is encrypted and the message tells a
    // request that reached the helper from one refused before it.
    struct Helper : PVDiskEncryptionHelper {
        Result<void> encryptDisk(std::uint32_t uid, const std::string&,
                                 const Request& request) override {
            calls.push_back({uid, request});
            return fail(PlatformError::Unavailable, "The disk is in use");
        }
        std::vector<std::pair<std::uint32_t, Request>> calls;
    };
    const auto helper = std::make_shared<Helper>();
    PVDiskEncryptionHelper::replace(helper);
    const auto volume = plugIn("Strataplex");
    ASSERT_TRUE(volume);
    unlock(*volume, "anna-disk");
    // No entry at all, a first entry without a record on the volume, and a first entry without a
    // password. ben would qualify in the last two but stands second: a later entry does not step
    // in for the first, and the error does not name him.
    const std::vector<std::vector<PVUserEntry>> refused = {
        {},
        {entryFor("nobody", "x"), entryFor("ben", ben)},
        {entryFor("anna", std::nullopt), entryFor("ben", ben)},
    };
    for (const auto& entries : refused) {
        const auto encrypted = volume->encryptDiskWithUsers(entries, "cloud", "secret", {});
        ASSERT_FALSE(encrypted);
        EXPECT_FALSE(encrypted.error().message().contains("ben")) << encrypted.error().message();
    }
    EXPECT_THAT(helper->calls, IsEmpty()) << "the helper was started without a local account";

    // The helper runs as the first account, with its password, and its answer is the result.
    const Dictionary bag{{"token", "t"}};
    const auto encrypted = volume->encryptDiskWithUsers(
        {entryFor("anna", anna), entryFor("ben", ben)}, "cloud", "secret", bag);
    // Put back before the assertions on this result, since a failing one leaves the test at once.
    // The local pointer keeps the recorded calls readable.
    PVDiskEncryptionHelper::replace(nullptr);
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().message(), "The disk is in use");
    ASSERT_EQ(helper->calls.size(), 1u);
    const auto& [uid, request] = helper->calls.front();
    EXPECT_EQ(uid, volume->getUser("anna")->uid());
    EXPECT_EQ(request.localUser, "anna");
    EXPECT_EQ(request.localPassword, anna);
    EXPECT_EQ(request.skyvaleUser, "cloud");
    EXPECT_EQ(request.skyvalePassword, "secret");
    EXPECT_EQ(request.bag, bag);
}

// A plain volume is of the same class but has no key slots, so even a correct account password
// does not validate.
TEST_F(DiskEncryptionUsers, AVolumeWithoutEncryptionHasNoUnlockUsers) {
    computers.plugOldIn();
    const auto volume = computers.oldSystem();
    EXPECT_THAT(volume->fdeSignedUsers(), IsEmpty());
    const auto local = std::dynamic_pointer_cast<PVSystem_Daemon_DLDiskBased>(volume);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->validateFDEPassword(computers.oldComputer().account("anna").password));
}

} // namespace
} // namespace portavo::test
