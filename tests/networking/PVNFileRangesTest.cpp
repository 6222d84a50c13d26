#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "networking/PVNNetworkSession.h"
#include "networking/SessionTesting.h"
#include "networking/actions/PVNCopyAction.h"
#include "networking/actions/PVNEntryWriter.h"
#include "networking/actions/PVNFileRangeAction.h"
#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/Resolve.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <random>
#include <thread>

namespace portavo::test {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

/// Bytes that differ everywhere, so that a range written in the wrong place shows.
std::string noise(std::uint64_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index + 8 <= bytes.size(); index += 8) {
        const std::uint64_t value = generator();
        std::memcpy(bytes.data() + index, &value, 8);
    }
    return bytes;
}

/// A file of `size` with these pieces of data, and holes elsewhere.
void putSparseFile(const Path& path, std::uint64_t size,
                   const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    putFile(path, "");
    const auto place = must(files::locate(path, files::Intent::Write));
    FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
    for (const auto& [offset, bytes] : pieces)
        ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
}

/// A copy that notes what it reports, and how many links carry a stream while data comes.
class WatchedCopy final : public PVNCopyAction {
public:
    WatchedCopy(Path source, Path destination, std::shared_ptr<PVNNetworkSession> session)
        : PVNCopyAction(std::move(source), std::move(destination), std::nullopt, {}, {}),
          m_session(std::move(session)) {}
    PVNActionID actionID() const override { return PVNActionID::Qar; }

    std::vector<std::string> finished;
    std::size_t linksAtOnce = 0;
    /// Holds up the writing of each piece of data, as a slow disk does.
    std::chrono::microseconds delay{0};
    /// Once, after this much of a file's data has come.
    std::function<void()> onHalfway;
    std::uint64_t halfway = 0;

protected:
    std::string_view errorDomain() const override { return "WatchedCopy"; }
    std::optional<files::Owner> translatedOwner(files::Owner, unsigned) override {
        return std::nullopt;
    }
    void fileFinished(const std::string& path, const files::Status&, std::uint64_t) override {
        finished.push_back(path);
    }
    void fileProgress(const std::string&, std::uint64_t bytes) override {
        std::size_t busy = 0;
        auto links = m_session->bulkConnections();
        if (auto active = m_session->activeConnection())
            links.push_back(active);
        for (const auto& link : links)
            busy += link->multiplexer()->streamCount() > 0 ? 1 : 0;
        linksAtOnce = std::max(linksAtOnce, busy);
        if (onHalfway && bytes >= halfway)
            std::exchange(onHalfway, nullptr)();
        std::this_thread::sleep_for(delay);
    }

private:
    std::shared_ptr<PVNNetworkSession> m_session;
};

// A system served in a scratch root, and a session to it with its bulk links standing.
class Ranges : public testing::Test {
protected:
    Ranges() {
        PVHaulwaySSL::deleteKeychain();
        must(files::createFolders("/Source/System/Library/Basework/"));
        must(plist::write("/Source/System/Library/Basework/SystemVersion.plist",
                          Value(Dictionary{{"ProductVersion", Value("14.2")}})));
        must(files::createFolders("/Dest"));
        putFile("/Source/tree/a small one", "small");
        putFile("/Source/tree/sub/after", "after");
    }

    void connect(std::uint64_t version = PVNetworkProtocolCurrentVersion,
                 std::size_t bulkLinks = PVNNetworkSession::bulkLinkCount) {
        serveAndConnectOverLoopback(*server, *session, delegate, version, observation);
        ASSERT_TRUE(eventually([&] { return delegate->saw("active"); }));
        ASSERT_TRUE(eventually([&] { return session->bulkConnections().size() == bulkLinks; }));
    }

    /// Sends the copy until it has gone through, as the source's proxy does.
    Result<void> sendUntilDone(PVNCopyAction& action, int* sends = nullptr) {
        Result<void> sent;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            if (sends)
                *sends = attempt;
            if (!eventually([&] { return session->isActive(); }))
                break;
            sent = action.sendActionWithSession(*session);
            if (sent)
                return sent;
            std::this_thread::sleep_for(500ms);
        }
        return sent;
    }

    ScratchRoot root;
    std::shared_ptr<PVHaulwayServer> server = PVHaulwayServer::create("NetMig-9", "/Source/");
    std::shared_ptr<PVNNetworkSession> session = PVNNetworkSession::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Observation observation;
};

