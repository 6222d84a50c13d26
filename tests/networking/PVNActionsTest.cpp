/*
 * Runs copies, walks, queries and status reports over in-process streams and checks what lands in
 * the scratch root, what is reported, and how an action that was cut resumes. Most tests build an
 * action, run it against a source handler, and then read the action's results and the recorder. An
 * action that was cut is sent again as the same object, because it carries the point to go on
 * from. Where a test has to choose the entries itself, a helper thread plays the source instead of
 * the handler. The recorder adds to its lists across copies until a test clears them.
 */
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNLadoAction.h"
#include "networking/actions/PVNLegacyPathingAction.h"
#include "networking/actions/PVNMigrationInfoAction.h"
#include "networking/actions/PVNPathInfoAction.h"
#include "networking/actions/PVNPathingAction.h"
#include "networking/actions/PVNQarAction.h"
#include "networking/actions/PVNSourceActionHandler.h"
#include "networking/actions/PVNStatusAction.h"
#include "platform/files/Attributes.h"
#include "support/LoopbackStreams.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace portavo::test {
namespace {

using Tag = PVNActionMessage::Tag;

/// Writes down what an archive copy reports, and gives every user id 1000 more.
struct Recorder final : PVQarActionDelegate, PVNLadoCallbacksDelegate {
    // Paths are relative to the top of the copy, so the top folder itself is recorded as an empty
    // string. The list has no lock and relies on the action to report one item at a time.
    void qarFileFinished(PVNQarAction&, const Path& filePath, const files::Status&,
                         std::uint64_t size) override {
        finished.push_back(filePath.string());
        bytes += size;
    }
    // Changes the user id in place and leaves the group, so a file of 501:20 arrives as 1501:20.
    void translateUIDAndGID(std::uint32_t& uid, std::uint32_t& /*gid*/) override {
        uid += 1000;
        std::this_thread::sleep_for(ownerDelay);
    }

    void ladoCopierCopyFileUpdate(PVNLadoAction&, const std::string&, std::int64_t) override {}
    // The older copy gives its paths with a leading "./", as in "./sub/c", where the archive copy
    // gives "sub/c".
    void ladoCopierCopyFileFinished(PVNLadoAction&, const std::string& filePath, files::Type,
                                    std::int64_t, int) override {
        finished.push_back(filePath);
    }
    void ladoCopierEncounteredFatalError(PVNLadoAction&, const std::string&) override {}
    void ladoCopierEncounteredFatalFileError(PVNLadoAction&, const std::string&, int) override {}
    int ladoCopierEncounteredFileError(PVNLadoAction&, const std::string& path, int) override {
        failed.push_back(path);
        return 1;
    }

    std::vector<std::string> finished;
    std::vector<std::string> failed;
    std::uint64_t bytes = 0;
    /// Holds up the writer of each item, as a slow disk does.
    std::chrono::microseconds ownerDelay{0};
};

class Actions : public testing::Test {
protected:
    // Tests count on this tree exactly: nine items with the top folder, among them a symbolic
    // link, a hard link to "a" from another folder, and one file of 307,200 bytes beside files of
    // 5. Adding an item here changes the expected lists and totals below.
    Actions() {
        putFile("/Source/tree/a", "alpha", 0640, {501, 20});
        putFile("/Source/tree/sub/b", std::string(300 << 10, 'b'));
        putFile("/Source/tree/sub/c", "gamma");
        putFile("/Source/tree/skip/d", "delta");
        must(files::createLink("/Source/tree/link", "/Outside"));
        must(files::createHardLink("/Source/tree/sub/a again", "/Source/tree/a"));
        must(files::createFolders("/Dest"));
        must(files::createFolders("/Outside"));
    }

