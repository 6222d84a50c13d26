/*
 * Builds small fake system volumes out of property lists and checks what a PVSystem_Daemon reads
 * from them: version, name, model, server type, network settings and login user. The SystemFacts
 * fixture writes the files below a scratch root and then creates the system from the volume's
 * path. Some tests change the files or a setting afterwards and ask the same object again, which
 * shows whether an answer is kept or read anew. Later tests turn from facts to behaviour: the
 * choice of copier, the bounds of enumeration, identity and property notifications.
 */
#include "copy/PVCopyEngineNopCopier.h"
#include "copy/PVCopyEngineShoveCopier.h"
#include "copy/PVPathEnumerationProtocol.h"
#include "engine/manager/PVManager.h"
#include "platform/base/Exception.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/DeviceTypes.h"
#include "platform/system/network/NetworkInterfaces.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;

constexpr char versionFile[] = "System/Library/Basework/SystemVersion.plist";
constexpr char configurationFile[] = "Library/Preferences/SystemConfiguration/preferences.plist";

using Files = std::map<std::string, Dictionary>;

class SystemFacts : public ::testing::Test {
protected:
    /// A plain system on a fresh volume with these property lists.
    std::shared_ptr<PVSystem_Daemon> systemWith(std::optional<std::string> version,
                                                Files files = {}) {
        // The counter rises before it is used, so the first call makes "Volume 1" and the next
        // "Volume 2". A test that builds several systems, as the table tests do in their loops,
        // thus never finds files of an earlier case on its volume.
        const Path volume = root.addVolume(fmt::format("Volume {}", ++m_volumes));
        // Without a version no version file is written at all, which differs from a file that
        // can't be read. The map was taken by value, so adding the entry leaves the caller's table
        // untouched.
        if (version)
            files[versionFile] = {{"ProductVersion", *version}};
        // An entry with an empty dictionary still puts a file on the volume. The server cases rely
        // on this for files whose presence alone matters.
        for (const auto& [name, contents] : files)
            putFile(volume / name, must(plist::serialize(contents)));
        return PVSystem_Daemon::create(volume);
    }

    ScratchRoot root;

private:
    int m_volumes = 0;
};

// The row for 10.11.6 tells the two ways of comparing apart: as text "10.11" sorts before "10.7"
// and would count as very old, by number 11 is greater than 7. The rows also sit on the borders
// where answers change: 10.7 is no longer very old, 10.12 brings the other prefix, 10.15 the data
// volume. A third part is dropped, and a missing second one becomes 0, so "11" reads as "11.0".
TEST_F(SystemFacts, VersionsAreComparedByNumberNotAsText) {
    const struct {
        const char* product;
        const char* system;
        bool isVeryOld;
        const char* prefix;
        bool hasDataVolume;
    } cases[] = {
        {"10.6.8", "10.6", true, "DralOS", false},    {"10.7", "10.7", false, "DralOS", false},
        {"10.11.6", "10.11", false, "DralOS", false}, {"10.12", "10.12", false, "DRALOS", false},
        {"10.15.7", "10.15", false, "DRALOS", true},  {"11", "11.0", false, "DRALOS", true},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.product);
        auto system = systemWith(expected.product);
        EXPECT_EQ(system->systemVersion(), expected.system);
        EXPECT_EQ(system->isVeryOldSystemVersion(), expected.isVeryOld);
        EXPECT_EQ(system->localizationPrefix(), expected.prefix);
        EXPECT_EQ(system->enumeratesDirectlyFromDatavolume(), expected.hasDataVolume);
        // The override has to win even for 10.15.7 and 11, which answered true a line earlier.
        system->setForceNonDVEnumeration(true);
        EXPECT_FALSE(system->enumeratesDirectlyFromDatavolume());
    }
}

// A failed read must not be remembered. The property list breaks off in the middle of a key, so
// the version is empty and the system does not count as very old. Once a whole file is in place,
// the same object has to find the new version.
TEST_F(SystemFacts, UnreadableVersionIsAskedForAgain) {
    auto system = systemWith(std::nullopt);
    putFile(*system->path() / versionFile, "<plist><dict><key>Prod");
    EXPECT_EQ(system->systemVersion(), std::nullopt);
    EXPECT_FALSE(system->isVeryOldSystemVersion());
    EXPECT_EQ(system->getVersionDescription(), "Unknown (Error Determining)");

    ASSERT_OK(
        plist::write(*system->path() / versionFile, Dictionary{{"ProductVersion", "13.4.1"}}));
    // The description keeps the full "13.4.1", whereas systemVersion() cuts a version to two
    // parts.
    EXPECT_EQ(system->getVersionDescription(), "13.4.1");
}

