#include "accounts/SetupAdministrator.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Node.h"
#include "platform/files/Files.h"
#include "platform/security/SystemKeychain.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;

class SetupAdministrator : public ::testing::Test {
protected:
    void SetUp() override {
        node = must(Node::create("/"));
        must(installerUser::create("installer secret"));
    }

    ScratchRoot root;
    std::shared_ptr<Node> node;
    const Path description{std::string(PVIAUserQuinvoSetupAdminPath)};
};

TEST_F(SetupAdministrator, IsCreatedOnlyWithTheInstallersPasswordAndADescription) {
    auto created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("wrong");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), 108);

    created = PVMigrateUserToolBox::verifyAndCreateIAUserWithPassword("installer secret");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "Plist is missing.");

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
    EXPECT_TRUE(ida.verifyPassword("installer secret"));
    EXPECT_TRUE(must(node->verifySecureToken("ida", "installer secret")));
    EXPECT_TRUE(
        must(node->record(type::groups, "admin")).hasValue(attribute::groupMembership, "ida"));
    EXPECT_TRUE(files::isFolder("/Users/ida/Documents/"));
}

TEST(SystemKeychainItems, AreReadBackButNeverLieInTheClear) {
    const ScratchRoot root;
    EXPECT_TRUE(
        PVMigrateUserToolBox::storeSystemKeychainPassword("image-secret", "disk-1", "Backups"));
    PVMigrateUserToolBox::storeKeyInSystemKeychain("share-secret", "anna", "smb://vault/backups");
    PVMigrateUserToolBox::storeKeyInSystemKeychain("newer-secret", "anna", "smb://vault/backups");

    const auto keychain = SystemKeychain::shared();
    EXPECT_EQ(keychain->passwordForAccount("disk-1"), "image-secret");
    EXPECT_FALSE(keychain->passwordForAccount("disk-2"));
    const auto credential = keychain->credentialForServer("smb://vault/backups");
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->user, "anna");
    EXPECT_EQ(credential->secret, "newer-secret");

    for (const char* name : {"keychain.plist", "keychain.key"}) {
        const Path file = platformStatePath(name);
        EXPECT_EQ(must(files::status(file)).mode & 0777, 0600u) << name;
        const std::string bytes = must(files::read(file));
        for (const char* secret : {"image-secret", "share-secret", "newer-secret"})
            EXPECT_FALSE(bytes.contains(secret)) << name;
    }
}

} // namespace
} // namespace portavo
