/*
 * Replaces accounts of a scratch computer and checks on disk what becomes of their homes:
 * archived, deleted or left in place. The fixture registers an account with a home, notes it in
 * the migration request and hands the description to `deleteConflictingUsers`, which works on the
 * disk and on that same request. The request is the shared state: it carries the remembered
 * accounts, the archive name chosen for a home and whether a home was left alone, so the accounts
 * must be remembered before the deletion. The last three tests need no account and cover the
 * folder template and the entries that deny deletion.
 */
#include "accounts/PVUser.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/Attributes.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;
using Toolbox = PVMigrateUserToolBox;

// The link checks below rely on the status describing a link itself: the link must read user 99
// while its target still reads 501.
files::Owner ownerOf(const Path& path) {
    return must(files::status(path)).owner;
}
// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0770 also shows that none of those is set.
unsigned modeOf(const Path& path) {
    return must(files::status(path)).mode & 07777;
}

class ReplacedHomes : public ::testing::Test {
protected:
    // The member initialisers run before this body, so `target` already exists when the node and
    // its admin group are written.
    ReplacedHomes() {
        must(files::createFolders("/private/var/db/dslocal/nodes/Default"));
        node = must(Node::create("/"));
        // The archive folder is expected to belong to this group, number 80.
        addGroup(*node, "admin", 80);
    }

    /// An account of the target with its home at `home`, which is made.
    Toolbox::ReplacedAccounts account(const std::string& name, std::int64_t uid, const Path& home,
                                      bool preserve) {
        must(files::createFolders(home));
        addUser(*node, name, uid, {{attribute::nfsHomeDirectory, {home.string()}}});
        // `target` was made before this user was added, so whatever it has cached must go before
        // the lookup.
        target->invalidateCachedData();
        auto user = target->getUser(name);
        // An ASSERT cannot stand here, because it returns without a value and this method returns
        // one.
        EXPECT_TRUE(user) << name;
        user->setAllowOverwriteOfConflictedShortName(true);
        // This flag picks the outcome for a home that may be moved: true archives it, false
        // deletes it.
        user->setShouldPreserveConflictedHomeDirectory(preserve);
        // As the accounts step does before it writes the first account.
        Toolbox::rememberReplacedAccounts({user}, *request);
        return Toolbox::describeReplacedAccounts({user}, *request);
    }

    // Declared first, so that it is in place before the target and the request are made and goes
    // only after them.
    ScratchRoot root;
    std::shared_ptr<Node> node;
    std::shared_ptr<PVSystem_Daemon> target = PVSystem_Daemon::create("/");
    std::shared_ptr<PVMigrationRequest> request = PVMigrationRequest::create();
};

TEST_F(ReplacedHomes, APreservedHomeTakesTheFirstFreeArchiveNameAndGoesToNobody) {
    const auto jane = account("jane", 501, "/Users/jane", true);
    putFile("/Users/jane/mine", "kept", 0644, {501, 20});
    // An owner other than the account, to show that only the account's own files change hands.
    putFile("/Users/jane/theirs", "kept", 0644, {777, 777});
    putFile("/Outside", "untouched", 0644, {501, 20});
    // The link and its target both start with user 501, so an ownership change that followed the
    // link would show up on the target.
    must(files::createLink("/Users/jane/link", "/Outside"));
    must(files::setOwner("/Users/jane/link", {501, 20}));
    // With "jane" and "jane 1" taken, the next free name is "jane 2".
    putFile("/Users/Deleted Users/jane/earlier", "older archive");
    putFile("/Users/Deleted Users/jane 1/earlier", "older archive");

    EXPECT_TRUE(Toolbox::deleteConflictingUsers(jane, *target, *request));

    EXPECT_FALSE(files::isPresent("/Users/jane"));
    const Path archive = "/Users/Deleted Users/jane 2/";
    EXPECT_EQ(contentsOf(archive / "mine"), "kept");
    EXPECT_EQ(ownerOf(archive / "mine"), (files::Owner{99, 99}));
    EXPECT_EQ(ownerOf(archive / "theirs"), (files::Owner{777, 777}));
    EXPECT_EQ(ownerOf(archive / "link").user, 99u);
    EXPECT_EQ(ownerOf("/Outside"), (files::Owner{501, 20})) << "a link was followed";
    EXPECT_EQ(contentsOf("/Users/Deleted Users/jane/earlier"), "older archive");
    EXPECT_EQ(contentsOf("/Users/Deleted Users/jane 1/earlier"), "older archive");
    EXPECT_FALSE(Toolbox::homeWasLeftInPlace("/Users/jane/", *request));
}

