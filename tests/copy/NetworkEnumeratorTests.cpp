/*
 * Checks two enumerators that walk a directory tree on a source computer and hand out one path per
 * call until they return nullopt. The first is fed by a stream of event dictionaries, scripted by
 * hand over a stream pair or produced by a real action handler working on a scratch root. The
 * second is driven through a loopback proxy whose sends can be counted, and is given a file
 * manager when bundle lists may have to be fetched. In both, a folder comes out before its
 * contents and again after them, so callers ask for the pre-order or post-order kind before they
 * act on a path.
 */
#include "copy/network/PVLegacyNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkDirectoryEnumerator.h"
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNPathingAction.h"
#include "platform/base/Exception.h"
#include "support/LoopbackStreams.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <sys/mount.h>

#include <thread>

namespace portavo::test {
namespace {

using Type = PVNDirectoryEntryType;

// Takes the extra entries by value and then sets the path and the type over them, so a clash in
// the extras cannot change either one.
Dictionary event(std::string path, Type type, Dictionary more = {}) {
    more.insert_or_assign(PVNDE_PathKey, std::move(path));
    more.insert_or_assign(PVNDE_EntryTypeKey, std::to_underlying(type));
    return more;
}

/// A source that answers a walk with the events it is given, or fails it.
class ScriptedSource final : public PVNRemoteProxy {
public:
    // With fails set, the events are not looked at, because each send returns the error before a
    // stream is opened.
    explicit ScriptedSource(std::vector<Dictionary> events, bool fails = false)
        : m_events(std::move(events)), m_fails(fails) {}