    // Builds the action without sending it. The destination is the same each time, so a test that
    // wants a second fresh copy removes it first. The action keeps the recorder's address and must
    // not outlive the fixture.
    std::unique_ptr<PVNQarAction> archive(const Path& source = "/Source/tree",
                                          std::vector<std::string> excluded = {}) {
        auto action = std::make_unique<PVNQarAction>(source, "/Dest/tree", std::nullopt,
                                                     std::move(excluded), Dictionary{});
        action->setCallbackDelegate(&m_recorder);
        return action;
    }

    ScratchRoot m_root;
    Recorder m_recorder;
    // With 4 the handler serves the archive copy; a later test passes 2 and is refused. The null
    // stands where another test gives a status block.
    std::shared_ptr<PVNSourceActionHandler> m_handler =
        std::make_shared<PVNSourceActionHandler>("/", 4, nullptr);
};

TEST_F(Actions, AnArchiveCopyWritesTheTreeWithTranslatedOwnersAndReportsEachItemOnce) {
    // The excluded folder is written relative to the source and with a slash at its end; leaving
    // it out leaves out its contents too.
    auto action = archive("/Source/tree", {"skip/"});
    ASSERT_OK(runAgainst(*m_handler, *action));

    EXPECT_EQ(action->returnCode(), 0);
    EXPECT_THAT(action->failedPaths(), testing::IsEmpty());
    EXPECT_EQ(contentsOf("/Dest/tree/sub/b"), std::string(300 << 10, 'b'));
    // The link arrives as a link with its target text unchanged; it is not followed.
    EXPECT_EQ(must(files::readLink("/Dest/tree/link")), "/Outside");
    EXPECT_FALSE(files::isPresent("/Dest/tree/skip"));
    const auto status = must(files::status("/Dest/tree/a"));
    EXPECT_EQ(status.owner, (files::Owner{1501, 20}));
    EXPECT_EQ(status.mode, 0640U);
    // A count of 2 and one shared identity show that the hard link was made again at the
    // destination, not copied as a second file.
    EXPECT_EQ(status.linkCount, 2U);
    EXPECT_EQ(must(files::status("/Dest/tree/sub/a again")).identity, status.identity);
    // Files finish in any order, but a folder only after everything in it.
    const auto& finished = m_recorder.finished;
    // The match is exact in number, so an item reported twice fails it just as an excluded one
    // would.
    EXPECT_THAT(finished, testing::UnorderedElementsAre("a", "link", "sub/a again", "sub/b",
                                                        "sub/c", "sub", ""));
    // A path that is not in the list gives the size of the list, which is past every real place in
    // it.
    const auto at = [&](std::string_view path) {
        return std::find(finished.begin(), finished.end(), path) - finished.begin();
    };
    for (std::string_view inSub : {"sub/a again", "sub/b", "sub/c"})
        EXPECT_LT(at(inSub), at("sub")) << inSub;
    // The top folder holds everything else, so it has to finish last.
    EXPECT_EQ(finished.back(), "");
}

TEST_F(Actions, AFolderGetsItsTimesOnlyOnceTheFilesWrittenIntoItMeanwhileAreDone) {
    // Small files are written on other threads while the next folders arrive.
    m_recorder.ownerDelay = std::chrono::microseconds(100);
    for (int folder = 0; folder < 4; ++folder) {
        const Path path(fmt::format("/Source/tree/many/{:02}", folder));
        for (int index = 0; index < 100; ++index)
            putFile(path / fmt::format("{:03}", index), std::string(100, 'f'));
        // Making a file in a folder changes the folder's modification time, so the times are set
        // after the files here, and the copy has to keep the same order. Each folder gets its own
        // second, from 1,500,000 to 1,500,003, so that a mix-up between them shows.
        must(files::setTimes(path, {1'000'000, 0}, {1'500'000 + folder, 0}));
    }
    // Set after the loop, because making each subfolder changes the time of this one.
    must(files::setTimes("/Source/tree/many", {1'000'000, 0}, {1'400'000, 0}));
    auto action = archive();
    ASSERT_OK(runAgainst(*m_handler, *action));

    EXPECT_THAT(action->failedPaths(), testing::IsEmpty());
    EXPECT_EQ(must(files::status("/Dest/tree/many")).modified.seconds, 1'400'000);
    for (int folder = 0; folder < 4; ++folder)
        EXPECT_EQ(must(files::status(Path(fmt::format("/Dest/tree/many/{:02}", folder))))
                      .modified.seconds,
                  1'500'000 + folder)
            << folder;
}

TEST_F(Actions, AMissingSourceMakesNothingAndSucceeds) {
    auto action = archive("/Source/none");
    // A source that is not there is no error to the action, so a caller who needs to know has to
    // look for the destination.
    ASSERT_OK(runAgainst(*m_handler, *action));
    EXPECT_EQ(action->returnCode(), 0);
    EXPECT_FALSE(files::isPresent("/Dest/tree"));
}

TEST_F(Actions, PathsOfTheSourceStayInsideItsRoot) {
    putFile("/Source/tree/sub/e", "echo");
    // The first ".." already reaches the root and the second must not climb above it, so the path
    // comes out as /Source/tree/sub/e.
    auto escaping = archive("/Source/../../Source/tree/sub/e");
    ASSERT_OK(runAgainst(*m_handler, *escaping));
    // When the source is a single file, the destination path is the file itself and not a folder
    // around it.
    EXPECT_EQ(contentsOf("/Dest/tree"), "echo");

    // A source from 10.15 on is asked for below the data volume's prefix.
    must(files::removeIfPresent("/Dest/tree"));
    // The fixture puts nothing below this prefix, so finding "alpha" means that the path led to
    // /Source/tree/a.
    auto onDataVolume = archive("/System/Volumes/Data/Source/tree/a");
    ASSERT_OK(runAgainst(*m_handler, *onDataVolume));
    EXPECT_EQ(contentsOf("/Dest/tree"), "alpha");
}

TEST_F(Actions, ACopyCutInMidStreamResumesAfterTheLastItemWritten) {
    for (int index = 0; index < 40; ++index)
        putFile(Path(fmt::format("/Source/tree/many/{:02}", index)), std::string(200 << 10, 'm'));
    for (int index = 0; index < 2000; ++index)
        putFile(Path(fmt::format("/Source/tree/few/{:04}", index)), std::string(1000, 'f'));
    // The first message holds some of the small files; after the second the cut comes in the
    // middle of the large ones, each of which is two messages.
    for (const std::size_t cut : {1, 45}) {
        SCOPED_TRACE(cut);
        must(files::removeIfPresent("/Dest/tree"));
        // Cleared once for each cut and not between the broken run and the resumed one: both add
        // to one list, so an item reported by both shows up as a repeat.
        m_recorder.finished.clear();
        auto action = archive();
        // The cut has to make this run fail. The same object is sent again next, since a new
        // action would know nothing of what is already written.
        EXPECT_FALSE(runAgainst(*m_handler, *action, cut));
        ASSERT_OK(runAgainst(*m_handler, *action));

        EXPECT_EQ(contentsOf("/Dest/tree/many/39"), std::string(200 << 10, 'm'));
        EXPECT_EQ(contentsOf("/Dest/tree/few/1999"), std::string(1000, 'f'));
        // A set drops repeats, so equal sizes mean that no path was reported twice.
        std::set<std::string> unique(m_recorder.finished.begin(), m_recorder.finished.end());
        EXPECT_EQ(unique.size(), m_recorder.finished.size()) << "an item was reported twice";
        // The 11 are the nine items of the fixture's tree, counting its top folder, and the
        // folders "many" and "few". With 2,000 small and 40 large files that makes 2,051.
        EXPECT_EQ(unique.size(), 2000U + 40 + 11);
        EXPECT_TRUE(unique.contains("many/00"));
        EXPECT_TRUE(unique.contains("few/0000"));
        EXPECT_TRUE(unique.contains(""));
    }
}

/// Plays a source that sends whatever the test gives it, and then ends the copy.
Result<void> copyFromHostileSource(PVNCopyAction& action, const std::vector<Value>& entries,
                                   std::function<void(PVNStream&)> extra = {}) {
    auto [client, server] = makeStreamPair(static_cast<std::uint32_t>(action.actionID()));
    // The source has its own thread because each side waits for messages of the other. It takes
    // the request without looking at it. Failed sends are ignored, since the action may give up
    // early and the test judges by its outcome.
    std::thread source([&, server = std::move(server)] {
        (void)PVNActionMessage::receive(*server);
        (void)PVNActionMessage::sendValue(*server, Tag::Entries, Value::arrayOf(entries));
        // Extra messages have to go before the answer, which ends the copy.
        if (extra)
            extra(*server);
        (void)PVNActionMessage::sendValue(*server, Tag::Answer, Dictionary{{"ReturnCode", 0}});
    });
    Result<void> outcome = action.sendOverStream(*client);
    // The thread refers to the caller's entries and to this call's parameters, so it must end
    // before they go.
    source.join();
    return outcome;
}

// Builds an entry in the form it is sent, checking nothing, so that a test can give it any path or
// target. A plain file carries the 7 bytes of "written"; a link or hard link carries its target,
// and its size is 0.
Value entry(std::string path, files::Type type, std::optional<std::string> target = {},
            bool isHardLink = false) {
    PVNCopyEntry item{.path = std::move(path)};
    item.type = type;
    item.mode = type == files::Type::Folder ? 0755 : 0644;
    if (type == files::Type::File && !isHardLink)
        item.contents = "written";
    item.size = item.contents ? item.contents->size() : 0;
    if (type == files::Type::Link)
        item.linkTarget = target;
    if (isHardLink)
        item.hardLinkTo = target;
    return item.toValue();
}

TEST_F(Actions, AHostileSourceWritesNothingOutsideTheDestination) {
    putFile("/Outside/victim", "untouched");
    // Writing a file and removing it leaves /Dest/tree behind as an empty folder, in which the old
    // link can then be made.
    putFile("/Dest/tree/planted", "x");
    must(files::removeIfPresent("/Dest/tree/planted"));
    // A link that was there before the copy, owned by root, is no way out either.
    must(files::createLink("/Dest/tree/old link", "/Outside"));

    // Order matters, as some entries prepare the next: "out" makes a link that "out/through" then
    // tries to pass, "up" does the same with "..", and "grab2" reaches for the victim by way of
    // "out". The good file comes after them, and the last entry closes the top folder.
    const std::vector<Value> entries = {
        entry("", files::Type::Folder),
        entry("../escape", files::Type::File),
        entry("/absolute", files::Type::File),
        entry("sub/../../escape", files::Type::File),
        entry(std::string("with\0nul", 8), files::Type::File),
        entry("out", files::Type::Link, "/Outside"),
        entry("out/through", files::Type::File),
        entry("up", files::Type::Link, ".."),
        entry("up/Outside/through", files::Type::File),
        entry("old link/through", files::Type::File),
        entry("grab", files::Type::File, "../../Outside/victim", true),
        entry("grab2", files::Type::File, "out/victim", true),
        entry("fine", files::Type::File),
        PVNCopyEntry{.path = "", .leave = true}.toValue(),
    };
    auto action = archive();
    ASSERT_OK(copyFromHostileSource(*action, entries));

    // The good entry is still written, so a refusal fails that entry and not the copy.
    EXPECT_EQ(contentsOf("/Dest/tree/fine"), "written");
    EXPECT_EQ(must(files::list("/Outside")), std::vector<std::string>{"victim"});
    EXPECT_EQ(contentsOf("/Outside/victim"), "untouched");
    // A hard link to the victim made elsewhere would leave its contents and its folder's list as
    // they were and show only in this count.
    EXPECT_EQ(must(files::status("/Outside/victim")).linkCount, 1U);
    EXPECT_FALSE(files::isPresent("/Dest/escape"));
    EXPECT_FALSE(files::isPresent("/escape"));
    // Further failures are allowed, so nothing is said here of the links themselves. The name with
    // a null character is given its length of 8, because a plain literal would end at "with".
    EXPECT_THAT(action->failedPaths(),
                testing::IsSupersetOf<std::vector<std::string>>(
                    {"../escape", "/absolute", "sub/../../escape", std::string("with\0nul", 8),
                     "out/through", "up/Outside/through", "old link/through", "grab", "grab2"}));
    EXPECT_THAT(m_recorder.finished, testing::Not(testing::Contains("grab")));
}

/// Refuses every link before it is written, as a copy from a PC does, and notes whether two
/// reports of a failure ever overlap.
class LinkRefusingCopy final : public PVNCopyAction {
public:
    using PVNCopyAction::PVNCopyAction;
    // The helper opens its stream pair under this id, so the copy runs as an archive copy.
    PVNActionID actionID() const override { return PVNActionID::Qar; }

