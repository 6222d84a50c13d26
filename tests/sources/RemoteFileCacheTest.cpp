#include "copy/PVSandboxTools.h"
#include "platform/base/Exception.h"
#include "platform/packages/Bundle.h"
#include "sources/network/PVSystem_FileManager_Network.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Lookup = PVSystem_FileManagerProtocol::Lookup;

/// A source computer's root that is a folder of this one. It answers as a peer does: a folder's
/// path without its "/", and nothing for what is missing.
class FolderSource : public PVRemoteFileSource {
public:
    explicit FolderSource(Path root) : root(std::move(root)) {}

    std::uint64_t protocolVersion() const override { return version; }

    // The call is counted before anything can go wrong, so a copy that fails or brings nothing
    // counts as well.
    Result<void> copyPath(const Path& remote, const Path& local) override {
        ++copies;
        if (failCopies) {
            // What a copy that broke off leaves.
            putFile(local, "half");
            return fail(Error(PlatformError::Failed, "The link broke."));
        }
        const Path item = root / remote.clamped();
        // Success with no file at the local path is how this source says that it lacks the item.
        // The caller has to look at the local path to tell the two apart.
        if (!files::isPresent(item))
            return {};
        return files::copy(item, local);
    }

    // Counts one question per call, however many paths it carries. A missing path is left out of
    // the answer, and the call still succeeds.
    Result<std::map<Path, PVResourceValues>> pathInformation(const std::vector<Path>& paths,
                                                             const PVResourceKeys&) override {
        ++questions;
        if (failQuestions)
            return fail(Error(PlatformError::TimedOut, "No reply."));
        std::map<Path, PVResourceValues> answer;
        for (const Path& path : paths)
            if (auto status = files::status(root / path.clamped()))
                answer[spellsFoldersWithSlash && status->isFolder() ? path.asFolder()
                                                                    : path.withoutTrailingSlash()] =
                    {.fileResourceType = status->type};
        return answer;
    }

    Result<std::map<Path, packages::BundleInfo>>
    bundleInformation(const std::vector<Path>&) override {
        return std::map<Path, packages::BundleInfo>{};
    }
    // The paths are ignored: the test puts the whole reply in legacyAnswer beforehand. It counts
    // as a question just as pathInformation() does.
    Result<Dictionary> legacyItemAttributes(const std::vector<Path>&) override {
        ++questions;
        return legacyAnswer;
    }
    Result<Dictionary> legacyBundleInformation(const std::vector<Path>&) override {
        return Dictionary{};
    }

    const Path root;
    std::uint64_t version = 4;
    // Counters and switches are atomic, so a call may come from another thread than the one on
    // which the test sets and reads them.
    std::atomic<int> copies = 0;
    std::atomic<int> questions = 0;
    std::atomic<bool> failCopies = false;
    std::atomic<bool> failQuestions = false;
    /// As this system's own server does, whatever the question's spelling.
    bool spellsFoldersWithSlash = false;
    Dictionary legacyAnswer;
};

class RemoteFileCache : public ::testing::Test {
protected:
    RemoteFileCache() {
        putFile(source->root / "Library/Preferences/a.plist", "a");
        putFile(source->root / "Library/Preferences/b.plist", "b");
        putFile(source->root / "Users/anna/notes.txt", "notes");
    }

    // The cache gets its source through a function that holds the fixture's this pointer, so a
    // cache must not be used after the fixture is gone. Activation comes first, as a cache refuses
    // paths before it.
    std::shared_ptr<PVSystem_FileManager_Network> newCache() {
        auto cache = std::make_shared<PVSystem_FileManager_Network>([this] { return source; });
        EXPECT_TRUE(cache->activate());
        return cache;
    }
    // The folder that holds the caches' own folders, including those that other processes left.
    static Path cacheParent() {
        return PVSandboxTools::sandboxPathWithName(PVSystem_FileManager_Network::cacheFolderName);
    }

    // Must stay above the source, whose initialiser adds a volume to this root. The constructor's
    // body then plants its files through the source.
    ScratchRoot root;
    std::shared_ptr<FolderSource> source = std::make_shared<FolderSource>(root.addVolume("Source"));
};

