/*
 * Runs the Windows copy actions against two kinds of agent and checks what reaches the disk.
 * PCAgentHandler serves a sample PC for the ordinary and interrupted copies, while
 * copyFromHostileAgent sends hand-made entries that a proper agent would not. Placer is the
 * delegate of both actions: it turns component locations into paths under "/Dest" and notes which
 * files were finished. Refused entries do not fail the transfer itself; they show up afterwards in
 * the action's error and its list of failures.
 */
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/windows/PVNWindowsCopyAction.h"
#include "networking/actions/windows/PVWindowsCopyPathAction.h"
#include "platform/base/text/Text.h"
#include "platform/files/Attributes.h"
#include "rig/pcagent/PCAgent.h"
#include "rig/sample/PC.h"
#include "support/LoopbackStreams.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <thread>

namespace portavo::test {
namespace {

using Tag = PVNActionMessage::Tag;

/// Places a component's files as "/Dest/<domain>/<path>", and refuses what it is told to.
struct Placer final : PVNWindowsCopyActionDelegate, PVNWindowsCopyPathActionDelegate {
    std::optional<Path> copyActionPathForXMURLString(PVNWindowsCopyAction&,
                                                     const std::string& location) override {
        constexpr std::string_view prefix = "x-migration://";
        if (!location.starts_with(prefix) || refused.contains(location))
            return std::nullopt;
        return Path("/Dest/" + location.substr(prefix.size()));
    }
    void copyActionUpdatedFile(PVNWindowsCopyAction&, const PVNWindowsFile&,
                               std::uint64_t) override {
        ++updates;
    }
    // Adds up lengths over all finished files, so a file reported twice after a resumed copy shows
    // both in `finished` and in `bytes`.
    void copyActionFinishedFile(PVNWindowsCopyAction&, const PVNWindowsFile& file,
                                std::uint64_t length) override {
        finished.push_back(file.path);
        bytes += length;
    }
    bool copyActionShouldFail(PVNWindowsCopyAction&) override { return false; }
    bool copyActionShouldContinue(PVNWindowsCopyAction&) override { return true; }

    void copyActionUpdatedFile(PVWindowsCopyPathAction&, const PVNWindowsFile&,
                               std::uint64_t) override {}
    // Path copies have no location, so the local path is noted instead. Both kinds of action
    // append to the same `finished`; a test that runs several must check or clear it in between.
    void copyActionFinishedFile(PVWindowsCopyPathAction&, const PVNWindowsFile& file,
                                std::uint64_t) override {
        finished.push_back(file.localPath.string());
    }
    bool copyActionShouldContinue(PVWindowsCopyPathAction&) override { return true; }

    // Compared as whole locations, scheme included; a folder listed here does not cover what lies
    // below it.
    std::set<std::string> refused;
    std::vector<std::string> finished;
    std::uint64_t bytes = 0;
    int updates = 0;
};

/// Plays an agent that sends whatever the test gives it, and then ends the copy.
Result<void> copyFromHostileAgent(PVNAction& action, const std::vector<Value>& entries,
                                  std::function<void(PVNStream&)> extra = {}) {
    // The stream pair carries the action's own ID, and the two ends are then driven from two
    // threads, as each side waits for the other's messages.
    auto [client, server] = makeStreamPair(static_cast<std::uint32_t>(action.actionID()));
    // Takes the action's request, then sends the entries, whatever `extra` adds, and a zero return
    // code. Results of sending are dropped, since what counts is how the action judges what it
    // got.
    std::thread agent([&, server = std::move(server)] {
        (void)PVNActionMessage::receive(*server);
        (void)PVNActionMessage::sendValue(*server, Tag::Entries, Value::arrayOf(entries));
        if (extra)
            extra(*server);
        (void)PVNActionMessage::sendValue(*server, Tag::Answer, Dictionary{{"ReturnCode", 0}});
    });
    Result<void> outcome = action.sendOverStream(*client);
    // The thread refers to `entries` and `extra` by reference, so it must end before this function
    // returns.
    agent.join();
    return outcome;
}

// Builds a well-formed entry whose size agrees with its contents: "written", 7 bytes, for a file.
// A folder has mode 0755 whatever `mode` says, and no contents.
Value entry(std::string path, files::Type type, unsigned mode = 0644) {
    PVNCopyEntry item{.path = std::move(path)};
    item.type = type;
    item.mode = type == files::Type::Folder ? 0755 : mode;
    if (type == files::Type::File) {
        item.contents = "written";
        item.size = item.contents->size();
    }
    return item.toValue();
}

// `root` is declared first, so the scratch root exists before the other members and goes away
// after them. The sample PC lies in its outside area, while "/Dest" and "/Outside" are made as
// paths within it.
class WindowsActions : public testing::Test {
protected:
    WindowsActions() {
        pc = must(sample::makePC(root.outside().path() / "pc"));
        must(files::createFolders("/Dest"));
        must(files::createFolders("/Outside"));
    }

