/*
 * Covers the everyday file operations: path arithmetic, writes and replacements that take effect
 * whole or not at all, removal next to mounts, attributes, walks and anchors set up again at the
 * same place. Most tests work in a fresh scratch root and list the folder afterwards, so leftovers
 * show as well as wrong results. Raw system calls such as mount and mkfifo get their path from
 * hostPath, because they know nothing of anchored paths.
 */
#include "platform/files/Attributes.h"
#include "platform/files/TemporarySibling.h"
#include "platform/files/Walker.h"
#include "support/ScratchRoot.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace portavo::files {
namespace {

using test::contentsOf;
using test::must;
using test::putFile;
using ::testing::ElementsAre;

TEST(Path, ComparesByWholeComponentsAndClampsDots) {
    // "/Users/annabel" starts with the same bytes as "/Users/anna" but is another component, so a
    // plain prefix test would get this wrong.
    EXPECT_FALSE(Path("/Users/annabel").isAtOrBelow("/Users/anna"));
    EXPECT_EQ(Path("/Users/anna/Music/").relativeTo("/Users/anna/"), Path("Music/"));
    EXPECT_EQ(Path("/Users//anna/").parent(), "/Users/");
    // The first ".." undoes a, the next two stay at the top, and "b/" remains. Clamping before
    // joining keeps the result inside "/Volumes/Old".
    EXPECT_EQ(Path("/Volumes/Old") / Path("/a/./../../../b/").clamped(), "/Volumes/Old/b/");
    EXPECT_EQ(Path("/Applications/Chess 2.0.app/").stem(), "Chess 2.0");
    // A leading dot belongs to the name and starts no extension.
    EXPECT_EQ(Path(".profile").extension(), "");
}

class Files : public ::testing::Test {
protected:
    test::ScratchRoot m_root;
};

TEST_F(Files, AFailedWriteLeavesTheOldFileAndNothingElse) {
    must(createFolder("/small"));
    const std::string mountPoint = must(hostPath("/small")).bytes;
    // 64 KiB of space lets the small state file fit while the later write of 1 MiB runs out.
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0);
    ASSERT_OK(write("/small/state", "old", 0600, Owner{501, 20}));
    EXPECT_TRUE(write("/small/state", std::string(1 << 20, 'x')).error().isPosix(ENOSPC));
    EXPECT_EQ(contentsOf("/small/state"), "old");
    // Listing the folder also shows that the failed write left no temporary file behind.
    EXPECT_THAT(must(list("/small")), ElementsAre("state"));
    ::umount(mountPoint.c_str());
}

TEST_F(Files, ASiblingReplacesATreeOnlyWhenCommitted) {
    putFile("/item/old");
    // The uncommitted round comes first and must leave "old" for the second one, which then finds
    // "new" alone: the tree is replaced and not merged.
    for (const bool commits : {false, true}) {
        {
            // The inner scope ends the sibling before the checks, so listing "/" shows whether it
            // cleaned up after itself in both rounds.
            TemporarySibling sibling("/item/");
            putFile(sibling.path() / "new");
            if (commits)
                must(sibling.commit());
        }
        EXPECT_THAT(must(list("/item")), ElementsAre(commits ? "new" : "old"));
        EXPECT_THAT(must(list("/")), ElementsAre("item"));
    }
}

TEST_F(Files, RemovalStaysOutOfOtherMounts) {
    must(createFolders("/tree/mounted"));
    const std::string mountPoint = must(hostPath("/tree/mounted")).bytes;
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, ""), 0);
    putFile("/tree/mounted/backup");
    putFile("/tree/other");
    // Removal reports failure because of the mount, yet still clears what it can, so "/tree/other"
    // is gone while the backup stays.
    EXPECT_FALSE(remove("/tree"));
    EXPECT_FALSE(remove("/tree/mounted"));
    EXPECT_TRUE(exists("/tree/mounted/backup"));
    EXPECT_FALSE(exists("/tree/other"));

    // A rename cannot cross file systems, so this move has to carry the contents over. "contents"
    // is what putFile writes when given no text.
    ASSERT_OK(move("/tree/mounted/backup", "/across"));
    EXPECT_EQ(contentsOf("/across"), "contents");
    ::umount(mountPoint.c_str());
}

TEST_F(Files, DepthAndOddNamesAreNoObstacle) {
    Path bottom = "/top";
    // Each level adds five bytes with its slash, so the path reaches 6000 bytes, beyond Linux's
    // PATH_MAX of 4096. The depth also passes the common limit of 1024 open files, and the name is
    // not valid UTF-8.
    for (int level = 0; level < 1200; ++level)
        bottom = bottom / "\xff d\n";
    putFile(bottom / "file");
    ASSERT_OK(copy("/top", "/copy"));
    ASSERT_OK(remove("/top"));
    // relativeTo yields an optional, which is dereferenced here as "/top" is known to lie above
    // bottom.
    EXPECT_EQ(contentsOf(Path("/copy") / *bottom.relativeTo("/top") / "file"), "contents");
    EXPECT_THAT(must(list("/")), ElementsAre("copy"));
}