TEST_F(SystemFacts, NameFallsBackToTheModelAndIsKeptUntilInvalidated) {
    // With no ComputerName in the file, the name is made from the model code: "DralmontLaptop12,1"
    // loses its numbers and is split into words.
    auto system = systemWith("14.0", {{configurationFile, {{"Model", "DralmontLaptop12,1"}}}});
    EXPECT_EQ(system->systemName(), "Dralmont Laptop");

    const Dictionary name{{"ComputerName", "Studio"}};
    // The new contents hold no Model entry, so the old name expected next can come only from the
    // value the object has kept, not from a second look at the file.
    ASSERT_OK(plist::write(*system->path() / configurationFile,
                           Dictionary{{"System", Dictionary{{"System", name}}}}));
    EXPECT_EQ(system->systemName(), "Dralmont Laptop");
    system->invalidateCachedData();
    EXPECT_EQ(system->systemName(), "Studio");
}

TEST_F(SystemFacts, ModelIsACodeBefore13_4AndATypeFromThenOn) {
    // The auto return type yields a copy of the name, so the result stays valid after the system
    // made in the lambda is gone.
    auto iconOf = [&](const char* version, const char* model) {
        auto system = systemWith(version);
        system->setModelID(model);
        return system->displayIcon().name;
    };
    // 13.4 is the border. Before it a code such as "DralmontLaptop12,1" finds its icon; from then
    // on the model has to be a type identifier, and the same code falls back to the generic type,
    // just as an unknown code does on 13.3.
    EXPECT_EQ(iconOf("13.3", "DralmontLaptop12,1"), "com.quinvo.dralmont-laptop");
    EXPECT_EQ(iconOf("13.4", "com.quinvo.dralmont-laptop"), "com.quinvo.dralmont-laptop");
    EXPECT_EQ(iconOf("13.4", "DralmontLaptop12,1"), deviceTypes::genericType);
    EXPECT_EQ(iconOf("13.3", "Toaster1,1"), deviceTypes::genericType);
}

