#include "copy/network/PVLegacyNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkDirectoryEnumerator.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/PVHaulwayServer.h"
#include "networking/SessionTesting.h"
#include "networking/actions/PVNFileRangeAction.h"
#include "networking/actions/PVNLadoAction.h"
#include "networking/actions/PVNPathInfoAction.h"
#include "networking/actions/PVNQarAction.h"
#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Digest.h"
#include "platform/base/values/PropertyList.h"
#include "platform/packages/Bundle.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// The actions over a real session: a server of this computer on loopback and a session paired
// with it, as two computers have them.

namespace portavo::test {
namespace {

struct Reports final : PVQarActionDelegate, PVNLadoCallbacksDelegate {
    void qarFileFinished(PVNQarAction&, const Path& path, const files::Status&,
                         std::uint64_t) override {
        paths.push_back(path.string());
        if (paths.size() == cutAfter && onCut)
            onCut();
    }
    void translateUIDAndGID(std::uint32_t&, std::uint32_t&) override {}
    void ladoCopierCopyFileUpdate(PVNLadoAction&, const std::string&, std::int64_t) override {}
    void ladoCopierCopyFileFinished(PVNLadoAction&, const std::string& path, files::Type,
                                    std::int64_t, int) override {
        paths.push_back(path);
    }
    void ladoCopierEncounteredFatalError(PVNLadoAction&, const std::string&) override {}
    void ladoCopierEncounteredFatalFileError(PVNLadoAction&, const std::string&, int) override {}
    int ladoCopierEncounteredFileError(PVNLadoAction&, const std::string&, int) override {
        return 1;
    }
    std::vector<std::string> paths;
    std::size_t cutAfter = 0;
    std::function<void()> onCut;
};

class SourceOverASession : public testing::Test {
protected:
    SourceOverASession() {
        must(files::createFolders("/Source/System/Library/Basework/"));
        must(plist::write("/Source/System/Library/Basework/SystemVersion.plist",
                          Value(Dictionary{{"ProductVersion", Value("14.2")}})));
        for (int index = 0; index < 200; ++index)
            putFile(Path(fmt::format("/Source/Users/anna/Documents/{:03}", index)),
                    std::string(index * 1000, 'd'));
        putFile("/Source/Users/anna/Movies/large", std::string(8 << 20, 'm'));
        must(files::createFolders("/Dest"));
    }

    void serveAndConnect(std::uint64_t version) {
        serveAndConnectOverLoopback(*server, *session, delegate, version, observation);
        ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
        ASSERT_TRUE(delegate->saw("active"));
        ASSERT_EQ(session->protocolVersion(), version);
    }

    /// Every path that a walk of the source's folder gives, relative to that folder.
    std::vector<std::string> walkedPaths(const Path& folder) {
        PVNetworkDirectoryEnumerator walk(proxy, folder, {});
        std::vector<std::string> walked;
        while (auto path = walk.nextObject())
            walked.push_back(path->string());
        return walked;
    }

