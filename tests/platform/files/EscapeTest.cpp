/*
 * Puts a marked file outside the scratch root, then tries to reach it by dots, by links and by
 * swapping links in while a walk or copy runs. The fixture records the file's status before each
 * test and compares it afterwards, so a change that no expectation in the test body caught still
 * shows. Other tests settle which links an operation follows for reading, for writing and for
 * shoving, and what a read-only anchor refuses.
 */
#include "platform/files/Attributes.h"
#include "platform/files/NodeCopy.h"
#include "platform/files/Shove.h"
#include "platform/files/Walker.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <filesystem>

namespace portavo::files {
namespace {

using test::contentsOf;
using test::must;
using test::putFile;

/// A root and a volume, with a marked file beside them on the host.
class Escape : public ::testing::Test {
protected:
    void SetUp() override {
        putFile("/host/outside/marked", "secret");
        // Taken once the file is written, so that TearDown compares against its settled times.
        m_before = must(status("/host/outside/marked"));
    }

    void TearDown() override {
        // The status comes first because contentsOf reads the file and could itself move the
        // access time.
        const Status after = must(status("/host/outside/marked"));
        EXPECT_EQ(after.changed, m_before.changed);
        EXPECT_EQ(after.accessed, m_before.accessed);
        EXPECT_EQ(contentsOf("/host/outside/marked"), "secret");
        EXPECT_THAT(must(list("/host/outside")), ::testing::ElementsAre("marked"));
    }

    /// Tries every operation on "marked" in that folder.
    static void attack(const Path& folder) {
        const Path marked = folder / "marked";
        EXPECT_NE(contentsOf(marked), "secret");
        EXPECT_FALSE(status(marked));
        EXPECT_FALSE(list(folder));
        // A refused translation falls back to a default HostPath, so the check covers both a path
        // that is refused and one that names nothing on the host.
        const HostPath onHost = hostPath(marked).value_or(HostPath());
        EXPECT_FALSE(std::filesystem::exists(onHost.bytes));
        EXPECT_FALSE(copy(marked, "/loot"));
        EXPECT_FALSE(createHardLink("/loot", marked));
        EXPECT_FALSE(rename(marked, "/loot"));
        EXPECT_FALSE(setOwner(marked, {501, 20}));
        EXPECT_FALSE(setMode(marked, 0777));
        EXPECT_FALSE(setFlags(marked, flag::hidden));
        EXPECT_FALSE(remove(marked));
        EXPECT_FALSE(write(marked, "changed"));
        EXPECT_FALSE(createFolder(folder / "new"));
    }

    static void createUsersLink(const Path& link, std::string_view destination) {
        must(createLink(link, destination));
        // The owner goes onto the link itself. Left as root's, the link would be followed for
        // writing too, as "/etc" is further down.
        must(setOwner(link, {501, 20}));
    }

