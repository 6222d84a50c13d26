/*
 * Copies, moves and shoves whole trees and checks what arrives, what is reported and what stays
 * behind when something goes wrong. The fixture's run adds a failure callback that collects the
 * sources in m_failed; tests that need other settings call NodeCopy::run themselves. The shove
 * tests share the fixture and look at how a staged tree merges into a live one.
 */
#include "platform/files/NodeCopy.h"
#include "platform/files/Attributes.h"
#include "platform/files/Shove.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/mount.h>

#include <thread>

namespace portavo::files {
namespace {

using test::contentsOf;
using test::must;
using test::putFile;
using ::testing::ElementsAre;

class NodeCopyTest : public ::testing::Test {
protected:
    NodeCopy::Outcome run(const Path& source, const Path& destination,
                          NodeCopy::Callbacks callbacks = {}) {
        // This replaces any onFailure that the caller passed, so tests read m_failed instead.
        callbacks.onFailure = [this](const auto& failure) { m_failed.push_back(failure.source); };
        return NodeCopy::run(
            {.source = source, .destination = destination, .callbacks = callbacks});
    }

    static void fill(const Path& folder) {
        // Since 7 and 40 share no factor, the numbers spread over all 280 pairs of folders: 0
        // becomes "0/0/0" and 41 becomes "6/1/41". Each file holds five bytes.
        for (int number = 0; number < 3000; ++number)
            putFile(folder / fmt::format("{}/{}/{}", number % 7, number % 40, number), "12345");
    }

    test::ScratchRoot m_root;
    std::vector<Path> m_failed;
};

TEST_F(NodeCopyTest, CompletesEachItemOnceOnTheCallersThreadAndFoldersLast) {
    fill("/source");
    must(createHardLink("/source/link", "/source/0/0/0"));
    std::set<Path> completed;
    std::uint64_t bytes = 0;
    const auto onCompleted =
        [&, caller = std::this_thread::get_id()](const NodeCopy::CompletedItem& item) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // A parent that is already in the set would have been completed before its contents.
            EXPECT_FALSE(completed.contains(item.path.parent())) << item.path.string();
            // insert reports false for a path that is already there, which catches an item
            // completed twice.
            EXPECT_TRUE(completed.insert(item.path).second) << item.path.string();
            // The destination stays closed to others at 0700 while it fills and gets the source's
            // 0755 when it is itself completed, last of all.
            EXPECT_EQ(must(status("/copy")).mode, item.path == "/copy/" ? 0755 : 0700);
        };
    EXPECT_EQ(run("/source", "/copy",
                  {.onProgress = [&](auto total) { bytes = total; }, .onCompleted = onCompleted})
                  .status,
              0);
    // 3000 files, the hard link, 280 inner folders, 7 outer ones and the top make 3289.
    EXPECT_EQ(completed.size(), 3000 + 1 + 7 * 40 + 7 + 1);
    // The hard link adds an item but no bytes, so the total is 15000.
    EXPECT_EQ(bytes, 3000 * 5);
    EXPECT_EQ(must(status("/copy/link")).identity, must(status("/copy/0/0/0")).identity);
}

TEST_F(NodeCopyTest, AVanishedFileIsReportedAndTheRestArrives) {
    for (const char* file : {"/source/a", "/source/gone", "/source/skipped/file"})
        putFile(file);
    const auto shouldSkip = [](const Path& item) {
        // Removing the file at the moment of asking and then declining to skip it makes the copy
        // meet a file that has just vanished. The skipped folder, in contrast, counts as no
        // failure.
        if (item == "/source/gone")
            must(remove(item));
        return item == "/source/skipped/";
    };
    EXPECT_EQ(run("/source", "/copy", {.shouldSkip = shouldSkip}).status, ENOENT);
    EXPECT_THAT(m_failed, ElementsAre("/source/gone"));
    EXPECT_THAT(must(list("/copy")), ElementsAre("a"));
}

TEST_F(NodeCopyTest, AFullDiskLeavesNoPartialFile) {
    putFile("/source/large", std::string(1 << 20, 'x'));
    must(createFolder("/small"));
    const std::string mountPoint = must(hostPath("/small")).bytes;
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0);
    // The failed copy still leaves the folder "/small/copy", which the next call uses as the
    // parent for a single file. Neither call may leave part of the large file in it.
    EXPECT_EQ(run("/source", "/small/copy").status, ENOSPC);
    EXPECT_EQ(run("/source/large", "/small/copy/lone").status, ENOSPC);
    EXPECT_THAT(must(list("/small/copy")), ElementsAre());
    ::umount(mountPoint.c_str());
}