    // Atomic, because failures come both from the writing threads and from the receiving one.
    std::atomic<int> failures = 0;
    std::atomic<bool> overlapped = false;

protected:
    std::string_view errorDomain() const override { return "LinkRefusingCopy"; }
    std::optional<files::Owner> translatedOwner(files::Owner, unsigned) override {
        return std::nullopt;
    }
    // Returning nothing lets the entry through; returning an error refuses it, and the refusal is
    // then reported like a failed write.
    std::optional<Error> acceptEntry(PVNCopyEntry& entry) override {
        if (entry.type != files::Type::Link)
            return std::nullopt;
        return Error(PlatformError::NotAllowed, "No links here: " + entry.path);
    }
    void fileFinished(const std::string&, const files::Status&, std::uint64_t) override {}
    void fileFailed(const std::string&, const Error&) override {
        // The exchange sets the flag and gives its old value in one step, so when two reports
        // overlap the later one finds it set. A separate read and write could let both see false.
        if (m_inside.exchange(true))
            overlapped = true;
        // Staying inside for a while makes an overlap, if one can happen, much more likely to be
        // seen.
        std::this_thread::sleep_for(20us);
        ++failures;
        m_inside = false;
    }

private:
    std::atomic<bool> m_inside = false;
};

TEST_F(Actions, ARefusedEntryIsReportedOneAtATimeWithTheFilesThatFailMeanwhile) {
    // Small files are written on other threads; each of these fails there, as a folder of the
    // same name is in the way, while the links between them are refused on the receiving one.
    constexpr int count = 400;
    std::vector<Value> entries = {entry("", files::Type::Folder)};
    for (int index = 0; index < count; ++index) {
        entries.push_back(entry(fmt::format("d{}", index), files::Type::Folder));
        entries.push_back(PVNCopyEntry{.path = fmt::format("d{}", index), .leave = true}.toValue());
    }
    // The folders have all been sent and closed by now, so each file finds its name taken. Sending
    // files and links in turn keeps both kinds of failure going at the same time.
    for (int index = 0; index < count; ++index) {
        entries.push_back(entry(fmt::format("d{}", index), files::Type::File));
        entries.push_back(entry(fmt::format("l{}", index), files::Type::Link, "/Outside"));
    }
    entries.push_back(PVNCopyEntry{.path = "", .leave = true}.toValue());

    LinkRefusingCopy action("/Source/tree", "/Dest/tree", std::nullopt, {}, Dictionary{});
    ASSERT_OK(copyFromHostileSource(action, entries));
    EXPECT_FALSE(action.overlapped);
    // 400 files and 400 links give 800 reports, and the list of failed paths must reach the same
    // number, so none is lost between threads.
    EXPECT_EQ(action.failures, 2 * count);
    EXPECT_EQ(action.failedPaths().size(), std::size_t{2 * count});
}

TEST_F(Actions, ContentsOutsideTheAnnouncedExtentsFailTheFileAndNothingElse) {
    PVNCopyEntry large{.path = "large"};
    large.type = files::Type::File;
    large.mode = 0644;
    large.size = 100 << 10;
    // A single extent from 0 covers the whole 102,400 bytes, so whatever lies past the size is
    // also outside the extents.
    large.extents = {{0, 100 << 10}};
    // Nor does a file whose data is to be fetched when the copy did not ask for that.
    PVNCopyEntry unasked = large;
    unasked.path = "unasked";
    unasked.ranged = true;
    const std::vector<Value> entries = {entry("", files::Type::Folder), large.toValue()};
    auto action = archive();
    // The 20 KiB start inside the file at 90 KiB but end at 110 KiB, 10 KiB past it, so checking
    // the start alone would let them in.
    ASSERT_OK(copyFromHostileSource(*action, entries, [&](PVNStream& stream) {
        (void)PVNActionMessage::sendData(stream, 90 << 10, std::string(20 << 10, 'x'));
        (void)PVNActionMessage::sendValue(
            stream, Tag::Entries,
            Value::arrayOf(std::vector{entry("after", files::Type::File), unasked.toValue()}));
    }));
    // The file must not stay behind half written either.
    EXPECT_FALSE(files::isPresent("/Dest/tree/large"));
    EXPECT_FALSE(files::isPresent("/Dest/tree/unasked"));
    EXPECT_EQ(contentsOf("/Dest/tree/after"), "written");
    // The match is exact and in order, so "after" must not be among the failures.
    EXPECT_THAT(action->failedPaths(), testing::ElementsAre("large", "unasked"));
}

TEST_F(Actions, AServerOfAnOlderVersionRefusesTheArchiveCopyAndServesTheOlderOne) {
    PVNSourceActionHandler older("/", 2, nullptr);
    auto refused = archive();
    const auto outcome = runAgainst(older, *refused);
    ASSERT_FALSE(outcome);
    // A refusal has its own error, so a caller can tell it from a lost link and turn to the older
    // copy.
    EXPECT_TRUE(outcome.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Refused));