    // Plays both ends of one exchange. A thread acts as the source: it takes the request off the
    // stream first, then sends each event in an Events message of its own, and closes with an
    // Answer whose return code is 0. Meanwhile the action runs over the client end on the calling
    // thread. The thread reads m_events through this, so it has to be joined before the method
    // returns.
    Result<void> sendAction(PVNAction& action) override {
        if (m_fails)
            return fail(PlatformError::Failed, "The source is gone");
        auto [client, server] = makeStreamPair(static_cast<std::uint32_t>(action.actionID()));
        std::thread source([this, server = std::move(server)] {
            (void)PVNActionMessage::receive(*server);
            // One event to a message makes the enumerator join up its walk from several messages,
            // in the order of the vector.
            for (const Dictionary& event : m_events)
                (void)PVNActionMessage::sendValue(*server, PVNActionMessage::Tag::Events,
                                                  Array{event});
            (void)PVNActionMessage::sendValue(*server, PVNActionMessage::Tag::Answer,
                                              Dictionary{{"ReturnCode", 0}});
        });
        Result<void> outcome = action.sendOverStream(*client);
        source.join();
        return outcome;
    }

private:
    const std::vector<Dictionary> m_events;
    const bool m_fails;
};

// The walk starts at "/Users/", but the scripted paths are handed out just as the events give
// them, so the tests use short paths such as "/one" without that prefix.
PVNetworkDirectoryEnumerator walkOf(std::vector<Dictionary> events, bool fails = false) {
    return PVNetworkDirectoryEnumerator(std::make_shared<ScriptedSource>(std::move(events), fails),
                                        "/Users/", {});
}

// Of five events two come out as paths. The error is passed over but logged with its path, the
// ignored entry is dropped, and the End event becomes nullopt.
TEST(NetworkDirectoryEnumerator, PassesOverErrorsAndHandsOutTheRest) {
    auto walk = walkOf({event("/one", Type::File), event("/bad", Type::Error),
                        event("/left out", Type::Ignored), event("/two", Type::File),
                        event("", Type::End)});
    LogCapture log;
    EXPECT_EQ(walk.nextObject(), Path("/one"));
    EXPECT_EQ(walk.nextObject(), Path("/two"));
    // After the last path hasNext() is still true, as the end has not been read yet. It takes the
    // nextObject() that returns nullopt to turn it false, so a loop must test the returned path
    // and not rely on hasNext() alone.
    EXPECT_TRUE(walk.hasNext());
    EXPECT_EQ(walk.nextObject(), std::nullopt);
    EXPECT_FALSE(walk.hasNext());
    // Asking again after the end is allowed and gives nullopt once more.
    EXPECT_EQ(walk.nextObject(), std::nullopt);
    EXPECT_TRUE(log.contains("Enumerator ERROR: Received Error response from source for /bad"));
    // The summary is polled for, since it need not be in the log by the time nextObject() has
    // reported the end.
    EXPECT_TRUE(eventually([&] { return log.contains("Enumeration Summary:"); }));
}

// The skip starts from the folder just handed out and includes it: 100 + 10 + 20 bytes make 130,
// and the folder and its two files, which carry no file count of their own, count as one each and
// make 3. The post-order entry carries zeros for both, so it could not alter the totals.
TEST(NetworkDirectoryEnumerator, ASkipAddsUpTheTreeAndStopsAtItsPostOrderEntry) {
    auto walk = walkOf({event("/dir", Type::PreorderDirectory, {{PVNDE_TotalBytesKey, 100}}),
                        event("/dir/a", Type::File, {{PVNDE_TotalBytesKey, 10}}),
                        event("/dir/b", Type::File, {{PVNDE_TotalBytesKey, 20}}),
                        event("/dir", Type::PostorderDirectory,
                              {{PVNDE_TotalBytesKey, 0}, {PVNDE_TotalFilesKey, 0}}),
                        event("/after", Type::File), event("", Type::End)});
    ASSERT_EQ(walk.nextObject(), Path("/dir"));
    EXPECT_EQ(walk.skipDescendantsReturningSizeAndCount(), (PVSizeAndCount{130, 3}));
    // The post-order entry survives the skip and is the next path, which lets a caller that pairs
    // the two visits of a folder keep its balance.
    EXPECT_EQ(walk.nextObject(), Path("/dir"));
    EXPECT_TRUE(walk.isPostorderDirectory());
    EXPECT_EQ(walk.nextObject(), Path("/after"));
}

// Kinds are read from the type and the extra keys of the current event, so each question concerns
// the path that nextObject() returned last. A platform binary value of 1 counts as a platform
// binary, while 3 or no value does not.
TEST(NetworkDirectoryEnumerator, TellsKindsFromTheEvents) {
    auto walk =
        walkOf({event("/App.app", Type::PreorderBundle, {{PVNDE_PlatformBinaryKey, 3}}),
                event("/Sys.app", Type::PreorderBundle, {{PVNDE_PlatformBinaryKey, 1}}),
                event("/Plain", Type::PreorderDirectory,
                      {{PVNDE_AttributesKey, Dictionary{{PVNDE_IsVolumeKey, true}}}}),
                event("/linked", Type::HardLink, {{PVNDE_TotalBytesKey, 5}}),
                event("/cloned", Type::Clone, {{PVNDE_TotalBytesKey, 5}}), event("", Type::End)});
    walk.nextObject();
    EXPECT_TRUE(walk.isCurrentPathABundle());
    EXPECT_FALSE(walk.isCurrentPathAPlatformBinary());
    walk.nextObject();
    EXPECT_TRUE(walk.isCurrentPathAPlatformBinary());
    walk.nextObject();
    EXPECT_FALSE(walk.isCurrentPathAPlatformBinary());
    // The volume flag in the attributes is enough to stop a pre-order directory from being a
    // regular one, and it does not make it a bundle either.
    EXPECT_FALSE(walk.isCurrentPathARegularDirectory());
    EXPECT_FALSE(walk.isCurrentPathABundle());
    // Hard links and clones pass for regular files but have size 0 although their events say 5
    // bytes, so data shared with another file is not added again.
    for (int index = 0; index < 2; ++index) {
        walk.nextObject();
        EXPECT_TRUE(walk.isCurrentPathARegularFile());
        EXPECT_EQ(walk.filesystemSizeOfCurrentPath(), 0U);
    }
}

// A broken walk has to throw. If it returned nullopt, a loop over nextObject() would take a partly
// listed tree for a complete one.
TEST(NetworkDirectoryEnumerator, AWalkWhoseActionFailsForGoodFailsAndDoesNotJustEnd) {
    auto walk = walkOf({}, true);
    EXPECT_THROW(walk.nextObject(), Exception);
}

// Here the events come from the real handler. Paths are relative to "/Users/", the start itself is
// not handed out, and each folder appears twice around its contents.
TEST(NetworkDirectoryEnumerator, WalksARealTreeOfTheSource) {
    ScratchRoot root;
    putFile("/Users/anna/notes", "n");
    putFile("/Users/anna/Library/prefs", "p");
    auto handler = std::make_shared<PVNSourceActionHandler>("/", 4, nullptr);
    PVNetworkDirectoryEnumerator walk(LoopbackProxy::create(handler, 4), "/Users/", {});
    std::vector<std::string> paths;
    while (auto path = walk.nextObject())
        paths.push_back(path->string());
    EXPECT_THAT(paths, testing::ElementsAre("/anna", "/anna/Library", "/anna/Library/prefs",
                                            "/anna/Library", "/anna/notes", "/anna"));
}

// Lays out two folders with one file each and two loose files, created in another order than the
// tests expect them back. The handler and the proxy are both set up with 1, where the tests of the
// newer walk use 4.
class LegacyEnumerator : public testing::Test {
protected:
    LegacyEnumerator() {
        putFile("/Source/zfile", "z");
        putFile("/Source/Beta/inner", "i");
        putFile("/Source/Alpha/inner", "i");
        putFile("/Source/afile", "a");
    }