TEST_F(NodeCopyTest, ACancelOrAnExceptionStopsTheCopy) {
    fill("/source");
    std::size_t completed = 0;
    // Cancelling is asked for as soon as one item is completed, so far fewer than the 3000 files
    // should get through.
    const NodeCopy::Callbacks callbacks{.shouldCancel = [&] { return completed > 0; },
                                        .onCompleted = [&](const auto&) { ++completed; }};
    EXPECT_EQ(NodeCopy::run({.source = "/source",
                             .destination = "/canceled",
                             .reportInterval = 0s,
                             .callbacks = callbacks})
                  .status,
              NodeCopy::canceled);
    EXPECT_LT(completed, 3000);
    // An exception thrown by a callback has to reach the caller of run with its type intact,
    // whether it comes from onCompleted or from shouldSkip.
    EXPECT_THROW(
        run("/source", "/a", {.onCompleted = [](const auto&) { throw std::range_error(""); }}),
        std::range_error);
    EXPECT_THROW(run("/source", "/b",
                     {.shouldSkip = [](const auto&) -> bool { throw std::range_error(""); }}),
                 std::range_error);
}

TEST_F(NodeCopyTest, ACopyIntoItsOwnSourceEnds) {
    putFile("/source/inner/file");
    // The destination lies inside the folder being copied. If the copy took in its own output it
    // would descend without end; here "inner" arrives with the file and no "copy" in it.
    EXPECT_EQ(run("/source", "/source/inner/copy").status, 0);
    EXPECT_THAT(must(list("/source/inner/copy/inner")), ElementsAre("file"));
}

TEST_F(NodeCopyTest, NothingIsReplacedWithoutOverwriteAndALockedItemStays) {
    putFile("/new", "new");
    putFile("/old", "old");
    for (const auto kind : {NodeCopy::Kind::Copy, NodeCopy::Kind::Move})
        EXPECT_EQ(NodeCopy::run({kind, "/new", "/old"}).status, EEXIST);
    // The flag sits on the source. A move would have to take the source away and is refused, with
    // "/old" untouched, while the copy below only reads it and goes through.
    must(setFlags("/new", flag::userImmutable));
    EXPECT_EQ(NodeCopy::run({NodeCopy::Kind::Move, "/new", "/old", true}).status,
              NodeCopy::accessDenied);
    EXPECT_EQ(contentsOf("/old"), "old");
    EXPECT_EQ(NodeCopy::run({NodeCopy::Kind::Copy, "/new", "/old", true}).item, "/old");
    EXPECT_EQ(contentsOf("/old"), "new");
}

using ShoveTest = NodeCopyTest;

TEST_F(ShoveTest, MergesIntoTheTreeThatHoldsItAndKeepsRootsLinks) {
    putFile("/private/var/kept", "kept");
    putFile("/replaced", "old");
    putFile("/becomes folder", "old");
    must(createLink("/var", "private/var"));
    // The staged tree lies inside its own destination: its "var" merges through root's link "/var"
    // into /private/var, the folder that holds the staged tree.
    for (const char* file : {"var/added", "replaced", "becomes folder/file", "new/tree/file"})
        putFile(Path("/private/var/staged") / file, "new");
    // A mode that differs from that of "/", so the last check shows that a shove without
    // replaceFolderMetadata leaves the destination's mode alone.
    must(setMode("/private/var/staged", 0700));

    EXPECT_EQ(Shove::run({.source = "/private/var/staged", .destination = "/"}), 0);
    EXPECT_TRUE(isLink("/var"));
    // "staged" is missing from this list, so the emptied source has been removed.
    EXPECT_THAT(must(list("/var")), ElementsAre("added", "kept"));
    for (const char* file : {"/replaced", "/becomes folder/file", "/new/tree/file"})
        EXPECT_EQ(contentsOf(file), "new");
    EXPECT_EQ(must(status("/")).mode, 0755);
}

TEST_F(ShoveTest, KeepsBothSidesOfAClashAndSaysSo) {
    // A folder with contents stands where the staged tree has a file. Replacing it would lose
    // "precious", so the shove leaves both and returns ENOTEMPTY.
    putFile("/live/clash/precious");
    putFile("/staged/clash");
    putFile("/staged/other");
    must(setOwner("/staged", {501, 20}));
    std::vector<Value> failed;
    const auto onFailure = [&](const Error& error) {
        // The error carries the path of the staged item in its user info.
        failed.push_back(lookUp(error.userInfo(), Shove::sourcePathKey));
    };

    EXPECT_EQ(Shove::run({"/staged", "/live", Shove::replaceFolderMetadata, {}, onFailure}),
              ENOTEMPTY);
    EXPECT_THAT(failed, ElementsAre("/staged/clash"));
    // The clash does not stop the rest: "other" has moved, and the clashing file waits in the
    // staged folder.
    EXPECT_THAT(must(list("/staged")), ElementsAre("clash"));
    EXPECT_TRUE(exists("/live/clash/precious") && exists("/live/other"));
    // With replaceFolderMetadata the live folder takes the staged folder's owner, in spite of the
    // clash.
    EXPECT_EQ(must(status("/live")).owner, (Owner{501, 20}));
    EXPECT_EQ(Shove::run({"/missing", "/live"}), ENOENT);
}

} // namespace
} // namespace portavo::files