    PVNLadoAction copy("/Source/tree", "/Dest/tree", std::nullopt, {}, {});
    copy.setLadoCallbacksDelegate(&m_recorder);
    ASSERT_OK(runAgainst(older, copy));
    // The owner stays 501: the recorder is set here for the older copy's callbacks, and its change
    // of user ids is not applied.
    EXPECT_EQ(must(files::status("/Dest/tree/a")).owner, (files::Owner{501, 20}));
    EXPECT_THAT(m_recorder.finished, testing::Contains("./sub/c"));
}

/// Runs a walk to its end and gives its events.
std::vector<Dictionary> walk(PVNSourceActionHandler& handler, PVNPathingAction& action,
                             std::optional<std::size_t> cutAfter = {}) {
    std::vector<Dictionary> events;
    // The block refers to this call's local list, so a second walk with the same action has to set
    // a new one, as happens here. It asks for more after each event except the end, where it sets
    // the result instead.
    action.setReceiveDataBlock([&](const Dictionary& event) {
        events.push_back(event);
        if (lookUp(event, PVNDE_EntryTypeKey).asUnsigned() ==
            std::to_underlying(PVNDirectoryEntryType::End))
            action.setReadResultsResult(true);
        else
            action.readResults();
        // Moved on after each event that was kept, so that sending the action again goes on behind
        // the last event the test has seen.
        action.setRestartPoint(event);
        return true;
    });
    (void)runAgainst(handler, action, cutAfter);
    // The outcome is not passed on, because a walk that is cut on purpose fails and its events are
    // still wanted.
    return events;
}