TEST_F(Ranges, aLargeFileTravelsOverSeveralLinksAtOnceAndArrivesWholeWithItsHoles) {
    const std::string first = noise(24 * MiB, 1);
    const std::string second = noise(20 * MiB + 12345, 2);
    putSparseFile("/Source/tree/big", 96 * MiB, {{0, first}, {64 * MiB, second}});
    connect();

    WatchedCopy copy("/tree", "/Dest/tree", session);
    ASSERT_OK(copy.sendActionWithSession(*session));
    EXPECT_THAT(copy.failedPaths(), testing::IsEmpty());
    EXPECT_GE(copy.linksAtOnce, 2u);

    const std::string arrived = contentsOf("/Dest/tree/big");
    ASSERT_EQ(arrived.size(), 96 * MiB);
    EXPECT_TRUE(arrived.substr(0, first.size()) == first);
    EXPECT_TRUE(arrived.substr(64 * MiB, second.size()) == second);
    EXPECT_EQ(arrived.find_first_not_of('\0', first.size()), 64 * MiB);
    // The holes stay holes.
    const auto place = must(files::locate("/Dest/tree/big", files::Intent::Read));
    const auto file = must(files::openAt(place.folder.get(), place.name));
    EXPECT_EQ(::lseek(file.get(), static_cast<off_t>(first.size()), SEEK_DATA),
              static_cast<off_t>(64 * MiB));
    // An item after the file is reported once the file is, and each item once.
    const auto& finished = copy.finished;
    EXPECT_THAT(finished,
                testing::UnorderedElementsAre("", "a small one", "big", "sub", "sub/after"));
    const auto at = [&](std::string_view path) {
        return std::find(finished.begin(), finished.end(), path) - finished.begin();
    };
    EXPECT_LT(at("big"), at("sub/after"));
}

TEST_F(Ranges, aLinkLostWhileAFilesRangesAreSpreadOverLinksLosesNothing) {
    const std::string data = noise(64 * MiB, 3);
    putSparseFile("/Source/tree/big", 64 * MiB, {{0, data}});
    // Files whose data follows on the copy's own stream, which therefore is still busy when the
    // link goes.
    std::vector<std::string> expected = {"", "a small one", "big", "sub", "sub/after"};
    for (int index = 0; index < 200; ++index) {
        putFile(Path(fmt::format("/Source/tree/sub/{:03}", index)), std::string(100 << 10, 'm'));
        expected.push_back(fmt::format("sub/{:03}", index));
    }
    std::sort(expected.begin(), expected.end());
    connect();
    struct Case {
        std::string_view cut;
        bool isSentAgain;
    };
    // A bulk link goes, and its ranges are asked again on the others; or the copy's own link
    // goes, and the copy is sent again once the session has reconnected.
    for (const Case& test : {Case{"bulk", false}, Case{"active", true}}) {
        SCOPED_TRACE(test.cut);
        must(files::removeIfPresent("/Dest/tree"));
        WatchedCopy copy("/tree", "/Dest/tree", session);
        copy.delay = std::chrono::milliseconds(2);
        copy.halfway = 8 * MiB;
        std::thread cutter;
        copy.onHalfway = [&] {
            cutter = std::thread([&, cut = test.cut] {
                if (cut == "bulk")
                    session->bulkConnections().front()->multiplexer()->stop();
                else
                    session->closeActiveConnection();
            });
        };
        int sends = 0;
        EXPECT_OK(sendUntilDone(copy, &sends));
        ASSERT_TRUE(cutter.joinable()) << "the link was not cut";
        cutter.join();
        EXPECT_EQ(sends > 1, test.isSentAgain) << sends;
        EXPECT_THAT(copy.failedPaths(), testing::IsEmpty());
        EXPECT_TRUE(contentsOf("/Dest/tree/big") == data);
        EXPECT_EQ(contentsOf("/Dest/tree/sub/199"), std::string(100 << 10, 'm'));
        std::vector<std::string> finished = copy.finished;
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(finished, expected);
        // The session makes up for the bulk link that went.
        EXPECT_TRUE(eventually(
            [&] { return session->bulkConnections().size() == PVNNetworkSession::bulkLinkCount; }));
    }
    EXPECT_EQ(delegate->events(), "code active interrupted(true,false) active ");
}