    /// The agent, serving the sample PC that portavo-sample makes.
    PCAgentHandler agent() {
        // The handler captures the fixture, so it must not outlive the test. Its lines go through
        // a Guarded text, as they may come from the thread that serves.
        return PCAgentHandler(Path("/Volumes/PCDisks"), [this](std::string_view line) {
            said.with([&](std::string& text) { text += std::string(line) + "\n"; });
        });
    }

    ScratchRoot root;
    sample::PC pc;
    Guarded<std::string> said;
    Placer placer;
};

TEST_F(WindowsActions, AComponentCopyPlacesEachFileWhereItsLocationSays) {
    // Makes the sample PC's folder reachable at "/Volumes/PCDisks", the place the agent serves
    // from. It is kept in a variable so that it lasts for the whole test.
    auto anchor = must(files::Anchor::create("/Volumes/PCDisks", root.outside().path() / "pc"));
    PCAgentHandler served = agent();
    PVNWindowsCopyAction pictures(2, 0);
    pictures.setDelegate(&placer);
    ASSERT_OK(runAgainst(served, pictures));
    EXPECT_EQ(pictures.error(), std::nullopt);
    // 256U << 10 is 262144 bytes; the size on disk and the bytes reported below must both come to
    // this.
    EXPECT_EQ(must(files::status("/Dest/user.anna.pictures/Holiday/Beach.jpg")).size, 256U << 10);
    EXPECT_THAT(placer.finished,
                testing::ElementsAre("x-migration://user.anna.pictures/Holiday/Beach.jpg"));
    EXPECT_EQ(placer.bytes, 256U << 10);
    EXPECT_GT(placer.updates, 0);

    // José's name travels as it is; the folder of a user's component is made on the way.
    PVNWindowsCopyAction documents(5, 0);
    documents.setDelegate(&placer);
    ASSERT_OK(runAgainst(served, documents));
    EXPECT_EQ(contentsOf("/Dest/user.José.documents/Notas.txt"), "Comprar pan.\n");
}

TEST_F(WindowsActions, AComponentCopyCutInMidStreamResumesWithoutWritingAFileTwice) {
    auto anchor = must(files::Anchor::create("/Volumes/PCDisks", root.outside().path() / "pc"));
    PCAgentHandler served = agent();
    PVNWindowsCopyAction pictures(2, 0);
    pictures.setDelegate(&placer);
    // The first message is the picture's entry; the link breaks in the middle of its contents.
    EXPECT_FALSE(runAgainst(served, pictures, 1));
    EXPECT_TRUE(placer.finished.empty());
    // The same action object runs again, because a fresh one would know nothing of the broken
    // attempt.
    ASSERT_OK(runAgainst(served, pictures));
    EXPECT_EQ(must(files::status("/Dest/user.anna.pictures/Holiday/Beach.jpg")).size, 256U << 10);
    // One finished file and 262144 bytes over both runs: had the first attempt been reported as
    // well, either number would be larger.
    EXPECT_EQ(placer.finished.size(), 1U);
    EXPECT_EQ(placer.bytes, 256U << 10);

    // Here the files came whole and only the answer was lost: the agent is asked for no more.
    placer.finished.clear();
    PVNWindowsCopyAction documents(1, 0);
    documents.setDelegate(&placer);
    EXPECT_FALSE(runAgainst(served, documents, 1));
    ASSERT_OK(runAgainst(served, documents));
    // The list covers both runs, so each file must have been finished exactly once although the
    // action ran twice.
    EXPECT_THAT(placer.finished,
                testing::ElementsAre("x-migration://user.anna.documents/Letter.txt",
                                     "x-migration://user.anna.documents/Recipes/Smörgåstårta.txt"));
    EXPECT_EQ(contentsOf("/Dest/user.anna.documents/Recipes/Smörgåstårta.txt"),
              "Bread, shrimps, patience.\n");
}

TEST_F(WindowsActions, AComponentCopyWritesOnlyPlainFilesAndFoldersAndListsWhatItRefused) {
    PVNCopyEntry link{.path = "x-migration://user.anna.documents/link"};
    link.type = files::Type::Link;
    link.linkTarget = "/Outside";
    PVNCopyEntry flagged{.path = "x-migration://user.anna.documents/flagged"};
    flagged.type = files::Type::File;
    // 06755 is the ordinary 0755 plus the set-user and set-group bits, 06000. The file itself is
    // acceptable, so it is to be written with 0755 and not refused.
    flagged.mode = 06755;
    flagged.contents = "runs as root";
    flagged.size = flagged.contents->size();
    // The length is given because the value contains zero bytes; without it the string would end
    // at the first of them.
    flagged.attributes = {{"trusted.portavo.flags", std::string("\x02\0\0\0", 4)}};
    placer.refused = {"x-migration://user.anna.documents/nowhere"};
    // Three good entries are mixed with three bad ones, so the test also shows that a refusal does
    // not stop the entries that come after it.
    const std::vector<Value> entries = {
        entry("x-migration://user.anna.documents/sub", files::Type::Folder),
        entry("x-migration://user.anna.documents/sub/fine", files::Type::File),
        link.toValue(),
        flagged.toValue(),
        entry("x-migration://user.anna.documents/nowhere", files::Type::File),
        entry("not a location", files::Type::File),
    };
    PVNWindowsCopyAction action(1, 0);
    action.setDelegate(&placer);
    // The transfer succeeds in spite of the refusals, since the agent did finish with code 0. What
    // was refused is asked of the action below.
    ASSERT_OK(copyFromHostileAgent(action, entries));

    EXPECT_EQ(contentsOf("/Dest/user.anna.documents/sub/fine"), "written");
    EXPECT_FALSE(files::isPresent("/Dest/user.anna.documents/link"));
    const auto status = must(files::status("/Dest/user.anna.documents/flagged"));
    EXPECT_EQ(status.mode, 0755U);
    EXPECT_EQ(status.owner, (files::Owner{0, 0}));
    EXPECT_THAT(must(files::attributeNames("/Dest/user.anna.documents/flagged")),
                testing::IsEmpty());
    // Had the link been made or followed, something could have landed here.
    EXPECT_EQ(must(files::list("/Outside")), std::vector<std::string>{});
    ASSERT_TRUE(action.error());
    EXPECT_TRUE(action.error()->is(PVNWindowsCopyActionErrorDomain,
                                   PVNWindowsCopyActionError::FilesRefused));
    EXPECT_THAT(action.failedLocations(),
                testing::UnorderedElementsAre("x-migration://user.anna.documents/link",
                                              "x-migration://user.anna.documents/nowhere",
                                              "not a location"));
    // The folder "sub" was made but is not reported, as this callback tells of files. The flagged
    // file counts as finished, because it lost its extra mode bits and attribute but not its
    // contents.
    EXPECT_THAT(placer.finished, testing::ElementsAre("x-migration://user.anna.documents/sub/fine",
                                                      "x-migration://user.anna.documents/flagged"));
}

TEST_F(WindowsActions, APathCopyStaysInsideItsDestinationAndWritesNothingPrivileged) {
    auto anchor = must(files::Anchor::create("/Volumes/PCDisks", root.outside().path() / "pc"));
    PCAgentHandler served = agent();
    PVWindowsCopyPathAction custom("C:\\Users\\anna\\AppData\\Roaming\\Sketchpad", "/Dest/custom");
    // The given path contains no variables, so its expanded form is the same text.
    custom.setExpandedPath("C:\\Users\\anna\\AppData\\Roaming\\Sketchpad");
    custom.setDelegate(&placer);
    ASSERT_OK(runAgainst(served, custom));
    EXPECT_EQ(must(files::status("/Dest/custom/Brushes.db")).size, 8U << 10);
    // Checked before the second action starts, since that one adds to the same list.
    EXPECT_THAT(placer.finished, testing::ElementsAre("/Dest/custom/Brushes.db"));
    EXPECT_EQ(custom.error(), std::nullopt);

    PVNCopyEntry link{.path = "out"};
    link.type = files::Type::Link;
    link.linkTarget = "/Outside";
    PVWindowsCopyPathAction hostile("C:\\Tool", "/Dest/tool");
    hostile.setDelegate(&placer);
    // Paths are relative to "/Dest/tool", with "" for that folder itself. "../escape" would
    // therefore end up at "/Dest/escape", outside the destination but still inside "/Dest", which
    // is where the test looks for it.
    ASSERT_OK(copyFromHostileAgent(hostile, {entry("", files::Type::Folder),
                                             entry("../escape", files::Type::File), link.toValue(),
                                             entry("setuid", files::Type::File, 04755),
                                             PVNCopyEntry{.path = "", .leave = true}.toValue()}));
    EXPECT_FALSE(files::isPresent("/Dest/escape"));
    EXPECT_FALSE(files::isPresent("/Dest/tool/out"));
    // 04755 loses its set-user bit, 04000, and leaves 0755; the file is kept, so it is absent from
    // the failed paths.
    EXPECT_EQ(must(files::status("/Dest/tool/setuid")).mode, 0755U);
    ASSERT_TRUE(hostile.error());
    EXPECT_TRUE(hostile.error()->is(PVWindowsCopyPathActionErrorDomain,
                                    PVWindowsCopyPathActionError::FilesRefused));
    EXPECT_THAT(hostile.failedPaths(), testing::UnorderedElementsAre("../escape", "out"));
}

} // namespace
} // namespace portavo::test
