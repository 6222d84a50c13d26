#include "platform/base/Exception.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Node.h"
#include "platform/files/Files.h"
#include "platform/ipc/MessagePack.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "windows/PVWindowsCustomPath.h"
#include "windows/PVWindowsUser_Daemon.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

// One user of an agent's profile: three levels of folders, sizes 100, deferred and 50.
constexpr std::string_view annProfile = R"(<plist version="1.0"><dict>
  <key>shortname</key><string>ann</string><key>longname</key><string>Ann Example</string>
  <key>attributes</key><dict>
    <key>can transfer</key><true/><key>admin</key><true/><key>sid</key><string>S-1-5-21-7</string>
    <key>homeDirectoryPath</key><string>C:\Users\ann</string>
    <key>nimbrel</key><dict><key>Account</key><string>ann@example.com</string>
      <key>Password</key><string>cloudsecret</string></dict>
  </dict>
  <key>components</key><array>
    <dict><key>type</key><string>Documents</string><key>id</key><integer>1</integer>
      <key>name</key><string>Documents</string><key>size</key><integer>100</integer>
      <key>subcomponents</key><array><dict><key>type</key><string>FolderGrouping</string>
        <key>id</key><integer>2</integer><key>name</key><string>Work</string>
        <key>subcomponents</key><array><dict><key>type</key><string>FolderGrouping</string>
          <key>id</key><integer>3</integer><key>name</key><string>Deep</string></dict></array>
      </dict></array></dict>
    <dict><key>type</key><string>Music</string><key>id</key><integer>4</integer>
      <key>name</key><string>Music</string></dict>
    <dict><key>type</key><string>Pictures</string><key>id</key><integer>5</integer>
      <key>name</key><string>Pictures</string><key>size</key><integer>50</integer></dict>
    <integer>9</integer>
  </array>
</dict></plist>)";

std::shared_ptr<PVWindowsUser_Daemon> ann() {
    return PVWindowsUser_Daemon::create(must(plist::parse(annProfile)));
}

TEST(WindowsUser, IsReadFromTheProfileWithItsTreeAndFlags) {
    const auto user = ann();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name(), "ann");
    EXPECT_EQ(user->fullName(), "Ann Example");
    EXPECT_TRUE(user->canTransfer());
    EXPECT_TRUE(user->isAdminUser());
    EXPECT_EQ(user->windowsSID(), "S-1-5-21-7");
    EXPECT_EQ(user->windowsHomeDirectoryPath(), "C:\\Users\\ann");
    EXPECT_EQ(user->components().size(), 3u);
    EXPECT_EQ(user->componentForIdentifier(3)->name(), "Deep");
    EXPECT_FALSE(user->componentForIdentifier(99));
    EXPECT_EQ(user->sourceSystem(), nullptr);
    EXPECT_EQ(user->clientClass(), "PVWindowsUser_Client");

    // Kept once worked out, as the assistant was shown it.
    EXPECT_EQ(user->homeDirSize(), 150u);
    user->componentForIdentifier(4)->setSize(30);
    EXPECT_EQ(user->homeDirSize(), 150u);

    // What the assistant's mirror reads by key.
    EXPECT_EQ(user->property("windowsSID")->get(), Value("S-1-5-21-7"));
    EXPECT_EQ(user->property("canTransfer")->get(), Value(true));
    EXPECT_EQ(user->property("homeDirSize")->get(), Value(150));
    EXPECT_EQ(user->property("components")->get().array().size(), 3u);
    EXPECT_EQ(user->property("fullName")->get(), Value("Ann Example"));
}

TEST(WindowsUser, MissingOrIllTypedAttributesGiveFalseFlagsAndNoSID) {
    const auto bare = PVWindowsUser_Daemon::create(Dictionary{{"shortname", "bo"}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->canTransfer());
    EXPECT_FALSE(bare->isAdminUser());
    EXPECT_EQ(bare->windowsSID(), std::nullopt);
    EXPECT_TRUE(bare->components().empty());

    const auto odd = PVWindowsUser_Daemon::create(
        Dictionary{{"shortname", 5},
                   {"attributes", Dictionary{{"sid", 7}, {"admin", "yes"}}},
                   {"components", "Documents"}});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->name(), "");
    EXPECT_EQ(odd->windowsSID(), std::nullopt);
    EXPECT_FALSE(odd->isAdminUser());
    EXPECT_FALSE(PVWindowsUser_Daemon::create(Array{}));
}