    ScratchRoot root;
    std::shared_ptr<PVHaulwayServer> server = PVHaulwayServer::create("NetMig-9", "/Source/");
    std::shared_ptr<PVNNetworkSession> session = PVNNetworkSession::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<PVNetworkSourceProxy> proxy = PVNetworkSourceProxy::create(session);
    Observation observation;
    Reports reports;
};

TEST_F(SourceOverASession, AHomeIsCopiedAndWalkedThroughTheSession) {
    serveAndConnect(4);
    PVNQarAction copy("/Users/anna", "/Dest/anna", std::nullopt, {}, {});
    copy.setCallbackDelegate(&reports);
    ASSERT_OK(proxy->sendAction(copy));
    EXPECT_EQ(contentsOf("/Dest/anna/Movies/large"), std::string(8 << 20, 'm'));
    EXPECT_EQ(contentsOf("/Dest/anna/Documents/199"), std::string(199000, 'd'));
    EXPECT_EQ(reports.paths.size(), 200U + 1 + 3);

    PVNetworkDirectoryEnumerator walk(proxy, "/Users/anna/", {});
    std::size_t entries = 0;
    while (walk.nextObject())
        ++entries;
    EXPECT_EQ(entries, 200U + 1 + 2 * 2);
}

TEST_F(SourceOverASession, ACopyWhoseLinkIsCutFinishesWholeOnceTheSessionIsBack) {
    for (int index = 0; index < 40; ++index)
        putFile(Path(fmt::format("/Source/Users/anna/Pictures/{:02}", index)),
                std::string(1 << 20, 'p'));
    serveAndConnect(4);
    reports.cutAfter = 50;
    reports.onCut = [this] { std::thread([this] { session->closeActiveConnection(); }).detach(); };
    PVNQarAction copy("/Users/anna", "/Dest/anna", std::nullopt, {}, {});
    copy.setCallbackDelegate(&reports);
    ASSERT_OK(proxy->sendAction(copy));

    EXPECT_TRUE(delegate->saw("interrupted"));
    EXPECT_EQ(contentsOf("/Dest/anna/Pictures/39"), std::string(1 << 20, 'p'));
    EXPECT_EQ(contentsOf("/Dest/anna/Movies/large"), std::string(8 << 20, 'm'));
    const std::set<std::string> unique(reports.paths.begin(), reports.paths.end());
    EXPECT_EQ(unique.size(), reports.paths.size()) << "an item was reported twice";
    EXPECT_EQ(unique.size(), 200U + 40 + 1 + 4);
}

TEST_F(SourceOverASession, TheOlderCopyAndTheLegacyWalkRunAgainstAServerOfAnOldVersion) {
    serveAndConnect(1);
    PVNQarAction refused("/Users/anna", "/Dest/anna", std::nullopt, {}, {});
    EXPECT_FALSE(proxy->sendAction(refused));
    EXPECT_FALSE(files::isPresent("/Dest/anna"));

    PVNLadoAction copy("/Users/anna", "/Dest/anna", std::nullopt, {}, {});
    copy.setLadoCallbacksDelegate(&reports);
    ASSERT_OK(proxy->sendAction(copy));
    EXPECT_EQ(contentsOf("/Dest/anna/Movies/large"), std::string(8 << 20, 'm'));
    EXPECT_THAT(reports.paths, testing::Contains("./Documents/000"));

    PVLegacyNetworkDirectoryEnumerator walk(proxy, nullptr, "/Users/anna");
    std::vector<std::string> paths;
    while (auto path = walk.nextObject())
        paths.push_back(path->string());
    ASSERT_EQ(paths.size(), 2U + 200 + 1 + 2 * 2);
    EXPECT_EQ(paths.front(), "");
    EXPECT_EQ(paths[1], "/Documents");
    EXPECT_EQ(paths.back(), "");
}

// What the served computer keeps for itself (its network key, the peers it trusts, and the rest of
// the platform's state) stays there, however a paired peer asks: by walk, copy, query or range,
// through a link of the system's or of a user's, or by spelling. What lies beside it is served.
TEST_F(SourceOverASession, ThePlatformsStateIsWithheldFromThePeer) {
    const std::string key(200 * 1024, 'k');
    putFile("/Source/private/var/db/platform/keychain/identity.der", key);
    putFile("/Source/private/var/db/platform/keychain/trusted-peers.plist", "<plist/>");
    putFile("/Source/private/var/db/platform/Authorizations/one", "right");
    putFile("/Source/private/var/db/keep", "kept");
    ASSERT_OK(files::createLink("/Source/var", "private/var"));
    ASSERT_OK(files::createLink("/Source/Users/anna/platform", "/private/var/db/platform"));
    serveAndConnect(4);

    // Each spelling names the folder or a folder in it, and the key below that, so that only the
    // withholding stands between the peer and the key.
    const std::vector<std::pair<Path, std::string>> spellings{
        {"/private/var/db/platform", "keychain/identity.der"},
        {"/var/db/platform/keychain/", "identity.der"},
        {"/Users/anna/platform/keychain/identity.der", ""},
        {"/private/var/db/./keep/../platform", "keychain/identity.der"},
        {"/System/Volumes/Data/private/var/db/platform/keychain", "identity.der"}};
    const auto isWithheld = [](const auto& outcome) {
        return !outcome && outcome.error().description().find(PVNSourceRoot::withheldRefusal) !=
                               std::string::npos;
    };
    for (const auto& [spelling, below] : spellings) {
        SCOPED_TRACE(spelling.string());
        PVNQarAction copy(spelling, "/Dest/copied", std::nullopt, {}, {});
        const auto copied = proxy->sendAction(copy);
        EXPECT_TRUE(isWithheld(copied)) << (copied ? "copied" : copied.error().description());
        EXPECT_FALSE(files::isPresent("/Dest/copied"));

        PVNetworkDirectoryEnumerator walk(proxy, spelling, {});
        EXPECT_THAT([&] { walk.nextObject(); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::HasSubstr(std::string(PVNSourceRoot::withheldRefusal))));

        const Path file = below.empty() ? spelling : spelling / Path(below);
        PVNFileRangeAction range(spelling, below, 0, 4096,
                                 [](std::uint64_t, std::string_view) { return Result<void>(); });
        const auto ranged = proxy->sendAction(range);
        EXPECT_TRUE(isWithheld(ranged)) << (ranged ? "served" : ranged.error().description());
        EXPECT_EQ(range.received(), 0U);
        PVNFileRangeAction whole(file, "", 0, 4096,
                                 [](std::uint64_t, std::string_view) { return Result<void>(); });
        const auto wholeRanged = proxy->sendAction(whole);
        EXPECT_TRUE(isWithheld(wholeRanged))
            << (wholeRanged ? "served" : wholeRanged.error().description());

        EXPECT_TRUE(proxy->itemAttributesAtPaths({spelling, file}).empty());
        EXPECT_EQ(proxy->itemCRCsAtPaths({spelling, file}), Value(Dictionary{}));
        EXPECT_EQ(proxy->childrenAtPath(spelling, {}), Value(Array{}));
        EXPECT_EQ(proxy->sizeForPaths({spelling, file}), 0U);
        PVNPathInfoAction info({spelling, file}, {});
        ASSERT_OK(proxy->sendAction(info));
        EXPECT_EQ(info.result(), Value(Dictionary{}));
    }
    // The range of a file that the copy of a folder above would have named.
    PVNFileRangeAction range("/private/var/db", "platform/keychain/identity.der", 0, 4096,
                             [](std::uint64_t, std::string_view) { return Result<void>(); });
    EXPECT_FALSE(proxy->sendAction(range));

    // The folder around it is served, without it.
    PVNQarAction copy("/private/var/db", "/Dest/db", std::nullopt, {}, {});
    ASSERT_OK(proxy->sendAction(copy));
    EXPECT_EQ(contentsOf("/Dest/db/keep"), "kept");
    EXPECT_FALSE(files::isPresent("/Dest/db/platform"));
    const std::vector<std::string> walked = walkedPaths("/private/var/");
    EXPECT_THAT(walked, testing::Contains("/db/keep"));
    EXPECT_THAT(walked, testing::Not(testing::Contains(testing::HasSubstr("platform"))));
    EXPECT_EQ(proxy->childrenAtPath("/private/var/db", {}), Value(Array{"/private/var/db/keep"}));
    EXPECT_EQ(proxy->itemAttributesAtPaths({"/private/var/db/keep"}).size(), 1U);
    // Nor do sizes count it.
    EXPECT_EQ(proxy->sizeForPaths({"/private/var/db/", "/var/db/"}), 8U);
    EXPECT_EQ(proxy->sizeForAbsolutePath("/private/var/db"), 4U);
}

/// Mounts a folder of the served system at another place of it, until the end of the test.
class BoundFolder {
public:
    BoundFolder(const HostPath& folder, const HostPath& at) : m_at(at) {
        if (::mount(folder.bytes.c_str(), at.bytes.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error(std::string("bind mount: ") + std::strerror(errno));
    }
    BoundFolder(const BoundFolder&) = delete;
    BoundFolder& operator=(const BoundFolder&) = delete;
    ~BoundFolder() { ::umount2(m_at.bytes.c_str(), MNT_DETACH); }

private:
    HostPath m_at;
};

TEST_F(SourceOverASession, AnotherNameOfThePlatformsStateIsWithheldAsWell) {
    const std::string key(200 * 1024, 'k');
    putFile("/Source/private/var/db/platform/keychain/identity.der", key);
    // The same folder mounted in a home, and the key with a second name there.
    must(files::createFolders("/Source/Users/anna/second"));
    const BoundFolder second(root.hostPath() / "Source/private/var/db/platform",
                             root.hostPath() / "Source/Users/anna/second");
    ASSERT_OK(files::createHardLink("/Source/Users/anna/key",
                                    "/Source/private/var/db/platform/keychain/identity.der"));
    serveAndConnect(4);

    for (const auto& [item, file] :
         std::vector<std::pair<Path, std::string>>{{"/Users/anna/second/", "keychain/identity.der"},
                                                   {"/Users/anna/second/keychain/", "identity.der"},
                                                   {"/Users/anna/key", ""}}) {
        SCOPED_TRACE(item.string());
        PVNQarAction copy(item, "/Dest/copied", std::nullopt, {}, {});
        EXPECT_FALSE(proxy->sendAction(copy));
        EXPECT_FALSE(files::isPresent("/Dest/copied"));
        PVNetworkDirectoryEnumerator walk(proxy, item, {});
        EXPECT_THROW(walk.nextObject(), std::runtime_error);
        PVNFileRangeAction range(item, file, 0, 4096,
                                 [](std::uint64_t, std::string_view) { return Result<void>(); });
        EXPECT_FALSE(proxy->sendAction(range));
        EXPECT_EQ(range.received(), 0U);
        const Path named = file.empty() ? item : item / Path(file);
        EXPECT_TRUE(proxy->itemAttributesAtPaths({item, named}).empty());
        EXPECT_EQ(proxy->itemCRCsAtPaths({item, named}), Value(Dictionary{}));
        EXPECT_EQ(proxy->sizeForPaths({item, named}), 0U);
    }
    EXPECT_EQ(proxy->childrenAtPath("/Users/anna/second", {}), Value(Array{}));

    // A copy and a walk of the home pass both by, and its size leaves them out.
    PVNQarAction copy("/Users/anna", "/Dest/anna", std::nullopt, {}, {});
    ASSERT_OK(proxy->sendAction(copy));
    EXPECT_EQ(contentsOf("/Dest/anna/Documents/001"), std::string(1000, 'd'));
    EXPECT_FALSE(files::isPresent("/Dest/anna/key"));
    EXPECT_FALSE(files::isPresent("/Dest/anna/second"));
    const std::vector<std::string> walked = walkedPaths("/Users/anna/");
    EXPECT_THAT(walked, testing::Contains("/Documents/001"));
    EXPECT_THAT(walked, testing::Not(testing::Contains(testing::HasSubstr("key"))));
    EXPECT_THAT(walked, testing::Not(testing::Contains(testing::HasSubstr("second/"))));
    const std::uint64_t documents = 199 * 200 * 1000 / 2;
    EXPECT_EQ(proxy->sizeForPaths({"/Users/anna/"}), documents + (8 << 20));
}

TEST_F(SourceOverASession, ABundlesInfoIsNotReadFromThePlatformsState) {
    must(files::createFolders("/Source/private/var/db/platform"));
    must(plist::write("/Source/private/var/db/platform/Entitlements.plist",
                      Value(Dictionary{{"KFBundleIdentifier", Value("withheld.secret")}})));
    // One bundle's Info.plist links to the withheld one, another is a second name of it, and a
    // third is its own.
    for (const char* bundle : {"Linked", "Named", "Own"})
        must(files::createFolders("/Source/Users/anna/Applications/" + std::string(bundle) +
                                  ".app/Contents"));
    ASSERT_OK(files::createLink("/Source/Users/anna/Applications/Linked.app/Contents/Info.plist",
                                "/private/var/db/platform/Entitlements.plist"));
    ASSERT_OK(files::createHardLink("/Source/Users/anna/Applications/Named.app/Contents/Info.plist",
                                    "/Source/private/var/db/platform/Entitlements.plist"));
    must(plist::write("/Source/Users/anna/Applications/Own.app/Contents/Info.plist",
                      Value(Dictionary{{"KFBundleIdentifier", Value("own")}})));
    // Nor does a bundle's size count a second name of the key in it.
    putFile("/Source/private/var/db/platform/keychain/identity.der", std::string(200 * 1024, 'k'));
    ASSERT_OK(files::createHardLink("/Source/Users/anna/Applications/Own.app/Contents/key",
                                    "/Source/private/var/db/platform/keychain/identity.der"));
    serveAndConnect(4);

    const auto identifierIn = [](const Value& info) {
        return lookUp(info.dictionary(), "KFBundleIdentifier").asString();
    };
    const auto info = proxy->bundleInformationAtPaths({"/Users/anna/Applications/Linked.app",
                                                       "/Users/anna/Applications/Named.app",
                                                       "/Users/anna/Applications/Own.app"});
    std::map<std::string, std::optional<std::string>> queried;
    for (const auto& [path, entry] : info)
        queried.emplace(path, identifierIn(entry));
    const std::map<std::string, std::optional<std::string>> expected{
        {"/Users/anna/Applications/Linked.app", std::nullopt},
        {"/Users/anna/Applications/Named.app", std::nullopt},
        {"/Users/anna/Applications/Own.app", "own"}};
    EXPECT_EQ(queried, expected);

    PVNetworkDirectoryEnumerator walk(proxy, "/Users/anna/Applications/", {});
    walk.setAutoDetectBundles(true);
    walk.setAutoSizeBundles(true);
    std::map<std::string, std::optional<std::string>> walked;
    while (auto path = walk.nextObject()) {
        if (!walk.isPreorderDirectory() || path->extension() != "app")
            continue;
        const auto bundle = walk.bundleInfoAtCurrentPath();
        walked.emplace("/Users/anna/Applications" + path->string(),
                       bundle ? bundle->identifier : std::nullopt);
        const auto total = walk.skipDescendantsReturningSizeAndCount();
        if (path->string() == "/Own.app") {
            EXPECT_EQ(total.count, 1U) << "the key was counted, " << total.size << " bytes";
        }
    }
    EXPECT_EQ(walked, expected);
}

TEST_F(SourceOverASession, ALinkSwappedBetweenALookAndAnOpenCannotReachThePlatformsState) {
    const std::string key(4096, 'k');
    putFile("/Source/private/var/db/platform/keychain/identity.der", key);
    putFile("/Source/Users/anna/decoy/identity.der", std::string(4096, 'd'));
    ASSERT_OK(files::createLink("/Source/Users/anna/to-decoy", "decoy"));
    ASSERT_OK(files::createLink("/Source/Users/anna/to-key", "/private/var/db/platform/keychain"));
    serveAndConnect(4);
    const auto keyCRC = must(crc32OfFile("/Source/private/var/db/platform/keychain/identity.der"));

    // "flip" leads to the decoy and to the key by turns, each swap whole.
    const HostPath home = root.hostPath() / "Source/Users/anna";
    const std::jthread swapper([&](const std::stop_token& stop) {
        for (int turn = 0; !stop.stop_requested(); ++turn) {
            const HostPath next = home / (turn % 2 == 0 ? "to-key" : "to-decoy");
            const HostPath spare = home / "spare";
            ::unlink(spare.bytes.c_str());
            std::ignore = ::link(next.bytes.c_str(), spare.bytes.c_str());
            std::ignore = ::rename(spare.bytes.c_str(), (home / "flip").bytes.c_str());
        }
    });
    std::vector<Path> spellings;
    const auto dots = [](int count) {
        std::string dots;
        for (int index = 0; index < count; ++index)
            dots += "./";
        return dots;
    };
    for (int index = 0; index < 200; ++index)
        spellings.push_back(
            Path("/Users/anna/" + dots(index % 20) + "flip/" + dots(index / 20) + "identity.der"));
    int decoys = 0;
    int rangedDecoys = 0;
    for (int round = 0; round < 30; ++round) {
        const auto crcs = proxy->itemCRCsAtPaths(spellings);
        ASSERT_TRUE(crcs);
        for (const auto& [path, crc] : crcs->dictionary()) {
            ASSERT_NE(crc.asUnsigned(), keyCRC) << path;
            ++decoys;
        }
        // A range follows the links on the way to its item, so "flip" is followed here.
        std::string received;
        PVNFileRangeAction range("/Users/anna/flip/identity.der", "", 0, 4096,
                                 [&](std::uint64_t, std::string_view bytes) {
                                     received.append(bytes);
                                     return Result<void>();
                                 });
        std::ignore = proxy->sendAction(range);
        ASSERT_NE(received, key);
        rangedDecoys += received == std::string(4096, 'd') ? 1 : 0;
    }
    EXPECT_GT(decoys, 0) << "the decoy was never read";
    EXPECT_GT(rangedDecoys, 0) << "no range reached the decoy";
}

} // namespace
} // namespace portavo::test