TEST_F(RemoteFileCache, AskingBeforeActivationIsAProgrammingError) {
    // Built by hand, because newCache() would activate it.
    PVSystem_FileManager_Network cache([this] { return source; });
    EXPECT_EQ(cache.slash(), std::nullopt);
    try {
        cache.pathToRemoteFile("/Library/", Lookup::Existence);
        FAIL() << "no exception";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.name(), "Network Filesystem Not Ready");
    }
}

TEST_F(RemoteFileCache, FetchesAFileToItsOwnPathAndAsksNoMoreAfterwards) {
    auto cache = newCache();
    const Path slash = *cache->slash();

    // PathOnly works out where the file would lie and does nothing more: no parent folder is made
    // and the source hears nothing.
    const PVRemoteFile wouldBe = cache->pathToRemoteFile("/Users/anna/notes.txt", Lookup::PathOnly);
    EXPECT_EQ(wouldBe.localPath, slash / "Users/anna/notes.txt");
    EXPECT_FALSE(files::isPresent(slash / "Users"));
    EXPECT_EQ(source->copies + source->questions, 0);

    const PVRemoteFile fetched =
        cache->pathToRemoteFile("/Users/anna/notes.txt", Lookup::MakeAvailable);
    EXPECT_TRUE(fetched.exists);
    EXPECT_EQ(contentsOf(fetched.localPath), "notes");
    EXPECT_TRUE(cache->pathToRemoteFile("/Users/anna/notes.txt", Lookup::MakeAvailable).exists);
    EXPECT_TRUE(cache->exists("/Users/anna/notes.txt"));
    // Three requests after the path-only one cost a single copy. The second fetch and exists() are
    // answered from the first fetch, so no question is asked either.
    EXPECT_EQ(source->copies, 1);
    EXPECT_EQ(source->questions, 0);

    // The root is never fetched, and always there.
    EXPECT_TRUE(cache->pathToRemoteFile("/", Lookup::MakeAvailable).exists);
    EXPECT_EQ(source->copies, 1);
}

TEST_F(RemoteFileCache, FolderMadeForADeeperQuestionIsNotTakenForTheSourcesFolder) {
    auto cache = newCache();
    // Their parents are made in the cache, whether or not the source has them.
    EXPECT_FALSE(cache->makeAvailable("/Applications/Gone.app/Contents/Info.plist"));
    EXPECT_TRUE(cache->makeAvailable("/Library/Preferences/a.plist"));

    EXPECT_FALSE(cache->exists("/Applications/Gone.app/"));
    EXPECT_TRUE(cache->exists("/Library/"));
    // One question for "Gone.app" and one for "/Library/". Both folders are in the cache by now,
    // yet one is missing at the source and the other is there, so a local folder proves nothing.
    EXPECT_EQ(source->questions, 2);

    // A later fetch of the folder brings all of it.
    const auto folder = cache->makeAvailable("/Library/Preferences/");
    ASSERT_TRUE(folder);
    // The local folder held just "a.plist" until now. Had its presence been taken for a finished
    // fetch, "b.plist" would be missing here.
    EXPECT_EQ(contentsOf(*folder / "b.plist"), "b");
    EXPECT_EQ(contentsOf(*folder / "a.plist"), "a");
    // And what lies below it is now known without asking.
    const int copies = source->copies;
    EXPECT_TRUE(cache->makeAvailable("/Library/Preferences/b.plist"));
    EXPECT_EQ(source->copies, copies);
}

TEST_F(RemoteFileCache, HalfCopiedFileIsFetchedAgainAndAFailedProbeIsAskedAgain) {
    auto cache = newCache();
    source->failCopies = true;
    // The broken copy leaves "half" at the local path, so a file being there must not count as
    // fetched. The next request copies again, which makes two copies and the content "notes".
    EXPECT_FALSE(cache->makeAvailable("/Users/anna/notes.txt"));
    source->failCopies = false;
    const auto whole = cache->makeAvailable("/Users/anna/notes.txt");
    ASSERT_TRUE(whole);
    EXPECT_EQ(contentsOf(*whole), "notes");
    EXPECT_EQ(source->copies, 2);

    // No reply, as while transfers are cancelled: no fact either.
    source->failQuestions = true;
    // Without a reply the answer is false, but it must not be kept, or the same question below
    // would still get false once the source replies again.
    EXPECT_FALSE(cache->exists("/Library/Preferences/b.plist"));
    source->failQuestions = false;
    EXPECT_TRUE(cache->exists("/Library/Preferences/b.plist"));
}