    // The order of these members matters: the volume, the outside path and the anchor are all
    // initialised from m_root, and the anchor ends before the root does.
    test::ScratchRoot m_root;
    const Path m_volume = m_root.addVolume("Old");
    // The host's own path of the folder that the tests see as "/host/outside". A link holding it
    // reaches the marked file if it is resolved from the host's root.
    const std::string m_outside = (m_root.outside().path() / "outside").bytes;

private:
    Anchor m_host = must(Anchor::create("/host", m_root.outside().path()));
    Status m_before;
};

TEST_F(Escape, NeitherDotsNorLinksLeaveAnAnchor) {
    // Runs once at the root and once on a volume, as both are tops that dots have to stop at.
    // "a/../../outside" goes into a, back to the top and then one step above it.
    for (const Path& top : {Path("/"), m_volume}) {
        must(createFolders(top / "a"));
        must(createLink(top / "absolute", m_outside));
        must(createLink(top / "up", "../outside"));
        must(createLink(top / "upper", "../../outside"));
        // The kernel resolves /proc/self/root to the root of the process, so this link leads
        // outside unless such links are refused.
        must(createLink(top / "magic", "/proc/self/root" + m_outside));
        must(createLink(top / "loop", "loop"));
        for (const char* way : {"../outside", "../../outside", "a/../../outside",
                                "a/../../../outside", "absolute", "up", "upper", "magic", "loop"}) {
            SCOPED_TRACE((top / way).string());
            attack(top / way);
        }
    }
}

TEST_F(Escape, AnAbsoluteLinkOnAVolumeStaysOnThatVolume) {
    putFile("/etc/passwd", "of the root");
    putFile(m_volume / "etc/passwd", "of the volume");
    // "/etc" exists both at the root and on the volume with different contents, so the text that
    // is read tells where the link led.
    must(createLink(m_volume / "link", "/etc"));
    EXPECT_EQ(contentsOf(m_volume / "link/passwd"), "of the volume");
    // Two steps up from the volume's top stay at that top, which gives m_volume / "etc/passwd".
    EXPECT_EQ(contentsOf(m_volume / "../../etc/passwd"), "of the volume");
    EXPECT_EQ(must(resolveLinks(m_volume / "link")), m_volume / "etc/");
}

TEST_F(Escape, WritingFollowsOnlyRootsLinksAndNeverTheLast) {
    putFile("/private/etc/passwd", "kept");
    must(createLink("/etc", "private/etc"));
    // "/trap" and "/etc" lead to the same folder and differ in their owner, which is what decides
    // whether a write may pass.
    createUsersLink("/trap", "/private/etc");
    must(createLink("/last", "/private/etc/passwd"));

    EXPECT_OK(write("/etc/hosts", "fine"));
    EXPECT_EQ(contentsOf("/trap/hosts"), "fine");
    EXPECT_TRUE(write("/trap/passwd", "changed").error().isPosix(ELOOP));
    EXPECT_FALSE(remove("/trap/passwd"));
    EXPECT_FALSE(setOwner("/trap/passwd", {501, 20}));
    EXPECT_FALSE(createFolders("/trap/new/folder"));
    // Followed step by step, the dots lead from /private/etc to /private and then to "/"; clamped
    // as text, they end at "/" as well. Either way the user's link comes next and must stop the
    // call.
    EXPECT_FALSE(createFolder("/etc/../../trap/new"));

    // A link in the last place is changed or replaced itself, even when root owns it. The checks
    // at the end find the file behind it with its old contents, owner and mode.
    EXPECT_OK(setOwner("/last", {501, 20}));
    EXPECT_OK(setMode("/last", 0777));
    EXPECT_OK(write("/last", "replaces the link"));
    // Even with a trailing slash the link goes and not the folder behind it, or "/etc/passwd"
    // would be lost.
    EXPECT_OK(remove("/trap/"));
    EXPECT_EQ(contentsOf("/etc/passwd"), "kept");
    EXPECT_EQ(must(status("/etc/passwd")).owner, Owner());
    EXPECT_EQ(must(status("/etc/passwd")).mode, 0644);
}

TEST_F(Escape, AWalkDoesNotFollowALinkSwappedInForAFolder) {
    putFile("/home/folder/file");
    Walker walker("/home", {.forWriting = true});
    while (const auto* entry = walker.next()) {
        EXPECT_NE(entry->name, "marked");
        // The swap happens after the walker has announced the folder and before it is asked for
        // what lies inside, so going by name from here would list the outside folder.
        if (entry->name == "folder" && entry->visit == Walker::Visit::EnterFolder) {
            must(rename("/home/folder", "/moved"));
            createUsersLink("/home/folder", m_outside);
        }
        // Applied to every entry, the swapped folder included. Had it followed the new link, the
        // outside folder's file would be at risk.
        EXPECT_OK(walker.setOwner({501, 20}));
    }
}

TEST_F(Escape, ACopyDoesNotFollowLinksSwappedInWhileItRuns) {
    putFile("/home/folder/file");
    putFile("/home/file");
    // Called just before an item is copied. It puts a link in the item's place and returns false,
    // so the copy goes on with what is now a link. Folders come with a trailing slash and get a
    // link to a folder, files one to the marked file.
    const auto swap = [&](const Path& item) {
        must(remove(item));
        createUsersLink(item, item.hasTrailingSlash() ? m_outside : m_outside + "/marked");
        return false;
    };
    EXPECT_NE(NodeCopy::run(
                  {.source = "/home", .destination = "/copy", .callbacks = {.shouldSkip = swap}})
                  .status,
              0);
    EXPECT_THAT(must(list("/copy")), ::testing::IsEmpty());
}

TEST_F(Escape, AShoveReplacesAUsersLinkInsteadOfWritingThroughIt) {
    putFile("/staged/folder/marked", "changed");
    must(createFolder("/live"));
    // Following this link would write "changed" into the marked file, which TearDown would notice.
    // The link has to give way to a real folder.
    createUsersLink("/live/folder", m_outside);
    EXPECT_EQ(Shove::run({.source = "/staged", .destination = "/live"}), 0);
    EXPECT_FALSE(isLink("/live/folder"));
}

TEST_F(Escape, AReadOnlyAnchorRefusesChangesAndNoTopIsRemoved) {
    putFile(m_volume / "snapshot/file");
    const Anchor snapshot = must(Anchor::confine(m_volume / "snapshot", Anchor::Access::ReadOnly));
    EXPECT_TRUE(remove(m_volume / "snapshot/file").error().isPosix(EROFS));
    // Each of these amounts to a top once dots are clamped, even "x/..", whose x does not exist.
    for (const Path& top : {Path("/"), m_volume, m_volume / "x/..", m_volume / ".."})
        EXPECT_FALSE(remove(top)) << top.string();
    EXPECT_TRUE(exists(m_volume / "snapshot/file"));
}

} // namespace
} // namespace portavo::files
