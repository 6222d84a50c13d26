#include "accounts/PVDralUser_Daemon.h"
#include "accounts/records/PVRDDBEntry.h"
#include "platform/base/values/PropertyList.h"
#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;
using ::testing::ElementsAre;

constexpr char encryptedHome[] =
    "<home_dir><url>file://localhost/Users/anna/anna.image</url><path></path></home_dir>";

class SourceUser : public ::testing::Test {
protected:
    std::shared_ptr<PVDralUser_Daemon> anna(Attributes changes = {}, std::int64_t uid = 501) const {
        return std::make_shared<PVDralUser_Daemon>(
            std::make_shared<PVRDDBEntry>(userAttributes("anna", uid, std::move(changes)), "anna"),
            *source);
    }

    ScratchRoot root;
    Path volume = root.addVolume("Old");
    std::shared_ptr<Node> node = must(Node::create(volume));
    std::shared_ptr<PVSystem_Daemon> source = PVSystem_Daemon::create(volume);
};

TEST_F(SourceUser, HomesAreFoundInsideTheSourceAndCopiedOnlyIfTheyAreRealFolders) {
    for (const char* home : {"Users/anna", "private/var/anna", "various/anna", "Shared/anna",
                             "Volumes/Data/anna", "dev/null"})
        putFile(volume / home / "file");
    putFile("/Secret/file");
    must(files::createLink(volume / "Users/link", "anna"));

    const struct {
        const char* recorded;
        const char* relative;
        bool isRedirected;
        bool isCopied;
    } cases[] = {
        {"/Users/anna", "/Users/anna/", false, true},
        {"/var/anna", "/private/var/anna/", true, true},
        {"/various/anna", "/various/anna/", true, true},
        {"/Shared/anna/", "/Shared/anna/", true, true},
        {"/Users/missing", "/Users/missing/", false, false},
        {"/Users/link", "/Users/link/", false, false},
        {"/Volumes/Data/anna", "/Volumes/Data/anna/", true, false},
        {"/dev/null", "/dev/null/", false, false},
        {"/Users/../../../Secret", "/Secret/", true, false},
        {"/Users/..", "/", true, false},
    };
    for (const auto& [recorded, relative, isRedirected, isCopied] : cases) {
        SCOPED_TRACE(recorded);
        const auto user = anna({{attribute::nfsHomeDirectory, {recorded}}});
        EXPECT_EQ(user->relativeHomeDir(), Path(relative));
        EXPECT_EQ(user->homeDirIsRedirected(), isRedirected);
        EXPECT_EQ(user->homeDirToBeCopiedByMigration(), isCopied);
        EXPECT_EQ(user->dontNeedToCopyUserHome(), !isCopied);
        if (isCopied) {
            EXPECT_EQ(user->currentAbsolutePathToHomeDir(), volume / relative);
        }
    }
}

TEST_F(SourceUser, NoHomeIsCopiedThroughALinkedUsersFolder) {
    putFile(volume / "Elsewhere/anna/file");
    must(files::createLink(volume / "Users", "Elsewhere"));
    EXPECT_FALSE(anna()->homeDirToBeCopiedByMigration());
}

TEST_F(SourceUser, AHomeOnANetworkComputerIsCopiedUnseen) {
    struct NetworkComputer : PVSystem_Daemon {
        bool isNetworkSystem() const override { return true; }
        using PVSystem_Daemon::initWithPath;
    };
    const auto remote = std::make_shared<NetworkComputer>();
    remote->initWithPath(volume);
    source = remote;

    EXPECT_TRUE(anna()->homeDirToBeCopiedByMigration());
    EXPECT_FALSE(
        anna({{attribute::nfsHomeDirectory, {"/dev/null"}}})->homeDirToBeCopiedByMigration());
}

TEST_F(SourceUser, AnEncryptedHomeInUseIsFoundInItsHiddenFolder) {
    putFile(volume / "Users/.anna/anna.image");
    const auto user = anna({{attribute::homeDirectory, {encryptedHome}}});
    EXPECT_TRUE(user->cryptwell());
    EXPECT_TRUE(user->shouldUseAlternateCryptwellHomeDirPath());
    EXPECT_EQ(user->currentAbsolutePathToHomeDir(), volume / "Users/.anna/");

    for (const char* other : {"<home_dir><url>smb://nas/anna</url><path></path></home_dir>",
                              "<url>file://localhost/a</url>", ">>>>>>", "<a><url>x><b></b></a>"}) {
        const auto plain = anna({{attribute::homeDirectory, {other}}});
        EXPECT_FALSE(plain->cryptwell()) << other;
        EXPECT_EQ(plain->currentAbsolutePathToHomeDir(), std::nullopt);
    }
}