// Each case lists the files on the volume and the type and version they must lead to. A case that
// leaves out the last field expects no server version, as with "no server root", where the type is
// still SelfContained.
TEST_F(SystemFacts, ServerTypeFollowsTheReleaseAndItsFiles) {
    using enum PVMigrationServerType;
    // The contents are an empty dictionary; the cases differ by whether this file exists. With the
    // same mail data on 10.8, its absence turns MixedLegacy into Client.
    const Files::value_type setupDone{"private/var/db/.ServerSetupDone", {}};
    const Files::value_type systemServer{"System/Library/Basework/ServerVersion.plist",
                                         {{"ProductVersion", "10.6.8"}}};
    // This entry and the CONTROLLER role are needed together. The last two cases each break one
    // half, by the role CLIENT or by leaving this file out, and both end as Client.
    const Files::value_type ldapMaster{"Library/Preferences/com.quinvo.openldap.plist",
                                       {{"LDAPSERVER", true}}};
    auto application = [](const char* version) {
        return Files::value_type{"Applications/Hostdesk.app/Contents/Info.plist",
                                 {{"KFBundleShortVersionString", version}}};
    };
    // This version is not simply passed on. With application 5.2.1 a server root of 10.10 on
    // release 10.12 gives 10.12, and with 5.9 a server root of 10.15 gives 10.10.
    auto serverRoot = [](const char* version) {
        return Files::value_type{"Applications/Hostdesk.app/Contents/ServerRoot/System/Library/"
                                 "Basework/ServerVersion.plist",
                                 {{"ProductVersion", version}}};
    };
    auto sanvia = [](const char* role) {
        return Files::value_type{"Library/Preferences/Sanvia/config.plist", {{"role", role}}};
    };

    const struct {
        const char* name;
        std::optional<std::string> release;
        Files files;
        PVMigrationServerType type;
        std::optional<std::string> version;
    } cases[] = {
        {"no server", "14.0", {}, Client},
        {"never set up", "10.13", {application("5.12"), serverRoot("10.13")}, Client},
        {"5.2",
         "10.12",
         {setupDone, application("5.2.1"), serverRoot("10.10")},
         SelfContained,
         "10.12"},
        {"5.9",
         "10.15",
         {setupDone, application("5.9"), serverRoot("10.15")},
         SelfContained,
         "10.10"},
        {"5.12",
         "12.0",
         {setupDone, application("5.12"), serverRoot("12.0")},
         SelfContained,
         "12.0"},
        {"no server root", "10.9", {setupDone, application("3.0")}, SelfContained},
        {"server data",
         "10.8.5",
         {setupDone, serverRoot("10.8"), {"Library/Server/Mail/a", {}}},
         MixedLegacy,
         "10.8"},
        {"only previous data", "10.8", {setupDone, {"Library/Server/Mail Previous/a", {}}}, Client},
        {"data without set-up", "10.8", {{"Library/Server/Mail/a", {}}}, Client},
        {"legacy", "10.6.8", {systemServer}, Legacy, "10.6"},
        {"controller", "10.7", {ldapMaster, sanvia("CONTROLLER")}, SelfContained, "10.10"},
        {"controller of no version",
         {},
         {ldapMaster, sanvia("CONTROLLER")},
         SelfContained,
         "10.10"},
        {"storage client", "14.0", {ldapMaster, sanvia("CLIENT")}, Client},
        {"no directory master", "14.0", {sanvia("CONTROLLER")}, Client},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        auto system = systemWith(expected.release, expected.files);
        EXPECT_TRUE(system->isExpectedServerType(expected.type));
        EXPECT_EQ(system->serverVersionOnSystem(), expected.version);
    }
}

TEST_F(SystemFacts, UnlistedNetworkPlaceholderIsNotPassedOffAsAClient) {
    // This placeholder is made from a network address instead of a volume. There is nothing to
    // read an answer from, so the question must throw; a plain false or true would look like a
    // fact.
    auto placeholder =
        PVSystem_Daemon_Ineligible::create(*Url::parse("haulway://studio/"), "Studio", "Too old");
    EXPECT_THROW(placeholder->isClientInstall(), Exception);
}

TEST_F(SystemFacts, SettingsAreFoundWhereOldSystemsKeepThem) {
    // Service A has no Ethernet entry and has to be passed over, so that the address comes from B.
    const Dictionary services{
        {"A", Dictionary{{"Modem", Dictionary()}}},
        {"B", Dictionary{{"Ethernet", Dictionary{{"MACAddress", "02:00:00:00:00:0b"}}}}}};
    auto system = systemWith(
        "10.7",
        {{"private/var/db/SystemConfiguration/preferences.xml", {{"NetworkServices", services}}},
         {"private/var/db/SystemConfiguration/NetworkInterfaces.xml", {{"Count", 2}}},
         {"Library/Preferences/com.quinvo.loginscreen.plist", {{"autoLoginUser", "anna"}}}});
    // The test makes no /Volumes/Homes, so the answer has to come from the link itself and not
    // from what it points to.
    ASSERT_OK(files::createLink(*system->path() / "Users", "/Volumes/Homes"));

    EXPECT_EQ(system->macAddress(), "02:00:00:00:00:0b");
    EXPECT_EQ(system->networkInterfaces(), (Dictionary{{"Count", 2}}));
    EXPECT_EQ(system->autoLoginShortName(), "anna");
    EXPECT_TRUE(system->slashUsersIsASymlink());

    // A volume without these files gives empty answers and false, not an error.
    auto bare = systemWith("10.7");
    EXPECT_EQ(bare->macAddress(), std::nullopt);
    EXPECT_EQ(bare->autoLoginShortName(), std::nullopt);
    EXPECT_FALSE(bare->slashUsersIsASymlink());
}