// Gives each event as its type number and path, such as "4 /a". A missing type shows as 0 and a
// missing path as "?", so either stands out in a comparison.
std::vector<std::string> described(const std::vector<Dictionary>& events) {
    std::vector<std::string> lines;
    for (const Dictionary& event : events)
        lines.push_back(fmt::format("{} {}",
                                    lookUp(event, PVNDE_EntryTypeKey).asUnsigned().value_or(0),
                                    lookUp(event, PVNDE_PathKey).asString().value_or("?")));
    return lines;
}

TEST_F(Actions, AWalkGivesEveryFolderTwoEventsAndSizesBundlesWhole) {
    putFile(
        "/Source/tree/App.app/Contents/Info.plist",
        "<plist><dict><key>KFBundleIdentifier</key><string>com.example.app</string></dict></plist>");
    // The walk takes its exclusions as full paths, unlike the archive copy above.
    PVNPathingAction action("/Source/tree", {"/Source/tree/skip"}, std::nullopt);
    action.setAutoDetectBundles(true);
    action.setAutoSizeBundles(true);
    const auto events = walk(*m_handler, action);

    // Here 1 and 2 open and close a folder, 3 opens a bundle, 4 is a file or link, 6 is a further
    // hard link to a file already given, and 7 is the end, with an empty path. The excluded folder
    // still gets its two events, but nothing inside it is told, and neither is the inside of the
    // bundle.
    EXPECT_THAT(described(events),
                testing::ElementsAre("3 /App.app", "2 /App.app", "4 /a", "4 /link", "1 /skip",
                                     "2 /skip", "1 /sub", "6 /sub/a again", "4 /sub/b", "4 /sub/c",
                                     "2 /sub", "7 "));
    // The bundle's one file is counted on its opening event and 0 on its closing one, so adding up
    // the events does not count it twice.
    EXPECT_EQ(lookUp(events[0], PVNDE_TotalFilesKey).asUnsigned(), 1U);
    EXPECT_EQ(
        lookUp(lookUp(events[0], PVNDE_BundleInfoKey).dictionary(), "BundleIdentifier").asString(),
        "com.example.app");
    EXPECT_EQ(lookUp(events[1], PVNDE_TotalFilesKey).asUnsigned(), 0U);
}

