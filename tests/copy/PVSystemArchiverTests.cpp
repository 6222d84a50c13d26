/*
 * Moves an old system on a data volume aside, or the volume's contents if it holds no valid
 * system, and later deletes the parts of the preserved system that the reaper paths name. The
 * paths come from a PVPaths object built for the sample computers, and the same object serves both
 * the archiving and the reaping. Reaping needs a real "Previous System" folder; it first saves the
 * logs and the list of paths in ".PreviousSystemInformation/". Most checks look at both places,
 * where an item was and where it should be, since a lost file matters as much as an unmoved one.
 */
#include "copy/PVSystemArchiver.h"

#include "paths/PVPaths.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Attributes.h"
#include "platform/files/CpioArchive.h"
#include "platform/system/processes/Environment.h"
#include "service/protocol/PVRequestEnums.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Outcome = PVSystemArchiver::Outcome;
using testing::ElementsAre;
using testing::IsSupersetOf;

/// The old computer's volume, to be preserved before a system is put on it.
class SystemArchiver : public testing::Test {
protected:
    static Path onOld(const Path& path) { return SampleComputers::oldRoot() / path; }
    // Where an item of the old volume is found once it is archived: "var" becomes "Previous
    // System/var" on that volume.
    static Path preserved(const Path& path) { return onOld(Path("Previous System/")) / path; }

    std::shared_ptr<PVPaths> makePather() {
        return PVPaths::create(computers.oldSystem(), computers.newSystem(),
                               PVRequestType::OSUpgrade);
    }

    SampleComputers computers;
};

TEST_F(SystemArchiver, TheTopLevelItemsOfReaperPathsAndFirmlinksArePreserved) {
    const auto pather = makePather();
    // One extra path comes without slashes and one with both; each must come out in the same form,
    // as in "/Applications/".
    const std::set<Path> items =
        PVSystemArchiver::pathsToArchiveInPreviousSystem(*pather, {"Applications", "/Library/"});
    EXPECT_THAT(items, IsSupersetOf<Path>(
                           {"/Applications/", "/Library/", "/System/", "/bin/", "/private/"}));
    // An item without a trailing slash must have a single component, so a file can be named only
    // at the top level and deeper paths are cut down to their top folder.
    for (const Path& item : items)
        EXPECT_TRUE(item.hasTrailingSlash() || item.components().size() == 1) << item.string();
}

TEST_F(SystemArchiver, AnEarlierSystemMovesIntoPreviousSystemAndLeavesTheUsersBehind) {
    putFile(onOld("mach_kernel"), "kernel");
    putFile(onOld(".hidden-note"));
    // The name has to be free before the link can take it.
    must(files::removeIfPresent(onOld("var")));
    must(files::createLink(onOld("var"), "private/var"));
    const auto pather = makePather();
    // Asked for before the archiving changes the volume. The set is used at the end to decide
    // whether mach_kernel should have moved.
    const std::set<Path> items = PVSystemArchiver::pathsToArchiveInPreviousSystem(*pather, {});

    std::optional<Error> error;
    EXPECT_EQ(PVSystemArchiver::archiveDataVolume(onOld(""), *pather, {"Applications"}, &error),
              Outcome::PreviousSystem);
    EXPECT_FALSE(error);
    EXPECT_TRUE(files::isFolder(preserved("System/Library/")));
    EXPECT_TRUE(files::isFolder(preserved("Applications/Ledger.app/")));
    EXPECT_TRUE(files::isFolder(preserved("System/Library/Caches/")));
    EXPECT_FALSE(files::exists(onOld("System/Library/")));
    // The users, hidden items and what no reaper path names stay where they were.
    EXPECT_TRUE(files::isFolder(onOld("Users/anna/")));
    EXPECT_TRUE(files::exists(onOld(".hidden-note")));
    EXPECT_TRUE(files::exists(onOld("Projects/")));
    EXPECT_FALSE(files::isPresent(onOld("var")));
    // A top-level item that the reaper paths name as a file is preserved as that file.
    EXPECT_TRUE(files::isLink(preserved("var")));
    // Whether the kernel file belongs to the set depends on the reaper paths, so its contents are
    // compared only if it does.
    if (items.contains("/mach_kernel")) {
        EXPECT_EQ(contentsOf(preserved("mach_kernel")), "kernel");
    }
}