TEST_F(SourceUser, OnlyPeopleWithAHomeAreMigratable) {
    EXPECT_TRUE(anna({}, 500)->isMigratable());
    EXPECT_FALSE(anna({}, 499)->isMigratable());
    EXPECT_FALSE(anna({{attribute::recordName, {"Guest"}}})->isMigratable());
    EXPECT_FALSE(anna({{attribute::nfsHomeDirectory, {}}})->isMigratable());
    EXPECT_FALSE(anna({{attribute::nfsHomeDirectory, {""}}})->isMigratable());
    EXPECT_FALSE(anna({{attribute::nfsHomeDirectory, {"/var/empty"}},
                       {attribute::userShell, {"/usr/bin/false"}}})
                     ->isMigratable());
}

TEST_F(SourceUser, AuthoritiesTellADisabledAccount) {
    auto with = [&](Array authorities, const char* password) {
        return anna(
            {{attribute::authenticationAuthority, authorities}, {attribute::password, {password}}});
    };
    EXPECT_TRUE(with({";basic;"}, "*")->isDisabled());
    EXPECT_FALSE(with({";basic;"}, "********")->isDisabled());
    EXPECT_TRUE(with({";ShadowHash;", ";DisabledUser;"}, "********")->isDisabled());
    EXPECT_EQ(with({";Kerberos;", ";ShadowHash;LIST"}, "*")->authenticationType(),
              ";ShadowHash;LIST");
    EXPECT_EQ(with({";Kerberos;"}, "*")->authenticationType(), ";basic;");
}

TEST_F(SourceUser, CloudNamesSurviveADamagedIdentity) {
    const Array identities{
        Dictionary{{"full name", "anna@skyvale.example"}},
        Dictionary{{"full name", ""}, {"unverified name", "single@mail.example"}},
        Dictionary{{"unverified name", 7}},
        Dictionary{{"unverified name", Array{Dictionary{{"full name", "listed@mail.example"}}}}}};
    const std::string linked = must(plist::serialize(
        Dictionary{{"quinvoid.quinvo.example", Dictionary{{"linked identities", identities}}}}));
    const LogCapture log;
    const auto user = anna({{attribute::linkedIdentity, {"<plist><di", linked}},
                            {attribute::recordName,
                             {"anna", "anna@skyvale.example", "Old@Nimbrel.example",
                              "anna@other.example", "com.quinvo.accounts.QuinvoID.42"}}});

    EXPECT_THAT(user->SkyvaleNames(), ElementsAre("anna@skyvale.example", "single@mail.example",
                                                  "listed@mail.example", "Old@Nimbrel.example"));
    EXPECT_THAT(user->SkyvaleIdentifiers(), ElementsAre("com.quinvo.accounts.QuinvoID.42"));
    EXPECT_TRUE(log.contains("Failure parsing linked identities in RD Record"));
    EXPECT_TRUE(log.contains("Unexpected data format in linked identify Unverified Name: 7"));
}

TEST_F(SourceUser, ItsPropertiesReachAMirror) {
    addGroup(*node, "admin", 80, {addUser(*node, "anna", 501)});
    const auto user = anna({{attribute::jpegPhoto, {Data{"older"}, Data{"photo"}}}});
    PVUser mirror;
    PVQPCUtilities::update(
        mirror, PVQPCUtilities::qpcDictForObject(*user, {"uid", "name", "UUID", "isAdminUser",
                                                         "relativeHomeDir", "accountPicture"}));

    EXPECT_TRUE(mirror.isEqual(*user));
    EXPECT_TRUE(mirror.isMigratable());
    EXPECT_TRUE(mirror.isAdminUser());
    EXPECT_EQ(mirror.accountPicture(), Data{"photo"});
}

TEST_F(SourceUser, ExcludingTheRestNeverExcludesTheWholeHome) {
    const auto user = anna();
    const auto& never = PVDralUser_Daemon::pathsToNeverCopy();
    PVDralUser_Daemon::HomePaths expected(never.begin(), never.end());
    EXPECT_EQ(user->pathsExcluded(), expected);

    user->setAllOtherFilesInDirectory({"loose.txt"});
    user->addUserExcludedPaths({PV_REST_OF_DATA, "Movies/", "Music/"});
    user->removeUserExcludedPath("Music/");
    expected.insert({"Movies/", "loose.txt"});
    EXPECT_EQ(user->pathsExcluded(), expected);
}

} // namespace
} // namespace portavo