TEST_F(Actions, AWalkSentAgainResumesAfterTheRestartPoint) {
    for (int index = 0; index < 1500; ++index)
        putFile(Path(fmt::format("/Source/tree/many/{:04}", index)), "");
    PVNPathingAction cut("/Source/tree", {}, std::nullopt);
    auto events = walk(*m_handler, cut, 1);
    // With an empty first part the second walk would just start at the beginning and prove nothing
    // about resuming.
    ASSERT_FALSE(events.empty());
    const auto resumed = walk(*m_handler, cut);
    // Joined in order, the two parts must equal an uninterrupted walk, so an event lost or
    // repeated at the cut makes them differ.
    events.insert(events.end(), resumed.begin(), resumed.end());

    PVNPathingAction whole("/Source/tree", {}, std::nullopt);
    EXPECT_EQ(described(events), described(walk(*m_handler, whole)));
}

TEST_F(Actions, QueriesAnswerForTheServedRootOnly) {
    auto children = PVNLegacyPathingAction::create("childrenAtPath", {"/Source/tree/../../"}, {});
    ASSERT_OK(runAgainst(*m_handler, *children));
    // The answer keeps the path as it was asked and adds the child's name, without resolving the
    // ".." steps.
    EXPECT_THAT(children->result().strings(), testing::Contains("/Source/tree/../../Source"));

    auto attributes =
        PVNLegacyPathingAction::create("itemAttributesAtPaths", {"/Source/tree/a", "/none"}, {});
    ASSERT_OK(runAgainst(*m_handler, *attributes));
    const Value& facts = attributes->result()["/Source/tree/a"];
    EXPECT_EQ(facts["KTFileType"].asString(), "KTFileTypeRegular");
    EXPECT_EQ(facts["KTFileSize"].asUnsigned(), 5U);
    // A missing path leaves its own answer empty and does not fail the query for the others.
    EXPECT_TRUE(attributes->result()["/none"].isNone());

    auto size = PVNLegacyPathingAction::create("sizeForPaths", {"/Source/tree/sub"}, {});
    ASSERT_OK(runAgainst(*m_handler, *size));
    // The parts are "a again", "b" and "c", together 307,210 bytes. The hard link counts in full,
    // though its data is also that of tree/a.
    EXPECT_EQ(size->result().asUnsigned(), 5U + (300 << 10) + 5U);

    PVNPathInfoAction info({"/Source/tree/sub", "/none"}, {KTURLTotalFileSizeKey});
    ASSERT_OK(runAgainst(*m_handler, info));
    // The missing path is left out of this answer, so one of two remains. Its key is a file URL,
    // with a slash at the end for a folder.
    ASSERT_EQ(info.result().dictionary().size(), 1U);
    EXPECT_EQ(info.result()["file:///Source/tree/sub/"][KTURLFileResourceTypeKey].asString(),
              KTURLFileResourceTypeDirectory);
}