    // Walks to the end and returns the paths in order. With no folder to skip, the comparison is
    // false for each path, because an empty optional equals no string.
    std::vector<std::string> walkAll(PVLegacyNetworkDirectoryEnumerator& walk,
                                     const std::optional<std::string>& skipping = {}) {
        std::vector<std::string> paths;
        while (auto path = walk.nextObject()) {
            paths.push_back(path->string());
            // A folder's path comes up twice, so the kind is checked as well: the skip belongs to
            // the first visit, when the contents are still ahead.
            if (path->string() == skipping && walk.isPreorderDirectory())
                walk.skipDescendants();
        }
        return paths;
    }

    // The members are initialised in this order before the constructor's body runs, so the scratch
    // root stands before files are put into it, and the handler exists before the proxy that takes
    // it.
    ScratchRoot m_root;
    std::shared_ptr<PVNSourceActionHandler> m_handler =
        std::make_shared<PVNSourceActionHandler>("/", 1, nullptr);
    std::shared_ptr<LoopbackProxy> m_proxy = LoopbackProxy::create(m_handler, 1);
};

// Unlike the newer walk, this one hands out its start, as the empty path, both first and last.
// Within a folder the subfolders are finished before the files are listed.
TEST_F(LegacyEnumerator, ReturnsTheStartFirstAndLastAndFoldersBeforeFiles) {
    PVLegacyNetworkDirectoryEnumerator walk(m_proxy, nullptr, "/Source");
    EXPECT_FALSE(walk.supportsFastEnumeration());
    EXPECT_THAT(walkAll(walk),
                testing::ElementsAre("", "/Alpha", "/Alpha/inner", "/Alpha", "/Beta", "/Beta/inner",
                                     "/Beta", "/afile", "/zfile", ""));
}

// Both visits of the skipped folder remain, and just "/Alpha/inner" is missing.
TEST_F(LegacyEnumerator, ASkippedFolderIsNotListed) {
    PVLegacyNetworkDirectoryEnumerator walk(m_proxy, nullptr, "/Source");
    const auto paths = walkAll(walk, "/Alpha");
    EXPECT_THAT(paths, testing::ElementsAre("", "/Alpha", "/Alpha", "/Beta", "/Beta/inner", "/Beta",
                                            "/afile", "/zfile", ""));
}

// A second file system is mounted inside the tree, so running this needs the right to mount.
// Neither the mount point nor what lies on it may be returned.
TEST_F(LegacyEnumerator, StaysOnTheDeviceOfItsStart) {
    must(files::createFolders("/Source/Mounted"));
    const HostPath place = must(files::hostPath("/Source/Mounted"));
    ASSERT_EQ(mount("none", place.bytes.c_str(), "tmpfs", 0, nullptr), 0);
    // Written after the mount, so the file lies on the other device and not in the folder
    // underneath.
    putFile("/Source/Mounted/elsewhere", "e");
    PVLegacyNetworkDirectoryEnumerator walk(m_proxy, nullptr, "/Source");
    const auto paths = walkAll(walk);
    // Unmounted before the expectations, and detached so that a handle still open cannot keep the
    // mount in place.
    umount2(place.bytes.c_str(), MNT_DETACH);
    EXPECT_THAT(paths, testing::Not(testing::Contains(testing::HasSubstr("Mounted"))));
    // Shows that the walk did run, since an empty list would also meet the check before it.
    EXPECT_THAT(paths, testing::Contains("/Beta/inner"));
}

// The first call gives the start and the second "/Alpha". Its one file holds one byte, hence the
// size of 1, and getting it costs a single send however the tree below is shaped.
TEST_F(LegacyEnumerator, SizesASkippedTreeWithOneRequest) {
    PVLegacyNetworkDirectoryEnumerator walk(m_proxy, nullptr, "/Source");
    walk.nextObject();
    walk.nextObject();
    ASSERT_TRUE(walk.isPreorderDirectory());
    const int sends = m_proxy->sends();
    EXPECT_EQ(walk.skipDescendantsReturningSizeAndCount().size, 1U);
    EXPECT_EQ(m_proxy->sends(), sends + 1);
    EXPECT_EQ(walk.nextObject(), Path("/Alpha"));
    EXPECT_TRUE(walk.isPostorderDirectory());
}

/// The source's files where they lie, counting what is fetched.
class CountingFiles final : public PVSystem_FileManagerProtocol {
public:
    bool activate() override { return true; }
    void cleanup() override {}
    bool isFileSystemReady() const override { return true; }
    // The path comes back unchanged, because in these tests the source's files lie in the same
    // scratch root. Lookups that merely ask where a file is are not counted; those that would
    // bring it over are.
    PVRemoteFile pathToRemoteFile(const Path& path, Lookup lookup) override {
        if (lookup == Lookup::MakeAvailable)
            fetched.push_back(path.string());
        return {path, files::exists(path)};
    }
    Result<std::map<Path, PVResourceValues>>
    resourceValuesForKeys(const PVResourceKeys&, const std::vector<Path>&) override {
        return {};
    }
    std::map<Path, packages::BundleInfo>
    bundleInformationAtPaths(const std::vector<Path>&) override {
        return {};
    }
    std::optional<Path> slash() const override { return Path("/"); }
    std::optional<Path> userContentRoot() const override { return Path("/"); }
    std::optional<Path> userHomeRoot() const override { return Path("/"); }
    std::optional<std::string> productVersion() override { return std::nullopt; }
    std::optional<std::string> buildVersion() override { return std::nullopt; }
    std::string_view className() const override { return "CountingFiles"; }