TEST_F(RemoteFileCache, WhatTheSourceLacksIsRememberedOnlyFromARealAnswer) {
    auto cache = newCache();
    EXPECT_FALSE(cache->exists("/Library/Missing.plist"));
    EXPECT_FALSE(cache->exists("/Library/Missing.plist"));
    EXPECT_FALSE(cache->makeAvailable("/Library/Missing.plist"));
    // Three requests, one question: the "no" given to exists() also spares makeAvailable() its
    // copy.
    EXPECT_EQ(source->questions, 1);
    EXPECT_EQ(source->copies, 0);

    // A copy that succeeds and brings nothing is an answer too.
    EXPECT_FALSE(cache->makeAvailable("/Library/Other.plist"));
    EXPECT_FALSE(cache->makeAvailable("/Library/Other.plist"));
    // The one copy is the first request for "Other.plist". It came back as a success without a
    // file, and the second request relied on that.
    EXPECT_EQ(source->copies, 1);
}

TEST_F(RemoteFileCache, FolderAnsweredWithoutItsSlashExistsByItsType) {
    auto cache = newCache();
    // The source answers "/Users/anna" for "/Users/anna/".
    EXPECT_TRUE(cache->exists("/Users/anna/"));
    EXPECT_TRUE(cache->exists("/Users/anna/notes.txt"));
    // A file is no folder.
    EXPECT_FALSE(cache->exists("/Users/anna/notes.txt/"));
}

TEST_F(RemoteFileCache, FolderAskedForWithoutItsSlashExistsWhenTheSourceSpellsItWithOne) {
    // Set before the first request, since the cache remembers answers.
    source->spellsFoldersWithSlash = true;
    auto cache = newCache();
    // As an account record names a home.
    EXPECT_TRUE(cache->exists("/Users/anna"));
    EXPECT_TRUE(cache->exists("/Users/anna/"));
    EXPECT_TRUE(cache->exists("/Users/anna/notes.txt"));
    EXPECT_FALSE(cache->exists("/Users/anna/notes.txt/"));
    EXPECT_FALSE(cache->exists("/Users/bob"));
}

TEST_F(RemoteFileCache, EachObjectHasItsOwnFolderAndEarlierProcessesLeftoversGo) {
    const Path leftover = Path("/") / cacheParent() / "earlier-process/Users/anna.plist";
    putFile(leftover, "someone else's");

    auto first = newCache();
    auto second = newCache();
    // Two levels above the file is "earlier-process", the whole folder of that cache, and not just
    // its content.
    EXPECT_FALSE(files::isPresent(leftover.parent().parent()));
    ASSERT_NE(first->slash(), second->slash());
    EXPECT_TRUE(first->makeAvailable("/Users/anna/notes.txt"));
    EXPECT_TRUE(second->makeAvailable("/Library/Preferences/a.plist"));

    // Taken while the second cache still exists. The reset below drops the last reference to it,
    // and its folder must go with it while the first cache's stays.
    const Path secondFile = second->localPath("/Library/Preferences/a.plist");
    second.reset();
    EXPECT_FALSE(files::isPresent(secondFile));
    EXPECT_EQ(contentsOf(first->localPath("/Users/anna/notes.txt")), "notes");

    // A third object of the same process leaves the first one's folder alone.
    auto third = newCache();
    // Clearing leftovers has to tell the folders of this process from those of earlier ones, or
    // making a cache would empty another that is in use.
    EXPECT_TRUE(files::exists(first->localPath("/Users/anna/notes.txt")));
}

TEST_F(RemoteFileCache, ConnectingAgainFetchesAgainWhatTheFirstConnectionBrought) {
    auto cache = newCache();
    ASSERT_TRUE(cache->makeAvailable("/Users/anna/notes.txt"));
    EXPECT_FALSE(cache->exists("/Library/Missing.plist"));
    const Path slash = *cache->slash();

    // Back in the assistant unmounts the source; choosing it again connects anew.
    ASSERT_TRUE(cache->activate());
    EXPECT_EQ(cache->slash(), slash);
    EXPECT_FALSE(files::isPresent(slash / "Users"));
    const auto again = cache->makeAvailable("/Users/anna/notes.txt");
    ASSERT_TRUE(again);
    EXPECT_EQ(contentsOf(*again), "notes");
    EXPECT_EQ(source->copies, 2);

    // What the source lacks is still known.
    const int questions = source->questions;
    EXPECT_FALSE(cache->exists("/Library/Missing.plist"));
    EXPECT_EQ(source->questions, questions);
}