TEST_F(Actions, GarbageOnAStreamIsRefusedOrIgnored) {
    // Each pair is an action id and the raw first message under it, sent as it stands and not
    // built by the message class.
    const std::pair<std::uint32_t, std::string> messages[] = {
        {1, ""},
        {1, "Zgarbage"},
        {1, "Q\xc1"},
        {1, "Q" + std::string(1, '\x93') + std::string(3, '\x01')},
        {3, "Q\x81\xacStartingPath\x2a"},
        {99, "Q\x80"},
        {4, "Q\x81\xa9Operation\xa4rmrf"},
    };
    for (const auto& [actionID, message] : messages) {
        auto [client, server] = makeStreamPair(actionID);
        std::thread serving([&, server = std::move(server)] { m_handler->handleStream(*server); });
        ASSERT_OK(client->send(message));
        const auto answer = PVNActionMessage::receive(*client);
        // Ending the stream without an answer is fine; an answer that does come has to be a
        // refusal.
        if (answer) {
            const Value value = must(answer->value());
            EXPECT_FALSE(value["Refused"].isNone()) << value.description();
        }
        // Closed before the join, because a handler still waiting for another message would
        // otherwise keep its thread, and this test, from ending.
        client->close();
        serving.join();
    }
    EXPECT_EQ(must(files::list("/Dest")), std::vector<std::string>{});
}