    // Paths in the order in which they were asked for, including those where no file exists.
    std::vector<std::string> fetched;
};

// Told.app keeps its list in Contents, and what the source reports about it is enough, so nothing
// is fetched. Quiet.app keeps its list in "Support Files", so the enumerator has to look for it by
// itself. The receipt file in Contents is what marks Quiet.app as coming from the Wareshelf.
TEST_F(LegacyEnumerator, FetchesABundlesOwnListOnlyWhenTheSourceToldTooLittle) {
    constexpr std::string_view list =
        "<plist><dict><key>KFBundleIdentifier</key><string>com.example.{}</string>"
        "<key>KFBundleVersion</key><string>7</string></dict></plist>";
    putFile("/Source/Applications/Told.app/Contents/Info.plist", fmt::format(list, "told"));
    putFile("/Source/Applications/Quiet.app/Support Files/Info.plist", fmt::format(list, "quiet"));
    putFile("/Source/Applications/Quiet.app/Contents/_DRWReceipt", "");
    const auto files = std::make_shared<CountingFiles>();
    PVLegacyNetworkDirectoryEnumerator walk(m_proxy, files, "/Source/Applications");

    std::map<std::string, packages::BundleInfo> bundles;
    while (auto path = walk.nextObject()) {
        // Bundles are asked about on the first visit and then skipped, so their insides are not
        // walked and the post-order visit does not ask again.
        if (walk.isPreorderDirectory() && walk.isCurrentPathABundle()) {
            bundles[path->string()] = walk.bundleInfoAtCurrentPath().value();
            walk.skipDescendants();
        }
    }
    EXPECT_EQ(bundles["/Told.app"].identifier, "com.example.told");
    EXPECT_EQ(bundles["/Quiet.app"].identifier, "com.example.quiet");
    EXPECT_TRUE(bundles["/Quiet.app"].isFromWareshelf);
    EXPECT_FALSE(bundles["/Told.app"].isFromWareshelf);
    // Three places are tried in this order, and the search ends at the third, where the list is
    // found.
    EXPECT_THAT(files->fetched,
                testing::ElementsAre("/Source/Applications/Quiet.app/Contents/Info.plist",
                                     "/Source/Applications/Quiet.app/Resources/Info.plist",
                                     "/Source/Applications/Quiet.app/Support Files/Info.plist"));
}

} // namespace
} // namespace portavo::test