TEST_F(SystemFacts, RunningSystemHasTheFirstRealHardwareAddress) {
    auto system = PVSystem_Daemon::create("/");
    EXPECT_EQ(system->macAddress(), std::nullopt) << "loopback has none";

    struct Interfaces : NetworkInterfaces {
        std::vector<NetworkInterface> all() const override {
            return {{"lo"}, {"en0", "02:00:00:00:00:01"}, {"en1", "02:00:00:00:00:02"}};
        }
    };
    // The same system object is asked again, so the earlier empty answer must not have been kept.
    // "lo" has no address and is skipped; en0 wins over en1 because it comes first.
    NetworkInterfaces::replace(std::make_shared<Interfaces>());
    EXPECT_EQ(system->macAddress(), "02:00:00:00:00:01");
}

TEST_F(SystemFacts, SourceIsMovedOnlyDuringAnUpgrade) {
    auto system = systemWith("14.0");
    auto copier = std::dynamic_pointer_cast<PVCopyEngineNopCopier>(system->copier());
    ASSERT_TRUE(copier);
    EXPECT_TRUE(copier->skipPreflight());
    EXPECT_FALSE(copier->sourceIsBacklore());

    // The copier is chosen when copier() is called: the system made before the override now hands
    // out the other kind.
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVCopyEngineShoveCopier>(system->copier()));
}

TEST_F(SystemFacts, EnumeratorCannotBeLedOutOfAPreviousSystem) {
    const Path volume = root.addVolume("Disk");
    putFile(volume / "Library/outside");
    putFile(volume / "Recovered Items/Library/inside");

    // Both folders exist, so a wrong turn would show. If ".." were followed, the first entry would
    // be "outside"; it has to stop at the system's own root and give "inside".
    auto enumerator = PVSystem_Daemon::create(volume / "Recovered Items")
                          ->filesystemEnumeratorAtRelativePath("../Library", {}, false);
    ASSERT_TRUE(enumerator);
    EXPECT_EQ(enumerator->nextObject().value().name(), "inside");
}

TEST_F(SystemFacts, IdentityIgnoresTheClassButEqualityDoesNot) {
    const Path volume = root.addVolume("Disk");
    // The path runs through "Users/.." on purpose: it has to be reduced to the volume's own path
    // for the two systems to match.
    auto plain = PVSystem_Daemon::create("/Volumes/Disk/Users/..");
    auto placeholder = PVSystem_Daemon_Ineligible::create(volume, "Too old");

    // Equality is not symmetric here: the plain system accepts the placeholder, but the
    // placeholder does not accept the plain one. Their hashes must agree, since objects that
    // compare equal need the same hash to be found in hashed containers.
    EXPECT_TRUE(plain->isEqual(*placeholder));
    EXPECT_FALSE(placeholder->isEqual(*plain));
    EXPECT_EQ(plain->hash(), placeholder->hash());

    auto stored = PVLongTermIdentifier::fromValue(placeholder->longTermIdentifier().toValue());
    ASSERT_EQ(stored, placeholder->longTermIdentifier());
    // The stored identifier matches the plain system at the same path but still leads to the
    // placeholder's class, which can't be resumed.
    EXPECT_TRUE(plain->matchesLongTermIdentifier(*stored));
    EXPECT_FALSE(PVSystem_Daemon::isSystemClassResumable(
        PVSystem_Daemon::systemClassForLongTermIdentifier(*stored)));
    EXPECT_TRUE(plain->isResumable());

    // Without a path there is nothing to build an identifier from, so that call throws, while
    // matching simply answers false.
    plain->setPath(std::nullopt);
    EXPECT_THROW(plain->longTermIdentifier(), Exception);
    EXPECT_FALSE(plain->matchesLongTermIdentifier({.systemNameMatch = "Studio"}));
}

TEST_F(SystemFacts, ObserversHearOfDerivedPropertiesToo) {
    auto system = systemWith("14.0");
    // Declared before the observation and so destroyed after it, because the callback holds a
    // reference to this vector.
    std::vector<std::string> keys;
    auto observation =
        system->observeProperties([&](const std::string& key) { keys.push_back(key); });
    system->setIneligible(true);
    system->setModelID("Dralmont");
    // Two setters give five keys, each setter's own key first and then those that depend on it.
    // ElementsAre also fails on an extra key or another order.
    EXPECT_THAT(
        keys, ElementsAre("ineligible", "selectableSystem", "modelID", "modelIcon", "displayIcon"));
}

} // namespace
} // namespace portavo::test
