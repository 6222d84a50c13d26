/*
 * Stages files under an owner's name, hands over a list of destinations, then calls
 * placeDeferredFiles() and checks what has arrived in the scratch root. The returned list holds
 * the failures, so an empty one means that nothing went wrong. Between the two steps the tests
 * change the staging area or the destinations, to imitate a killed run, a link in the way or a
 * later hand-over.
 */
#include "platform/packages/DeferredInstallManager.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/mount.h>

namespace portavo::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

class DeferredInstall : public ::testing::Test {
protected:
    // Each staged file holds its owner's name as content, so a later contentsOf() tells which
    // hand-over a placed file came from.
    static std::shared_ptr<DeferredInstallManager> handOver(const std::string& owner,
                                                            const std::vector<Path>& destinations) {
        const auto staging = must(DeferredInstallManager::open(owner));
        for (const Path& destination : destinations)
            putFile(staging->rootPath() / destination, owner);
        must(staging->prepareWithDeferredFileList(destinations));
        return staging;
    }

    // GoogleTest builds a new fixture for each test, so no two tests share a ScratchRoot.
    ScratchRoot m_root;
};

TEST_F(DeferredInstall, PlacesOnlyListedFilesAndModelsNewFoldersOnTheStagedOnes) {
    // The destination /etc/hosts leads through a link: the file must land in /private/etc, and the
    // link itself must outlive the placement.
    putFile("/private/etc/hosts", "old");
    must(files::createLink("/etc", "private/etc"));
    // The byte e9 alone is not valid UTF-8, so this name only arrives if the stored list keeps
    // paths as plain bytes.
    const auto staging = handOver("new", {"/etc/hosts", "/Library/Secret/caf\xe9"});
    putFile(staging->rootPath() / "Library/unlisted");
    // /Library/Secret does not exist at the destination yet. The folder made there must take this
    // owner and mode from the staged one, or private content would end up in a folder open to
    // others.
    must(files::setOwner(staging->rootPath() / "Library/Secret", {501, 20}));
    must(files::setMode(staging->rootPath() / "Library/Secret", 0700));
    EXPECT_EQ(contentsOf("/etc/hosts"), "old");

    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());

    EXPECT_EQ(contentsOf("/private/etc/hosts"), "new");
    EXPECT_TRUE(files::isLink("/etc"));
    EXPECT_EQ(contentsOf("/Library/Secret/caf\xe9"), "new");
    EXPECT_EQ(must(files::status("/Library/Secret")).mode, 0700u);
    EXPECT_EQ(must(files::status("/Library/Secret")).owner, (files::Owner{501, 20}));
    EXPECT_FALSE(files::isPresent("/Library/unlisted"));
    EXPECT_EQ(DeferredInstallManager::find("new"), nullptr);
}

TEST_F(DeferredInstall, ReplacesAFileOnAnotherFileSystem) {
    must(files::createFolder("/other"));
    // mount() is a system call and knows nothing of the scratch root, so it needs the host's path.
    // A rename across file systems fails with EXDEV, so renaming alone cannot place this file.
    const HostPath mountPoint = m_root.hostPath() / "other";
    ASSERT_EQ(::mount("tmpfs", mountPoint.bytes.c_str(), "tmpfs", 0, nullptr), 0);
    putFile("/other/file", "old");
    handOver("new", {"/other/file"});

    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());
    EXPECT_EQ(contentsOf("/other/file"), "new");
    ::umount2(mountPoint.bytes.c_str(), MNT_DETACH);
}

TEST_F(DeferredInstall, FinishesAKilledRunAndNeverRepeatsAFinishedOne) {
    const auto staging = handOver("new", {"/first", "/second"});
    // Imitates a run killed after its first file: /first is listed but no longer staged, which
    // must count as done and not as a failure.
    must(files::rename(staging->rootPath() / "first", "/first"));

    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());
    EXPECT_EQ(contentsOf("/first"), "new");
    EXPECT_EQ(contentsOf("/second"), "new");

    // A finished hand-over that ran again would overwrite this edit.
    putFile("/second", "edited since");
    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());
    EXPECT_EQ(contentsOf("/second"), "edited since");
}

TEST_F(DeferredInstall, AFileThatCannotBePlacedIsKeptAndDoesNotStopTheRest) {
    putFile("/folder/precious");
    putFile("/System/target", "old");
    must(files::createLink("/planted", "/System"));
    must(files::setOwner("/planted", {501, 20}));
    // Two of the three must fail: /folder is a folder with something in it, and /planted is a link
    // owned by user 501 that leads into /System. /zone comes last and must still be placed.
    const auto staging = handOver("new", {"/folder", "/planted/target", "/zone"});

    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), SizeIs(2));

    EXPECT_TRUE(files::exists("/folder/precious"));
    EXPECT_EQ(contentsOf("/System/target"), "old");
    EXPECT_EQ(contentsOf("/zone"), "new");
    EXPECT_EQ(contentsOf(staging->rootPath() / "folder"), "new");
    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());
}

TEST_F(DeferredInstall, TheLatestHandOverWinsAndAbandonedFilesNeverArrive) {
    // The names sort against the order of the hand-overs: placing by name would put z-earlier last
    // and leave its content in /shared.
    handOver("z-earlier", {"/shared"});
    // Opened and filled but never prepared with a list, so find() does not return it and its file
    // stays out.
    putFile(must(DeferredInstallManager::open("abandoned"))->rootPath() / "abandoned");
    must(handOver("discarded", {"/discarded"})->discard());
    handOver("a-later", {"/shared"});
    EXPECT_EQ(DeferredInstallManager::find("abandoned"), nullptr);
    EXPECT_FALSE(DeferredInstallManager::open("../escape"));

    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());

    EXPECT_EQ(contentsOf("/shared"), "a-later");
    EXPECT_FALSE(files::isPresent("/abandoned"));
    EXPECT_FALSE(files::isPresent("/discarded"));
}

} // namespace
} // namespace portavo::test