TEST_F(SystemArchiver, AVolumeWithoutASystemHasItsContentsPutAside) {
    const Path volume = "/Spare Disk/";
    putFile(volume / Path("Users/anna/notes"));
    // A leading dot does not settle what happens: this file is put aside with the contents, while
    // ".hidden" stays.
    putFile(volume / Path(".installer-compatibility"));
    putFile(volume / Path(".hidden"));
    must(files::createFolders(volume / Path("Incomplete System/")));
    // A system too old to migrate, which validation rejects with a reason.
    must(files::createFolders(volume / Path("System/Library/Basework/")));
    must(plist::write(volume / Path("System/Library/Basework/SystemVersion.plist"),
                      Dictionary{{"ProductVersion", "10.2"}, {"ProductName", "DralOS"}}));
    const auto pather = makePather();

    std::optional<Error> error;
    // Passing a place for the error decides the outcome here. With it, a volume without a valid
    // system is a failure and nothing moves; the same call without it, further down, puts the
    // contents aside.
    EXPECT_EQ(PVSystemArchiver::archiveDataVolume(volume, *pather, {}, &error), Outcome::Failed);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(PVSystemArchiverErrorDomain, PVSystemArchiverError::NoValidSystem));
    EXPECT_TRUE(files::exists(volume / Path("Users/")));

    EXPECT_EQ(PVSystemArchiver::archiveDataVolume(volume, *pather, {}), Outcome::PreviousContent);
    EXPECT_TRUE(files::exists(volume / Path("Previous Content/Users/anna/notes")));
    EXPECT_TRUE(files::exists(volume / Path("Previous Content/System/")));
    EXPECT_TRUE(files::exists(volume / Path("Previous Content/.installer-compatibility")));
    EXPECT_TRUE(files::exists(volume / Path(".hidden")));
    // This folder stays at the top of the volume and is not swept into "Previous Content/".
    EXPECT_TRUE(files::isFolder(volume / Path("Incomplete System/")));
    EXPECT_FALSE(files::exists(volume / Path("Users/")));
}

TEST_F(SystemArchiver, ASecondAttemptKeepsWhatTheFirstOnePreserved) {
    // A filled destination, as an earlier attempt would leave it. It is renamed to "Previous
    // Content 1" and the new items get the plain name, so the two attempts never mix and neither
    // overwrites the other.
    must(files::createFolders(onOld("Previous Content/")));
    putFile(onOld("Previous Content/only copy"), "first attempt");
    putFile(onOld("loose file"), "second attempt");

    ASSERT_TRUE(
        PVSystemArchiver::moveFilesAtPaths({onOld("loose file")}, onOld("Previous Content/")));
    EXPECT_EQ(contentsOf(onOld("Previous Content 1/only copy")), "first attempt");
    EXPECT_EQ(contentsOf(onOld("Previous Content/loose file")), "second attempt");
}

TEST_F(SystemArchiver, MovedItemsLoseTheirHiddenAndRestrictedFlags) {
    putFile(onOld("flagged"));
    // Three flags go in and userImmutable must come out alone, which shows that two flags are
    // cleared and the others are not simply reset to zero.
    must(files::setFlags(onOld("flagged"), files::flag::hidden | files::flag::restricted |
                                               files::flag::userImmutable));
    ASSERT_TRUE(PVSystemArchiver::moveFilesAtPaths({onOld("flagged")}, onOld("Kept/")));
    EXPECT_EQ(must(files::flags(onOld("Kept/flagged"))), files::flag::userImmutable);
}

// Adds a volume whose old system has already been archived. Tests that need one call preserve()
// first; the others build their own pather or use none, because m_pather is empty until then.
class Reaper : public SystemArchiver {
protected:
    void preserve() {
        // One log lies directly in the log folder and one in a subfolder, to show later that the
        // archive takes the first and leaves out the second.
        putFile(onOld("private/var/log/system.log"), "system");
        putFile(onOld("private/var/log/old/older.log"), "older");
        for (const char* name : {"Portavo.log", "PortavoNet.log", "Portavo.log.1", "Other.log"})
            putFile(onOld(Path("Library/Logs/") / Path(name)), name);
        // Made once the files are laid out, and kept so that the reaping works from the same paths
        // as the archiving.
        m_pather = makePather();
        ASSERT_EQ(PVSystemArchiver::archiveDataVolume(onOld(""), *m_pather, {}),
                  Outcome::PreviousSystem);
    }

    std::shared_ptr<PVPaths> m_pather;
};

