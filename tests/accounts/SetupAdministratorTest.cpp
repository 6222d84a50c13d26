/*
 * Checks the creation of an administrator from the installer's password and a description file,
 * and the storage of passwords in the system keychain. Creation passes through gates in order: the
 * password, the presence of the description, then its content; after these the account is written
 * to the directory node. The keychain tests store through the toolbox, the wireless client or the
 * keychain itself and read back through the shared keychain. Its state lies in two files below the
 * scratch root, so each of those tests opens a root of its own.
 */
#include "accounts/SetupAdministrator.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Node.h"
#include "platform/files/Files.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/network/WirelessClient.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;

// Provides a directory node and an installer user whose password is "installer secret". The
// description file is deliberately not written here, because its absence is one of the cases; a
// test that needs it writes it.
class SetupAdministrator : public ::testing::Test {
protected:
    void SetUp() override {
        node = must(Node::create("/"));
        // The password handed to the creation call is checked against this user, so it must exist
        // first.
        must(installerUser::create("installer secret"));
    }

    ScratchRoot root;
    std::shared_ptr<Node> node;
    const Path description{std::string(PVIAUserQuinvoSetupAdminPath)};
};

TEST_F(SetupAdministrator, IsCreatedOnlyWithTheInstallersPasswordAndADescription) {
    // The description is missing at this point as well, so getting error 108 shows that the
    // password is checked first.
    auto created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("wrong");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), 108);

    created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("installer secret");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "Plist is missing.");

    // A file that can be read but holds no keys is told apart from a missing one.
    must(plist::write(description, Dictionary{}));
    created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("installer secret");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "Plist is empty.");
    EXPECT_FALSE(node->record(type::users, "ida"));
}

TEST_F(SetupAdministrator, BecomesAnAdministratorWithAHomeAndASecureToken) {
    must(plist::write(description, Dictionary{{"ShortName", "ida"}, {"FullName", "Ida Lund"}}));
    must(PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("installer secret"));

    const Record ida = must(node->record(type::users, "ida"));
    EXPECT_EQ(firstString(ida.attributes(), attribute::realName), "Ida Lund");
    EXPECT_FALSE(ida.attributes().contains(attribute::authenticationHint));
    // The description names no password: the new account takes the one that proved the installer.
    EXPECT_TRUE(ida.verifyPassword("installer secret"));
    EXPECT_TRUE(must(node->verifySecureToken("ida", "installer secret")));
    EXPECT_TRUE(
        must(node->record(type::groups, "admin")).hasValue(attribute::groupMembership, "ida"));
    // A folder inside the home shows that the home was filled and not merely created.
    EXPECT_TRUE(files::isFolder("/Users/ida/Documents/"));
}

TEST(SystemKeychainItems, AreReadBackButNeverLieInTheClear) {
    const ScratchRoot root;
    EXPECT_TRUE(
        PVMigrateUserToolBox::storeSystemKeychainPassword("image-secret", "disk-1", "Backups"));
    PVMigrateUserToolBox::storeKeyInSystemKeychain("share-secret", "anna", "smb://vault/backups");
    // Same user and server as the line before, so this secret replaces "share-secret".
    PVMigrateUserToolBox::storeKeyInSystemKeychain("newer-secret", "anna", "smb://vault/backups");

    const auto keychain = SystemKeychain::shared();
    EXPECT_EQ(keychain->passwordForAccount("disk-1", "Backups"), "image-secret");
    EXPECT_FALSE(keychain->passwordForAccount("disk-2", "Backups"));
    const auto credential = keychain->credentialForServer("smb://vault/backups");
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->user, "anna");
    EXPECT_EQ(credential->secret, "newer-secret");

    // Both files are searched for all three secrets, six searches in all, including the one that
    // was replaced.
    for (const char* name : {"keychain.plist", "keychain.key"}) {
        const Path file = platformStatePath(name);
        EXPECT_EQ(must(files::status(file)).mode & 0777, 0600u) << name;
        const std::string bytes = must(files::read(file));
        for (const char* secret : {"image-secret", "share-secret", "newer-secret"})
            EXPECT_FALSE(bytes.contains(secret)) << name;
    }
}

// A wireless network takes its name as the account, a backup image its encryption identifier:
// a network named like an image must not take the image's password away.
TEST(SystemKeychainItems, AreKeptApartByServiceUnderOneAccountName) {
    const ScratchRoot root;
    const std::string account = "0F6C1E2A-5D3B-4C8E-9A71-2B4D6E8F0A13";
    ASSERT_TRUE(
        PVMigrateUserToolBox::storeSystemKeychainPassword("image-secret", account, "Backups"));
    // The network's name has the same bytes as the image's account, so only the service can tell
    // the two items apart.
    ASSERT_EQ(WirelessClient::createDefault()->setPasswordForNetwork(Data{account}, "wifi-secret"),
              0);

    const auto keychain = SystemKeychain::shared();
    EXPECT_EQ(keychain->passwordForAccount(account, "Backups"), "image-secret");
    EXPECT_EQ(keychain->passwordForAccount(account, "Portavo_Wireless_Passwords"), "wifi-secret");
    // A known account under an unknown service finds nothing: the lookup does not fall back on the
    // account alone.
    EXPECT_FALSE(keychain->passwordForAccount(account, "Other Backups"));
}

// An earlier version kept a password for its account alone, naming the service in the item.
TEST(SystemKeychainItems, KeptForTheAccountAloneAreStillFoundForTheirService) {
    const ScratchRoot root;
    const auto keychain = SystemKeychain::shared();
    // Stored the present way first, so that the item moved below holds its secret just as the
    // keychain wrote it.
    must(keychain->storePassword("image-secret", "disk-1", "Backups"));
    const Path file = platformStatePath("keychain.plist");
    Dictionary item =
        lookUp(must(plist::readDictionary(file)), "passwords")["Backups"]["disk-1"].dictionary();
    item["service"] = "Backups";
    // The whole file is replaced, so "passwords" is gone and the item can be found only under
    // "accounts". The key file stays as it was.
    must(plist::write(file, Dictionary{{"accounts", Dictionary{{"disk-1", item}}}}, 0600));

    EXPECT_EQ(keychain->passwordForAccount("disk-1", "Backups"), "image-secret");
    // The account matches, but the service named inside the item does not.
    EXPECT_FALSE(keychain->passwordForAccount("disk-1", "Portavo_Wireless_Passwords"));

    // Storing for another service leaves it; storing for its own replaces it.
    must(keychain->storePassword("wifi-secret", "disk-1", "Portavo_Wireless_Passwords"));
    EXPECT_EQ(keychain->passwordForAccount("disk-1", "Backups"), "image-secret");
    must(keychain->storePassword("newer-secret", "disk-1", "Backups"));
    EXPECT_EQ(keychain->passwordForAccount("disk-1", "Backups"), "newer-secret");
    // The old entry must leave the file once its own service has a new password, or the outdated
    // secret would stay beside it.
    EXPECT_FALSE(
        lookUp(must(plist::readDictionary(file)), "accounts").dictionary().contains("disk-1"));
}

} // namespace
} // namespace portavo