TEST_F(ReplacedHomes, TheArchiveFolderIsMadeForAdministratorsOnly) {
    const auto jane = account("jane", 501, "/Users/jane", true);
    EXPECT_TRUE(Toolbox::deleteConflictingUsers(jane, *target, *request));
    EXPECT_EQ(modeOf("/Users/Deleted Users"), 0770u);
    EXPECT_EQ(ownerOf("/Users/Deleted Users").group, 80u);
    // Nothing is archived yet, so the first name tried is the plain one without a number.
    EXPECT_TRUE(files::isFolder("/Users/Deleted Users/jane"));
    EXPECT_TRUE(files::isPresent("/Users/Deleted Users/.localized"));
}

TEST_F(ReplacedHomes, AHomeThatIsNotKeptIsDeleted) {
    const auto jane = account("jane", 501, "/Users/jane", false);
    putFile("/Users/jane/file");
    EXPECT_TRUE(Toolbox::deleteConflictingUsers(jane, *target, *request));
    EXPECT_FALSE(files::isPresent("/Users/jane"));
    // The archive folder is made on demand: deleting a home does not create it.
    EXPECT_FALSE(files::isPresent("/Users/Deleted Users"));
}

TEST_F(ReplacedHomes, FoldersThatHoldOtherHomesAreLeftAndSaidToBe) {
    // Only the side effect counts: bob's home turns /Users/team into a folder that holds someone
    // else's home.
    account("bob", 502, "/Users/team/bob", false);
    putFile("/Users/team/bob/file");
    putFile("/Users/Shared/file");
    int number = 0;
    for (const bool preserve : {false, true}) {
        for (const char* home : {"/Users", "/Users/Shared", "/Users/team"}) {
            SCOPED_TRACE(fmt::format("{} {}", home, preserve));
            // A fresh request for each pass, so that a home noted as left by an earlier pass
            // cannot satisfy the check below.
            request = PVMigrationRequest::create();
            ++number;
            // The six passes use jane1 to jane6 with user numbers 601 to 606, so no two share a
            // record name or number.
            const auto jane = account(fmt::format("jane{}", number), 600 + number, home, preserve);
            LogCapture log;
            EXPECT_FALSE(Toolbox::deleteConflictingUsers(jane, *target, *request));
            EXPECT_TRUE(log.contains("in place"));
            EXPECT_TRUE(Toolbox::homeWasLeftInPlace(home, *request));
        }
    }
    EXPECT_TRUE(files::isPresent("/Users/team/bob/file"));
    EXPECT_TRUE(files::isPresent("/Users/Shared/file"));
    // The passes that preserve do make the archive folder, though nothing moves into it. Were it
    // missing, the fallback would be an empty list and the comparison would fail.
    EXPECT_EQ(files::list("/Users/Deleted Users").value_or(std::vector<std::string>()),
              std::vector<std::string>{".localized"});
}

TEST_F(ReplacedHomes, AResumedRunFindsTheHomeItMovedAndFinishesTheOwnership) {
    const auto jane = account("jane", 501, "/Users/jane", true);
    putFile("/Users/jane/mine", "kept", 0644, {501, 20});
    // As an earlier run left it: the archive named, the home moved, its owners unchanged.
    putFile("/Users/Deleted Users/jane/earlier", "older archive");
    // Making and removing the folder leaves its parent in place and the name itself free for the
    // rename.
    must(files::createFolders("/Users/Deleted Users/jane 1"));
    must(files::remove("/Users/Deleted Users/jane 1"));
    must(files::rename("/Users/jane", "/Users/Deleted Users/jane 1"));
    // Only one account was remembered, so entry 0 is jane's, and the array written back replaces
    // the whole list.
    request->updateProgress("PVMigrateUserDataStep", [](Dictionary& record) {
        auto noted = *Toolbox::ReplacedAccount::fromDictionary(
            lookUp(record, "replacedAccounts").array().at(0));
        noted.archive = Path("/Users/Deleted Users/jane 1");
        put(record, "replacedAccounts", Array{noted.dictionary()});
    });

    // `jane` was described before the archive was noted, so the name has to come from the request.
    // A new search would pass over "jane" and "jane 1", both present, and end at "jane 2".
    EXPECT_TRUE(Toolbox::deleteConflictingUsers(jane, *target, *request));
    EXPECT_EQ(ownerOf("/Users/Deleted Users/jane 1/mine"), (files::Owner{99, 99}));
    EXPECT_FALSE(files::isPresent("/Users/Deleted Users/jane 2"));
    EXPECT_EQ(contentsOf("/Users/Deleted Users/jane/earlier"), "older archive");
}