TEST_F(Reaper, DeletesTheReaperPathsAfterArchivingTheLogs) {
    preserve();
    environment::set("TMPDIR", std::nullopt);
    std::vector<std::uint64_t> counts;
    // The callback is given the number of paths handled so far. It is called once for each reaped
    // path, so with three paths there would be three calls, the last with 3.
    ASSERT_TRUE(PVSystemArchiver::reapPreviousSystemOnDataVolume(
        onOld(""), *m_pather, [&](std::uint64_t handled) { counts.push_back(handled); }));

    const PathSet reaped = m_pather->coalescedReaperPaths();
    ASSERT_EQ(counts.size(), reaped.size());
    EXPECT_EQ(counts.back(), reaped.size());
    for (const Path& path : reaped)
        EXPECT_FALSE(files::isPresent(preserved(path.clamped()))) << path.string();
    // Archiving preserved the applications, but reaping must leave them there for the user.
    EXPECT_TRUE(files::isFolder(preserved("Applications/")));
    EXPECT_EQ(environment::get("TMPDIR"), "");

    const Value list =
        must(plist::read(onOld(".PreviousSystemInformation/PreviousSystemFiles.plist")));
    std::vector<std::string> expected;
    for (const Path& path : reaped)
        expected.push_back(path.string());
    // The saved list is in string order, which need not be the order in which the set of paths is
    // walked.
    std::ranges::sort(expected);
    EXPECT_EQ(list.strings(), expected);

    const Path logs = onOld(".PreviousSystemInformation/PreviousSystemLogs.cpgz");
    // The owner may write the log archive and everybody else may read it.
    EXPECT_EQ(must(files::status(logs)).mode, 0644u);
    must(files::cpio::extract(logs, "/unpacked/"));
    // Inside the archive the system's logs lie under "var/" and the program's own under
    // "Library/".
    EXPECT_EQ(contentsOf("/unpacked/var/system.log"), "system");
    EXPECT_FALSE(files::exists("/unpacked/var/old/"));
    // Logs are chosen by name: the numbered Portavo.log.1 is taken along, and Other.log is left
    // out.
    EXPECT_THAT(must(files::list("/unpacked/Library/")),
                testing::UnorderedElementsAre("Portavo.log", "PortavoNet.log", "Portavo.log.1"));
    // No working item with this prefix may stay behind on the volume.
    EXPECT_THAT(must(files::list(onOld(""))),
                testing::Not(testing::Contains(testing::StartsWith("OSArchiveLogs"))));
}

TEST_F(Reaper, NothingOutsideThePreservedSystemIsDeleted) {
    preserve();
    // A link in the preserved system that leads back into the volume's own files.
    putFile(onOld("private/var/vm/swapfile"), "the new system's");
    // The preserved folder makes room for a link of the same name. A reaper path below "private/"
    // would then lead through the link, and deleting by the joined path alone would hit the live
    // swapfile.
    must(files::remove(preserved("private/")));
    must(files::createLink(preserved("private"), "/private"));

    ASSERT_TRUE(PVSystemArchiver::reapPreviousSystemOnDataVolume(onOld(""), *m_pather));
    EXPECT_EQ(contentsOf(onOld("private/var/vm/swapfile")), "the new system's");
}

TEST_F(Reaper, APreviousSystemThatIsALinkToTheVolumeIsNoPreservedSystem) {
    // The link points at the volume itself, so "Previous System/bin" and "bin" would be the same
    // item, and reaping would delete the running system.
    must(files::createLink(onOld("Previous System"), "."));
    const auto pather = makePather();
    std::vector<Path> present;
    // Notes beforehand which reaper paths exist on the volume itself.
    for (const Path& path : pather->coalescedReaperPaths()) {
        if (files::isPresent(onOld(path.clamped())))
            present.push_back(path.clamped());
    }
    // Without this the loop below could pass with nothing to check.
    ASSERT_FALSE(present.empty());

    const Result<void> reaped =
        PVSystemArchiver::reapPreviousSystemOnDataVolume(onOld(""), *pather);
    // Checked before the result, so lost files are reported even if the call wrongly claims
    // success.
    for (const Path& path : present)
        EXPECT_TRUE(files::isPresent(onOld(path))) << path.string();
    ASSERT_FALSE(reaped);
    EXPECT_TRUE(
        reaped.error().is(PVSystemArchiverErrorDomain, PVSystemArchiverError::NoPreviousSystem));
}

TEST_F(Reaper, AVolumeWithoutAPreservedSystemIsLeftAlone) {
    const auto pather = makePather();
    const Result<void> reaped =
        PVSystemArchiver::reapPreviousSystemOnDataVolume(onOld(""), *pather);
    ASSERT_FALSE(reaped);
    EXPECT_TRUE(
        reaped.error().is(PVSystemArchiverErrorDomain, PVSystemArchiverError::NoPreviousSystem));
    // The refusal comes before the information folder is made, so the volume gains nothing either.
    EXPECT_FALSE(files::exists(onOld(".PreviousSystemInformation/")));
}

TEST_F(Reaper, AnEmptyListOfReaperPathsLeavesNoListBehind) {
    // A list from an earlier run. It must be removed, not replaced with an empty list or left to
    // describe the wrong system.
    putFile(onOld(".PreviousSystemInformation/PreviousSystemFiles.plist"), "earlier");
    PVSystemArchiver::saveReaperPaths(onOld(""), {});
    EXPECT_FALSE(files::exists(onOld(".PreviousSystemInformation/PreviousSystemFiles.plist")));
}

} // namespace
} // namespace portavo::test