TEST_F(Ranges, aCopyThatIsStoppedStopsTheRangesUnderWayAndLeavesNoPartOfTheirFile) {
    putSparseFile("/Source/tree/big", 64 * MiB, {{0, noise(64 * MiB, 6)}});
    connect();

    WatchedCopy copy("/tree", "/Dest/tree", session);
    // The file would take many seconds to come whole; the copy's own stream has long ended.
    copy.delay = 100ms;
    copy.halfway = 4 * MiB;
    std::atomic<bool> isStopped = false;
    std::chrono::steady_clock::time_point stoppedAt;
    copy.onHalfway = [&] {
        stoppedAt = std::chrono::steady_clock::now();
        isStopped = true;
    };
    copy.setShouldContinueBlock([&] { return !isStopped; });
    const auto sent = copy.sendActionWithSession(*session);
    EXPECT_TRUE(!sent && sent.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Stopped))
        << (sent ? std::string("sent") : sent.error().description());
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 3s);
    EXPECT_FALSE(files::isPresent("/Dest/tree/big"));
}

TEST_F(Ranges, aTreeBehindALargeFileWhoseRangesAreHeldWaitsInABoundedListAndArrivesWhole) {
    putSparseFile("/Source/tree/big", 20 * MiB, {{0, noise(20 * MiB, 7)}});
    // Enough small files behind it to fill the list of waiting reports several times over, and
    // more of them than the copy's stream holds on its way: the source waits as the receiver does.
    constexpr std::size_t smallFiles = 3 * PVNCopyAction::reportsWaitingAtMost;
    const auto contents = [](std::size_t index) { return fmt::format("{:1000}", index); };
    std::vector<std::string> expected = {"", "a small one", "big", "many", "sub", "sub/after"};
    for (std::size_t index = 0; index < smallFiles; ++index) {
        putFile(Path(fmt::format("/Source/tree/many/{:05}", index)), contents(index));
        expected.push_back(fmt::format("many/{:05}", index));
    }
    std::sort(expected.begin(), expected.end());
    connect();
    // What waits: the list, and the small files that were under way as the receiver stopped.
    constexpr std::size_t bound = PVNCopyAction::reportsWaitingAtMost +
                                  PVNEntryWriter::smallFilesQueued +
                                  PVNEntryWriter::smallFileThreads;

    // The copy's own link may go while the ranges are held: the send again brings what the
    // first did not report.
    for (const bool isCut : {false, true}) {
        SCOPED_TRACE(isCut ? "cut" : "held");
        must(files::removeIfPresent("/Dest/tree"));
        WatchedCopy copy("/tree", "/Dest/tree", session);
        // The ranges' threads ask whether to go on with each piece of data; they wait here.
        std::latch release(1);
        std::atomic<std::thread::id> receiver;
        copy.setShouldContinueBlock([&] {
            if (std::this_thread::get_id() != receiver.load())
                release.wait();
            return true;
        });
        int sends = 0;
        Result<void> sent;
        std::thread sender([&] {
            receiver = std::this_thread::get_id();
            sent = sendUntilDone(copy, &sends);
        });
        ASSERT_TRUE(eventually([&] {
            return copy.reportsWaiting() >= PVNCopyAction::reportsWaitingAtMost;
        })) << copy.reportsWaiting();
        if (isCut)
            session->closeActiveConnection();
        std::size_t mostWaiting = 0;
        for (int look = 0; look < 10; ++look) {
            mostWaiting = std::max(mostWaiting, copy.reportsWaiting());
            std::this_thread::sleep_for(30ms);
        }
        const std::size_t written = must(files::list("/Dest/tree/many")).size();
        release.count_down();
        sender.join();

        EXPECT_LE(mostWaiting, bound);
        EXPECT_LE(written, bound) << "the receiver went on taking entries";
        EXPECT_OK(sent);
        EXPECT_EQ(sends > 1, isCut) << sends;
        EXPECT_THAT(copy.failedPaths(), testing::IsEmpty());
        EXPECT_EQ(contentsOf(Path(fmt::format("/Dest/tree/many/{:05}", smallFiles - 1))),
                  contents(smallFiles - 1));
        EXPECT_EQ(contentsOf("/Dest/tree/big").size(), 20 * MiB);
        // Each once, and none before the file that comes before it in the walk.
        std::vector<std::string> finished = copy.finished;
        const auto big = std::find(finished.begin(), finished.end(), "big");
        EXPECT_TRUE(std::none_of(finished.begin(), big,
                                 [](const std::string& path) { return path.starts_with("many"); }));
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(finished, expected);
        EXPECT_EQ(copy.reportsWaiting(), 0u);
    }
}