TEST_F(ReplacedHomes, WithoutAnArchiveFolderAHomeIsKeptBesideItselfUnderAFreeName) {
    const auto jane = account("jane", 501, "/Users/jane", true);
    putFile("/Users/jane/mine", "kept");
    // A plain file at this path keeps the archive folder from being made.
    putFile("/Users/Deleted Users", "in the way");
    putFile("/Users/jane.old/x", "an earlier one");
    LogCapture log;
    EXPECT_TRUE(Toolbox::deleteConflictingUsers(jane, *target, *request));
    EXPECT_TRUE(log.contains("Could not create Deleted Users directory!"));
    // The fallback adds ".old" to the home's own name and then counts: "jane.old" is taken, so
    // "jane.old 1" is used.
    EXPECT_EQ(contentsOf("/Users/jane.old 1/mine"), "kept");
    EXPECT_EQ(contentsOf("/Users/jane.old/x"), "an earlier one");
}

TEST_F(ReplacedHomes, TheTemplateWritesNothingThroughLinks) {
    putFile("/Elsewhere/file");
    must(files::createFolders("/Users/anna"));
    must(files::createLink("/Users/anna/Documents", "/Elsewhere"));
    must(files::createFolders("/Users/anna/Music"));
    // Music is a real folder and only its marker is a link, whereas Documents is a link as a
    // whole.
    must(files::createLink("/Users/anna/Music/.localized", "/Elsewhere/file"));

    Toolbox::applyUserTemplateToDirectory("/Users/anna", "anna", 501);

    EXPECT_TRUE(files::isLink("/Users/anna/Documents"));
    EXPECT_FALSE(files::isPresent("/Elsewhere/.localized"));
    EXPECT_EQ(ownerOf("/Elsewhere").user, 0u);
    EXPECT_TRUE(files::isLink("/Users/anna/Music/.localized"));
    // `putFile` writes "contents" when it is given no text, so this shows the file was not
    // overwritten through the marker link.
    EXPECT_EQ(contentsOf("/Elsewhere/file"), "contents");
    // Documents is absent because a link is left as it is. Music existed beforehand and still gets
    // the mode, owner and deny entry.
    for (const char* folder : {"Desktop", "Downloads", "Movies", "Music", "Pictures", "Library"}) {
        SCOPED_TRACE(folder);
        const Path path = Path("/Users/anna") / folder;
        EXPECT_EQ(modeOf(path), 0700u);
        EXPECT_EQ(ownerOf(path), (files::Owner{501, 20}));
        EXPECT_EQ(must(files::denyEntries(path)).size(), 1u);
    }
    EXPECT_EQ(modeOf("/Users/anna"), 0755u);
    EXPECT_EQ(modeOf("/Users/anna/Sites"), 0755u);
    EXPECT_TRUE(files::isPresent("/Users/anna/Sites/.localized"));
    // The result tells whether an entry was removed: the first call takes the one on the home, the
    // second finds none.
    EXPECT_TRUE(Toolbox::removeDenyDeleteACLFromPath("/Users/anna"));
    EXPECT_FALSE(Toolbox::removeDenyDeleteACLFromPath("/Users/anna"));
}

TEST_F(ReplacedHomes, RootsTemplateIsALibraryAlone) {
    Toolbox::applyUserTemplateToDirectory("/private/var/root", "root", 0);
    // The exact list also rules out a .localized marker and the other folders that anna's home
    // received.
    EXPECT_EQ(must(files::list("/private/var/root")), std::vector<std::string>{"Library"});
    EXPECT_EQ(modeOf("/private/var/root"), 0750u);
    EXPECT_EQ(ownerOf("/private/var/root/Library"), (files::Owner{0, 0}));
    EXPECT_TRUE(must(files::denyEntries("/private/var/root")).empty());
}

TEST_F(ReplacedHomes, OnlyAnEntryThatDeniesDeletionToEveryoneIsRemoved) {
    putFile("/item");
    // This entry denies deletion too, but to a group, so the narrower removal must pass over it.
    must(
        files::setDenyEntries("/item", {"group:ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000050 deny delete"}));
    EXPECT_FALSE(Toolbox::removeDenyDeleteACLFromPath("/item"));
    EXPECT_EQ(must(files::denyEntries("/item")).size(), 1u);
    // Unlike the call above, "-N" clears entries whoever they name.
    EXPECT_TRUE(Toolbox::modifyACLs({"-N"}, "/item"));
    EXPECT_TRUE(must(files::denyEntries("/item")).empty());
    EXPECT_FALSE(Toolbox::modifyACLs({"-N"}, "/missing"));
}

} // namespace
} // namespace portavo