TEST(WindowsUser, SanitizedItsPasswordsAreMaskedAndTheUserKeepsThem) {
    const auto user = ann();
    const Dictionary sanitized = user->sanitizedDictionaryRepresentation();
    EXPECT_EQ(lookUp(sanitized, "attributes")["nimbrel"]["Password"], Value("*"));
    EXPECT_EQ(lookUp(sanitized, "attributes")["nimbrel"]["Account"], Value("ann@example.com"));
    EXPECT_EQ(lookUp(user->dictionaryRepresentation(), "attributes")["nimbrel"]["Password"],
              Value("cloudsecret"));
    EXPECT_EQ(lookUp(user->attributes(), "nimbrel")["Password"], Value("cloudsecret"));
    EXPECT_EQ(lookUp(sanitized, "components").array().size(), 3u);
}

TEST(WindowsUserPicture, IsTheProfilesOwnOrAStockOneThatStays) {
    ScratchRoot root;
    putFile("/Library/User Pictures/Animals/Cat.png", "cat");
    putFile("/Library/User Pictures/Dog.png", "dog");

    const auto pictured = PVWindowsUser_Daemon::create(
        Dictionary{{"attributes", Dictionary{{"image", Data{"own"}}}}});
    EXPECT_EQ(pictured->accountPicture(), (Data{"own"}));

    const auto user = ann();
    const auto first = user->accountPictureData();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->bytes == "cat" || first->bytes == "dog");
    for (int again = 0; again < 5; ++again)
        EXPECT_EQ(user->accountPictureData(), first);
}

TEST(WindowsUserPicture, WithoutStockPicturesThereIsNoneAndItIsLogged) {
    ScratchRoot root;
    LogCapture log;
    EXPECT_EQ(ann()->accountPictureData(), std::nullopt);
    EXPECT_TRUE(log.contains("No user pictures found."));
}

TEST(WindowsShortName, IsUniqueAmongAccountsAndOtherPCNamesAndStaysForItsName) {
    ScratchRoot root;
    const auto node = must(directory::Node::create("/"));
    addUser(*node, "maria", 501);

    using User = PVWindowsUser_Daemon;
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("José"), "jose");
    // Another PC name that gives the same name must not share its account.
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("Jose"), "jose2");
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("Maria"), "maria2");
    addUser(*node, "jose", 502);
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("José"), "jose");
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("Ann Example-2"), "annexample2");
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("2024"), "user2024");
    // A name in another script is written in Latin letters.
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("Юрий"), "urij");
    // A name that gives nothing is not kept as one.
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("!!!"), std::nullopt);
    EXPECT_EQ(User::validAndUniqueDralShortnameFromShortname("../.."), std::nullopt);
}

TEST(WindowsCustomPath, JoinsAPCHomeAndAHomeRelativePath) {
    const auto user = ann();
    const PVWindowsCustomPath inHome{true, true, "\\AppData\\Roaming\\Tool", "Library/Tool", 0};
    EXPECT_EQ(inHome.windowsPathForUser(*user), "C:\\Users\\ann\\AppData\\Roaming\\Tool");
    EXPECT_TRUE(inHome.isPerUser());
    EXPECT_EQ(inHome.description(),
              "Custom Path \\AppData\\Roaming\\Tool (user home) to Library/Tool (user home)");

    const PVWindowsCustomPath fixed{false, false, "D:\\Shared", "/Users/Shared/PC", 0};
    EXPECT_THROW((void)fixed.windowsPathForUser(*user), Exception);
    EXPECT_EQ(inHome.windowsPathForUser(*PVWindowsUser_Daemon::create(Dictionary{})), std::nullopt);
}

TEST(WindowsUserMirror, TakesOverWhatTheDaemonsUserSays) {
    ScratchRoot root;
    putFile("/Library/User Pictures/Dog.png", "dog");
    const auto user = ann();
    const Value crossed = must(
        messagePack::decode(messagePack::encode(PVDQPCClientConnection::qpcDictFromUser(*user))));
    const auto mirror = PVWindowsUser_Client::create(crossed.dictionary(), {});

    EXPECT_EQ(mirror->name(), "ann");
    EXPECT_EQ(mirror->fullName(), "Ann Example");
    EXPECT_EQ(mirror->windowsSID(), "S-1-5-21-7");
    EXPECT_TRUE(mirror->canTransfer());
    EXPECT_TRUE(mirror->isAdminUser());
    EXPECT_EQ(mirror->homeDirSize(), 150u);
    EXPECT_EQ(mirror->accountPicture(), (Data{"dog"}));
    ASSERT_EQ(mirror->components().size(), 3u);
    const auto documents = PVWindowsComponent::fromValue(mirror->components()[0]);
    ASSERT_TRUE(documents);
    EXPECT_EQ(*documents, *user->components()[0]);
    // The cloud password stays in the daemon.
    EXPECT_FALSE(crossed.description().contains("cloudsecret"));
}

} // namespace
} // namespace portavo::test
