/*
 * Copies a small tree through a loopback proxy and checks what the protocol version, the read-only
 * system volume and a stopped engine change. Log lines are checked along with the files, because
 * different ways of copying can leave the same files behind.
 */
#include "copy/CopyFixture.h"

#include "copy/network/PVCopyEngineNetworkCopier.h"
#include "support/LoopbackStreams.h"

namespace portavo::test {
namespace {

class NetworkCopier : public CopyFixture {
protected:
    NetworkCopier() {
        putFile(old("/Data/tree/a"), "alpha", 0644, {501, 30});
        putFile(old("/Data/tree/sub/b"), std::string(200 << 10, 'b'), 0644, {501, 30});
        translateIDs();
    }

    // Hides the fixture's copier() and replaces m_proxy, so sends() speaks for the latest copier.
    // The handler keeps version 4 while the proxy's version varies.
    std::shared_ptr<PVCopyEngineNetworkCopier> copier(std::uint64_t version, bool rosv,
                                                      const Path& source) {
        m_proxy = LoopbackProxy::create(m_handler, version);
        auto copier = std::make_shared<PVCopyEngineNetworkCopier>(m_proxy, rosv);
        copier->setRelativeSourcePath(source);
        copier->setRelativeDestinationPath("/Users/Shared/tree");
        copier->setRepeatCopyIfCompleted(true);
        return copier;
    }

    std::shared_ptr<PVNSourceActionHandler> m_handler =
        std::make_shared<PVNSourceActionHandler>(SampleComputers::oldRoot(), 4, nullptr);
    std::shared_ptr<LoopbackProxy> m_proxy;
};

TEST_F(NetworkCopier, TheArchiveVersionWritesTranslatedOwnersAndAnOlderOneHasThemTranslatedAfter) {
    for (const std::uint64_t version : {3, 2}) {
        SCOPED_TRACE(version);
        // Without this, files from the first round could satisfy the checks of the second.
        must(files::removeIfPresent("/Users/Shared/tree"));
        LogCapture log;
        auto copy = copier(version, false, "/Data/tree");
        ASSERT_EQ(run(copy), 0);
        EXPECT_TRUE(log.contains(version == 3 ? "type: QarAction" : "type: LadoAction"));
        // 501:30 becomes 502:31 in both rounds, whichever side of the transfer translates.
        EXPECT_EQ(must(files::status("/Users/Shared/tree/sub/b")).owner, (files::Owner{502, 31}));
        EXPECT_EQ(contentsOf("/Users/Shared/tree/a"), "alpha");
    }
}

TEST_F(NetworkCopier, ASourceOnAReadOnlySystemVolumeIsAskedForItsDataVolume) {
    LogCapture log;
    ASSERT_EQ(run(copier(4, true, "/Data/tree")), 0);
    EXPECT_TRUE(log.contains("/System/Volumes/Data/Data/tree -> "));
    EXPECT_EQ(contentsOf("/Users/Shared/tree/a"), "alpha");

    // The older copy has no such translation.
    must(files::removeIfPresent("/Users/Shared/tree"));
    // A new capture, because the first one already holds the path that must not appear now.
    LogCapture older;
    ASSERT_EQ(run(copier(2, true, "/Data/tree")), 0);
    EXPECT_FALSE(older.contains("/System/Volumes/Data/"));
}

TEST_F(NetworkCopier, AStoppedEngineStopsTheTransferWithoutSendingItAgain) {
    auto copy = copier(4, false, "/Data/tree");
    // Set up before the run. The log line flips the delegate's answer in the middle of the
    // transfer, when the connection already exists.
    const auto stop = whenLogged("Established connection to send actionID",
                                 [this] { m_delegate->allowsContinuing = false; });
    EXPECT_NE(run(copy), 0);
    // The one send is the one that was stopped; the failure has not led to another.
    EXPECT_EQ(m_proxy->sends(), 1);
}

} // namespace
} // namespace portavo::test