TEST_F(Actions, AProgressReportThatArrivesAfterTheCompletionIsDropped) {
    std::vector<PVHaulwayServer::Status> heard;
    std::mutex lock;
    PVNSourceActionHandler handler("/", 4, [&](const PVHaulwayServer::Status& status) {
        std::lock_guard guard(lock);
        heard.push_back(status);
    });
    PVNStatusAction completion;
    // The list is empty but present, and that makes this status a completion; progress reports
    // leave it unset.
    completion.setErrorsAndWarnings(std::vector<Error>{});
    ASSERT_OK(runAgainst(handler, completion));
    PVNStatusAction late;
    late.setText("Copying");
    late.setPercentDone(40);
    // The sender still sees success; the report is just not passed to the block.
    ASSERT_OK(runAgainst(handler, late));

    ASSERT_EQ(heard.size(), 1U);
    ASSERT_TRUE(heard[0].errorsAndWarnings.has_value());
    EXPECT_TRUE(heard[0].errorsAndWarnings->empty());

    // A request for migration information begins a new round on the same handler, after which
    // progress is heard again.
    PVNMigrationInfoAction next;
    ASSERT_OK(runAgainst(handler, next));
    ASSERT_OK(runAgainst(handler, late));
    // The two are the completion and the progress sent after the request; the request itself adds
    // no status.
    EXPECT_EQ(heard.size(), 2U);
    EXPECT_FALSE(heard[1].errorsAndWarnings.has_value());
}

} // namespace
} // namespace portavo::test