TEST_F(Files, APipeBlocksNeitherReadingNorFlags) {
    // An ordinary open of a pipe for reading waits for a writer. None ever comes here, so a call
    // that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(must(hostPath("/pipe")).bytes.c_str(), 0644), 0);
    EXPECT_FALSE(read("/pipe"));
    ASSERT_OK(setFlags("/pipe", flag::hidden));
    EXPECT_EQ(must(flags("/pipe")), flag::hidden);
    EXPECT_THAT(must(attributeNames("/pipe")), ElementsAre("trusted.portavo.flags"));
    // Zero flags are stored as no attribute at all, so the list of names is empty again.
    ASSERT_OK(setFlags("/pipe", 0));
    EXPECT_THAT(must(attributeNames("/pipe")), ElementsAre());
}

TEST_F(Files, AttributesFlagsAndDenyEntriesStayOnALinkItself) {
    putFile("/target");
    must(createLink("/link", "target"));
    // The length is given because the text begins with a null byte; without it the string would
    // end up empty.
    const std::string bytes("\0\xff value", 8);
    ASSERT_OK(setAttribute("/link", "com.example.note", bytes));
    ASSERT_OK(setFlags("/link", flag::hidden | flag::userImmutable));
    // The immutable flag is already set on the link, and deny entries and attributes can still be
    // changed.
    ASSERT_OK(setDenyEntries("/link", {"group:everyone deny delete", "user:ben deny write"}));

    EXPECT_EQ(attribute("/link", "com.example.note"), bytes);
    // The prefixed name reaches the same value as the plain one.
    EXPECT_EQ(attribute("/link", "trusted.portavo.com.example.note"), bytes);
    EXPECT_EQ(flags("/link"), flag::hidden | flag::userImmutable);
    EXPECT_THAT(must(denyEntries("/link")),
                ElementsAre("group:everyone deny delete", "user:ben deny write"));
    EXPECT_THAT(must(attributeNames("/target")), ElementsAre());
    EXPECT_EQ(flags("/target"), 0U);

    ASSERT_OK(removeAttribute("/link", "com.example.note"));
    // Removing an attribute that is already gone succeeds, whereas reading it gives ENODATA.
    ASSERT_OK(removeAttribute("/link", "com.example.note"));
    EXPECT_TRUE(attribute("/link", "com.example.note").error().isPosix(ENODATA));
    ASSERT_OK(setFlags("/link", 0));
    ASSERT_OK(setDenyEntries("/link", {}));
    EXPECT_THAT(must(attributeNames("/link")), ElementsAre());
}

TEST_F(Files, AWalkLeavesEveryFolderThatItEnters) {
    for (const char* file : {"/top/b/skipped", "/top/a", "/top/c/file"})
        putFile(file);
    std::vector<std::string> visits;
    Walker walker("/top");
    while (const auto* entry = walker.next()) {
        // "<" marks the leaving visit. The folder b is left even though its contents are skipped,
        // and siblings come in order of name, not in the order they were made.
        visits.push_back((entry->visit == Walker::Visit::LeaveFolder ? "<" : "") +
                         entry->path.string());
        if (entry->name == "b")
            walker.skipContents();
    }
    EXPECT_THAT(visits, ElementsAre("/top/", "/top/a", "/top/b/", "</top/b/", "/top/c/",
                                    "/top/c/file", "</top/c/", "</top/"));
}

TEST_F(Files, AFolderConfinedAgainIsReachedOnTheVolumeNowMountedNotThroughTheEarlierConfinement) {
    const test::TemporaryFolder first;
    const test::TemporaryFolder second;
    // Both folders get the same layout, so only the text of File tells which one a path led to.
    for (const auto* folder : {&first, &second})
        std::filesystem::create_directories(folder->path().bytes + "/Backup/Disk");
    std::ofstream(first.path().bytes + "/Backup/Disk/File") << "first";
    std::ofstream(second.path().bytes + "/Backup/Disk/File") << "second";

    // Held in an optional so that it can end before the anchors made after it.
    std::optional<Anchor> volume = must(Anchor::create("/Volumes/Image/", first.path()));
    const Anchor earlier = must(Anchor::confine("/Volumes/Image/Backup/Disk/"));
    // The volume comes back, mounted anew at the same place, while the earlier confinement of
    // its backup is still held.
    const Anchor again = must(Anchor::create("/Volumes/Image/", second.path()));
    volume.reset();
    // At this point the earlier confinement still points into the first folder under the same
    // name. The new one has to be resolved through the volume mounted now, which gives "second".
    const Anchor later = must(Anchor::confine("/Volumes/Image/Backup/Disk/"));
    EXPECT_EQ(must(read("/Volumes/Image/Backup/Disk/File")), "second");
}

} // namespace
} // namespace portavo::files
