#include "copy/PVLocalDiskPathEnumerator.h"

#include "platform/base/Exception.h"
#include "platform/files/Anchor.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/mount.h>
#include <sys/stat.h>

namespace portavo::test {
namespace {

using testing::ElementsAre;

class LocalEnumerator : public testing::Test {
protected:
    /// Each entry as its path and ">" (pre-order), "<" (post-order), its size, or "?".
    static std::vector<std::string> walk(const Path& directory) {
        std::vector<std::string> entries;
        const auto enumerator = PVLocalDiskPathEnumerator::create(directory);
        while (const auto path = enumerator->nextObject()) {
            std::string mark = "?";
            if (enumerator->isCurrentPathADirectory())
                mark = enumerator->isPreorderDirectory() ? ">" : "<";
            else if (enumerator->isCurrentPathARegularFile())
                mark = std::to_string(enumerator->filesystemSizeOfCurrentPath());
            entries.push_back(path->string() + " " + mark);
        }
        EXPECT_FALSE(enumerator->hasNext());
        return entries;
    }

    ScratchRoot m_root;
};

TEST_F(LocalEnumerator, PairsDirectoriesAndCountsLinkedFilesOnce) {
    putFile("/private/top/a/file", "12345");
    must(files::createHardLink("/private/top/b", "/private/top/a/file"));
    must(files::createLink("/private/top/link", "a"));
    must(files::createLink("/top", "private/top"));
    ASSERT_EQ(mkfifo((m_root.hostPath() / "private/top/pipe").bytes.c_str(), 0600), 0);

    EXPECT_THAT(walk("/top"),
                ElementsAre("/a >", "/a/file 5", "/a <", "/b 0", "/link 1", "/pipe ?"));
    EXPECT_THAT(walk("/"), testing::Contains("/private/top/a/file 5"));
    EXPECT_EQ(PVLocalDiskPathEnumerator::create("/missing"), nullptr);
}

TEST_F(LocalEnumerator, ASkippedTreeIsSizedAndStillGetsItsPostorderEntry) {
    putFile("/top/a/one", "123");
    putFile("/top/a/deep/two", "4567");
    must(files::createHardLink("/top/z", "/top/a/one"));

    const auto enumerator = PVLocalDiskPathEnumerator::create("/top/");
    EXPECT_EQ(enumerator->nextObject(), Path("/a"));
    EXPECT_EQ(enumerator->skipDescendantsReturningSizeAndCount(), (PVSizeAndCount{7, 2}));

    EXPECT_EQ(enumerator->nextObject(), Path("/a"));
    EXPECT_TRUE(enumerator->isPostorderDirectory());
    EXPECT_THROW(enumerator->skipDescendants(), Exception);
    EXPECT_THROW(enumerator->isCurrentPathABundle(), Exception);
    EXPECT_THROW(enumerator->bundleInfoAtCurrentPath(), Exception);

    EXPECT_EQ(enumerator->nextObject(), Path("/z"));
    EXPECT_EQ(enumerator->filesystemSizeOfCurrentPath(), 0);
    EXPECT_THROW(enumerator->skipDescendants(), Exception);
}

TEST_F(LocalEnumerator, ADirectoryThatVanishesKeepsItsPostorderEntry) {
    putFile("/top/a/file");
    putFile("/top/b");
    const auto enumerator = PVLocalDiskPathEnumerator::create("/top");
    EXPECT_EQ(enumerator->nextObject(), Path("/a"));
    must(files::remove("/top/a"));
    must(files::remove("/top/b"));

    EXPECT_EQ(enumerator->nextObject(), Path("/a"));
    EXPECT_TRUE(enumerator->isPostorderDirectory());
    EXPECT_EQ(enumerator->nextObject(), std::nullopt);
}

TEST_F(LocalEnumerator, AnotherVolumeIsNoRegularDirectory) {
    must(files::createFolders("/top/mounted"));
    must(files::createFolders("/top/plain"));
    const std::string mountPoint = (m_root.hostPath() / "top/mounted").bytes;
    ASSERT_EQ(mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr), 0);

    std::map<Path, bool> isRegular;
    for (auto enumerator = PVLocalDiskPathEnumerator::create("/top");
         const auto path = enumerator->nextObject();)
        isRegular[*path] = enumerator->isCurrentPathARegularDirectory();
    umount2(mountPoint.c_str(), MNT_DETACH);

    EXPECT_EQ(isRegular, (std::map<Path, bool>{{"/mounted", false}, {"/plain", true}}));
}

TEST_F(LocalEnumerator, TellsBundlesFromFilesOfTheSameName) {
    const packages::BundleInfo info{"com.example.a", {"1.2", "34", {}, {}}, true};
    must(packages::Bundle::create("/top/A.app", info, true));
    putFile("/top/B.app");
    must(packages::Bundle::create("/top/C.kit", info));
    putFile("/top/D/Info.plist", "<plist><dict/></plist>");

    const auto enumerator = PVLocalDiskPathEnumerator::create("/top");
    enumerator->nextObject();
    EXPECT_TRUE(enumerator->isCurrentPathAPlatformBinary());
    EXPECT_EQ(enumerator->bundleInfoAtCurrentPath(), info);
    enumerator->skipDescendants();
    enumerator->nextObject();

    EXPECT_EQ(enumerator->nextObject(), Path("/B.app"));
    EXPECT_FALSE(enumerator->isCurrentPathABundle());
    EXPECT_EQ(enumerator->bundleInfoAtCurrentPath(), std::nullopt);

    // Known by its own information file alone.
    EXPECT_EQ(enumerator->nextObject(), Path("/C.kit"));
    EXPECT_TRUE(enumerator->isCurrentPathABundle());
    EXPECT_EQ(enumerator->bundleInfoAtCurrentPath(), info);
    enumerator->skipDescendants();
    enumerator->nextObject();

    EXPECT_EQ(enumerator->nextObject(), Path("/D"));
    EXPECT_FALSE(enumerator->isCurrentPathABundle());
}

} // namespace
} // namespace portavo::test
