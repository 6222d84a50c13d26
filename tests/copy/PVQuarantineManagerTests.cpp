#include "copy/PVQuarantineManager.h"

#include "platform/files/Attributes.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/stat.h>

namespace portavo::test {
namespace {

using enum PVQuarantineReason;

class Quarantine : public testing::Test {
protected:
    ScratchRoot m_root;
    PVQuarantineManager& m_manager = PVQuarantineManager::sharedManager();
    const Path m_folder = PVQuarantineBasePath;
};

TEST_F(Quarantine, TheFolderIsMarkedWithEveryReasonThatWasUsed) {
    // The manager lasts as long as the process, and a request read back sets its reasons: start
    // from those of a new request, not from an earlier test's.
    m_manager.setSeenReasons(PVQuarantineReason{0});
    must(files::createFolders(m_folder));
    EXPECT_EQ(m_manager.quarantineLocationForReason(PVQuarantineReason{8}), std::nullopt);
    m_manager.markRelocatedItemsWithMetadata(m_folder);
    EXPECT_FALSE(files::attribute(m_folder, ReasonFlagsXATTR));

    EXPECT_EQ(m_manager.quarantineLocationForReason(Incompatible | Security),
              m_folder / "Security/");
    m_manager.markRelocatedItemsWithMetadata(m_folder);
    EXPECT_EQ(must(files::attribute(m_folder, ReasonFlagsXATTR)),
              std::string("\5\0\0\0\0\0\0\0", 8));
}

TEST_F(Quarantine, EarlierFoldersAreMovedAsideWithoutReplacingEachOther) {
    for (int run = 0; run <= 100; ++run) {
        putFile(m_folder / "run", std::to_string(run));
        m_manager.moveAsideExistingQuarantineAtRoot("/");
    }
    EXPECT_EQ(contentsOf("/Users/Shared/Previously Relocated Items/run"), "0");
    EXPECT_EQ(contentsOf("/Users/Shared/Previously Relocated Items 99/run"), "99");
    EXPECT_EQ(contentsOf(m_folder / "run"), "100");
}

TEST_F(Quarantine, ProtectionsAreClearedFromItemsButNotThroughLinks) {
    using namespace files::flag;
    const Path file = m_folder / "Security/.deep/file";
    putFile(file);
    putFile("/outside");
    must(files::createLink(m_folder / "link", "/outside"));
    ASSERT_EQ(mkfifo(must(files::hostPath(m_folder / "pipe")).bytes.c_str(), 0600), 0);
    const Path items[] = {file, file.parent(), m_folder / "link", m_folder / "pipe"};
    const auto protect = [](const Path& item) {
        must(files::setFlags(item, userImmutable | restricted | hidden));
        must(files::setAttribute(item, "com.quinvo.sealward", "x"));
    };
    std::ranges::for_each(items, protect);
    protect("/outside");

    m_manager.clearSecurityFromQuarantineAtRoot("/");

    for (const Path& item : items) {
        EXPECT_EQ(must(files::flags(item)), hidden) << item.string();
        EXPECT_FALSE(files::attribute(item, "com.quinvo.sealward")) << item.string();
    }
    EXPECT_NE(must(files::flags("/outside")), hidden);
    EXPECT_OK(files::attribute("/outside", "com.quinvo.sealward"));
}

} // namespace
} // namespace portavo::test