TEST_F(Ranges, aSourceThatOffersNoRangesSendsTheDataOnTheCopysStream) {
    const std::string data = noise(32 * MiB, 4);
    putSparseFile("/Source/tree/big", 32 * MiB, {{0, data}});
    connect(PVNetworkProtocolQARFeatureVersion);
    const int streamsBefore = delegate->streamsClosing;

    WatchedCopy copy("/tree", "/Dest/tree", session);
    ASSERT_OK(copy.sendActionWithSession(*session));
    EXPECT_TRUE(contentsOf("/Dest/tree/big") == data);
    EXPECT_EQ(delegate->streamsClosing - streamsBefore, 1);
    EXPECT_EQ(copy.linksAtOnce, 1u);
}

TEST_F(Ranges, withoutBulkLinksTheRangesGoOverTheCopysOwnLink) {
    const std::string data = noise(40 * MiB, 5);
    putSparseFile("/Source/tree/big", 40 * MiB, {{0, data}});
    // A session with a PC makes none.
    session->setRemoteSystemType(PVNRemoteSystemType::PC);
    connect(PVNetworkProtocolCurrentVersion, 0);
    const int streamsBefore = delegate->streamsClosing;

    WatchedCopy copy("/tree", "/Dest/tree", session);
    ASSERT_OK(copy.sendActionWithSession(*session));
    EXPECT_TRUE(contentsOf("/Dest/tree/big") == data);
    // The copy's stream, and one for each range.
    EXPECT_EQ(delegate->streamsClosing - streamsBefore, 1 + 3);
    EXPECT_TRUE(session->bulkConnections().empty());
}

TEST_F(Ranges, aRangeThatLeavesItsItemOrPassesThroughALinkIsRefused) {
    putFile("/Source/secret", "secret");
    putFile("/Source/tree/sub/file", "file");
    must(files::createLink("/Source/tree/to sub", "sub"));
    must(files::createLink("/Source/tree/to file", "sub/file"));
    must(files::createLink("/Source/tree/to secret", "/secret"));
    ASSERT_EQ(::mkfifo((root.hostPath() / "Source/tree/pipe").bytes.c_str(), 0644), 0);
    connect();

    const auto fetch = [&](const Path& item, const std::string& path) {
        std::string received;
        PVNFileRangeAction range(item, path, 0, 4,
                                 [&](std::uint64_t, std::string_view bytes) -> Result<void> {
                                     received += bytes;
                                     return {};
                                 });
        auto sent = range.sendActionWithSession(*session);
        return sent ? received : std::string("refused");
    };
    EXPECT_EQ(fetch("/tree", "sub/file"), "file");
    EXPECT_EQ(fetch("/tree/sub/file", ""), "file");
    // A path of the source stays inside its root, as every other action's does.
    EXPECT_EQ(fetch("/../../tree", "sub/file"), "file");
    for (const std::string path : {"../secret", "sub/../../secret", "/secret", "sub//file",
                                   "to sub/file", "to file", "to secret", "pipe", "sub", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fetch("/tree", path), "refused");
    }
    EXPECT_EQ(fetch("/tree/to file", ""), "refused");
}

TEST_F(Ranges, aRangeOfAFileThatCannotBeReadIsRefusedInsteadOfSentAsZeros) {
    // The memory of this process reads as a regular file whose first page fails with EIO, as a
    // bad block of an old disk does.
    putFile("/Source/tree/unreadable", "");
    const auto unreadable = root.hostPath() / "Source/tree/unreadable";
    ASSERT_EQ(::mount("/proc/self/mem", unreadable.bytes.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const std::shared_ptr<void> unmount(
        nullptr, [&](void*) { ::umount2(unreadable.bytes.c_str(), MNT_DETACH); });
    connect();

    PVNFileRangeAction range("/tree", "unreadable", 0, 4,
                             [](std::uint64_t, std::string_view) -> Result<void> { return {}; });
    const auto sent = range.sendActionWithSession(*session);
    EXPECT_TRUE(!sent && sent.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Refused))
        << range.received() << " bytes came";
}

} // namespace
} // namespace portavo::test