TEST_F(RemoteFileCache, SourcesLinksStayInsideTheCache) {
    putFile("/etc/hosts", "this computer's");
    putFile(source->root / "etc/hosts", "the source's");
    // One link is absolute and the other climbs with more ".." than its own depth at the source.
    // Followed as they stand from inside the cache, either could end at this computer's
    // "/etc/hosts", whose different content would show it.
    ASSERT_OK(files::createLink(source->root / "Library/hosts", "/private/etc/hosts"));
    ASSERT_OK(files::createLink(source->root / "Library/up", "../../../../../etc/hosts"));
    auto cache = newCache();

    // Fetched first, so that the links have something inside the cache to lead to.
    ASSERT_TRUE(cache->makeAvailable("/etc/hosts"));
    for (const char* link : {"/Library/hosts", "/Library/up"}) {
        SCOPED_TRACE(link);
        const auto local = cache->makeAvailable(link);
        ASSERT_TRUE(local);
        EXPECT_EQ(contentsOf(*local), "the source's");
    }
    // The cache's own link is relative, so it leads to the "var" beside "private" wherever the
    // cache's folder lies.
    EXPECT_EQ(must(files::readLink(*cache->slash() / "private/var")), "../var");
}

TEST_F(RemoteFileCache, OldestPeersAttributesAreTranslatedAndTheRestKept) {
    const Date created{1.5e9};
    // A static translation, which needs neither a cache nor a source.
    const auto translated = PVSystem_FileManager_Network::transformLegacyAttributeResults({
        {"/tmp/socket", Dictionary{{"KTFileType", "KTFileTypeSocket"}, {"KTFileSize", 0}}},
        {"/Users/", Dictionary{{"KTFileType", "KTFileTypeDirectory"},
                               {"KTFileSystemFileNumber", 42},
                               {"KTFileReferenceCount", 3}}},
        {"/dev/odd", Dictionary{{"KTFileType", "KTFileTypeWhiteout"}}},
        {"/Users/anna/Letter.txt", Dictionary{{"KTFileType", "KTFileTypeRegular"},
                                              {"KTFileExtensionHidden", true},
                                              {"KTFileCreationDate", created},
                                              {"KTFileImmutable", false},
                                              {"KTFileOwnerAccountName", "anna"},
                                              {"KTFilePosixPermissions", 0644}}},
    });
    // An unknown type such as "KTFileTypeWhiteout" becomes Unknown and does not drop its entry, so
    // four go in and four come out.
    ASSERT_EQ(translated.size(), 4u);
    EXPECT_EQ(translated.at("/tmp/socket").fileResourceType, files::Type::Socket);
    EXPECT_EQ(translated.at("/tmp/socket").totalFileSize, 0u);
    EXPECT_EQ(translated.at("/Users/").fileResourceType, files::Type::Folder);
    EXPECT_EQ(translated.at("/Users/").inodeNumber, 42u);
    EXPECT_EQ(translated.at("/Users/").linkCount, 3u);
    EXPECT_EQ(translated.at("/dev/odd").fileResourceType, files::Type::Unknown);
    const PVResourceValues& letter = translated.at("/Users/anna/Letter.txt");
    EXPECT_EQ(letter.hasHiddenExtension, true);
    EXPECT_EQ(letter.creationDate, created);
    EXPECT_EQ(letter.isSystemImmutable, false);
    // What has no name here passes as the peer said it.
    EXPECT_EQ(letter.otherAttributes,
              (Dictionary{{"KTFileOwnerAccountName", "anna"}, {"KTFilePosixPermissions", 0644}}));
    // The folder's three attributes all have a counterpart here (type, inode number 42, link count
    // 3), so nothing is left to pass on.
    EXPECT_THAT(translated.at("/Users/").otherAttributes, testing::IsEmpty());

    // A probe of an oldest peer asks in its vocabulary.
    source->version = 1;
    // The reply names the folder without a slash while the question below has one, so old peers
    // need the same tolerance of spelling.
    source->legacyAnswer = {{"/Users", Dictionary{{"KTFileType", "KTFileTypeDirectory"}}}};
    auto cache = newCache();
    EXPECT_TRUE(cache->exists("/Users/"));
}

} // namespace
} // namespace portavo::test
