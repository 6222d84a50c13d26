// portavo-startup runs as a restart of the sample computer would run it, and is killed on its way.

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Walker.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/BootTime.h"
#include "platform/system/root/Preboot.h"
#include "service/protocol/PVMigrationClientError.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <csignal>

namespace portavo::test {
namespace {

using testing::IsEmpty;

constexpr std::string_view requestIdentifier = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
constexpr files::Owner anna{501, 20};
const Path deferredFile = "/private/etc/deferred.conf";

/// A tree by path: kind, owner, mode and contents, without times.
using Snapshot = std::map<Path, std::string>;

bool changesWithEveryStart(const Path& path) {
    return path.isAtOrBelow("/private/var/db/platform/") || path.isAtOrBelow("/private/var/log/") ||
           path.isSameAs(PVMigrationInFlightLocation);
}

std::string describe(const Path& path, const files::Status& status) {
    std::string contents;
    if (status.isFile())
        contents = contentsOf(path);
    else if (status.isLink())
        contents = files::readLink(path).value_or("<unreadable>");
    return fmt::format("{} {}:{} {:o} {}", static_cast<int>(status.type), status.owner.user,
                       status.owner.group, status.mode, contents);
}

Snapshot snapshot(const Path& top = "/") {
    Snapshot items;
    files::Walker walker(top);
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->visit == files::Walker::Visit::LeaveFolder)
            continue;
        const Path path = entry->path.withoutTrailingSlash();
        if (changesWithEveryStart(path)) {
            if (entry->visit == files::Walker::Visit::EnterFolder)
                walker.skipContents();
            continue;
        }
        items[path.isRoot() || path.empty() ? Path("/") : path] =
            describe(entry->path, entry->status);
    }
    return items;
}

const int fileKind = static_cast<int>(files::Type::File);

bool isFolder(const std::string& item) {
    return item.starts_with(fmt::format("{} ", static_cast<int>(files::Type::Folder)));
}

/// Each path that differs, with what it holds in each (the contents shortened).
std::vector<std::string> differences(const Snapshot& actual, const Snapshot& expected) {
    std::vector<std::string> found;
    const auto shown = [](const Snapshot& items, const Path& path) {
        const auto item = items.find(path);
        return item == items.end() ? std::string("<none>") : item->second.substr(0, 40);
    };
    std::set<Path> paths;
    for (const auto& [path, item] : actual)
        paths.insert(path);
    for (const auto& [path, item] : expected)
        paths.insert(path);
    for (const Path& path : paths) {
        if (shown(actual, path) != shown(expected, path) ||
            actual.contains(path) != expected.contains(path) ||
            (actual.contains(path) && actual.at(path) != expected.at(path)))
            found.push_back(fmt::format("{}: is \"{}\", expected \"{}\"", path, shown(actual, path),
                                        shown(expected, path)));
    }
    return found;
}

Path staging() {
    return Path("/") / PVSandboxTools::sandboxPath();
}

/// The state in which the daemon leaves a migration that waits for the restart.
class Startup : public testing::Test {
protected:
    void SetUp() override {
        const auto request = PVMigrationRequest::create();
        request->uuid.set(std::string(requestIdentifier));
        request->state.set(PVRequestState::AwaitingShove);
        request->updateBootTime();
        request->sandboxPath.set(PVSandboxTools::sandboxPath());
        ASSERT_OK(files::createFolders(PVMigrationQueueLocation));
        ASSERT_OK(archive::write(PVMigrationInFlightLocation, request->encode()));

        const std::string preboot = preboot::identifier().value();
        ASSERT_OK(
            plist::write(preboot::migrationModeMarker(preboot), Dictionary{{"MigrationMode", 1}}));
        ASSERT_OK(plist::write(preboot::bootFile(preboot),
                               Dictionary{{"Kernel Flags", "-migrationroot"}}));

        const auto deferred = must(DeferredInstallManager::open(std::string(requestIdentifier)));
        putFile(deferred->rootPath() / deferredFile.clamped(), "deferred");
        ASSERT_OK(deferred->prepareWithDeferredFileList({deferredFile}));
    }

    /// A new home, files that land one by one in a folder of the target, and one that replaces a
    /// file there.
    void stageHome(int sharedFiles = 3) {
        for (int index = 0; index < 3; ++index)
            putFile(staging() / fmt::format("Users/anna/Documents/note-{}.txt", index),
                    fmt::format("note {}", index), 0600, anna);
        for (int index = 0; index < sharedFiles; ++index)
            putFile(staging() / fmt::format("Users/Shared/shared-{}.txt", index),
                    fmt::format("shared {}", index), 0644, anna);
        putFile(staging() / "Users/anna/Documents/Reports/2025.txt", "report", 0640, anna);
        putFile("/Library/Preferences/com.quinvo.clock.plist", "old");
        putFile(staging() / "Library/Preferences/com.quinvo.clock.plist", "migrated");
    }

    /// What the target holds once everything is in place.
    static Snapshot expectedTarget() {
        Snapshot expected;
        const Snapshot staged = snapshot(staging());
        for (const auto& [path, item] : snapshot()) {
            if (!path.isAtOrBelow(staging().withoutTrailingSlash()))
                expected[path] = item;
        }
        const Path top = staging().withoutTrailingSlash();
        for (const auto& [path, item] : staged) {
            const std::optional<Path> below = path.relativeTo(top);
            if (!below || below->empty())
                continue;
            const Path placed = Path("/") / *below;
            // A folder that is there already keeps what it had.
            if (!expected.contains(placed) || !isFolder(item))
                expected[placed] = item;
        }
        expected[deferredFile] = fmt::format("{} 0:0 644 deferred", fileKind);
        const std::string preboot = preboot::identifier().value();
        expected.erase(preboot::migrationModeMarker(preboot));
        expected.erase(preboot::bootFile(preboot));
        return expected;
    }

    Process::Launch startup(std::string faultPoint = {}) const {
        Process::Launch launch{.program = installation::program("portavo-startup"),
                               .arguments = {"--root", computers.newHostPath().bytes}};
        if (!faultPoint.empty())
            launch.environment["PORTAVO_FAULT_POINT"] = std::move(faultPoint);
        return launch;
    }

    Process::Exit runStartup(std::string faultPoint = {}) const {
        return must(Process::run(startup(std::move(faultPoint)), 60s));
    }

    static std::shared_ptr<PVMigrationRequest> requestOnDisk() {
        return must(PVMigrationRequest::decode(must(
            archive::read(PVMigrationInFlightLocation, PVMigrationRequest::archiveClasses()))));
    }

    static bool startupFilesAreThere() {
        const std::string preboot = preboot::identifier().value();
        return files::isPresent(preboot::migrationModeMarker(preboot)) ||
               files::isPresent(preboot::bootFile(preboot));
    }

    SampleComputers computers;
};

TEST_F(Startup, PutsTheStagedTreeInPlaceAndLeavesTheRequestForThePostRebootRun) {
    stageHome();
    const Snapshot expected = expectedTarget();
    const BootTime before = BootTime::current();

    ASSERT_TRUE(runStartup().succeeded());

    EXPECT_THAT(differences(snapshot(), expected), IsEmpty());
    EXPECT_EQ(contentsOf("/Users/anna/Documents/note-0.txt"), "note 0");
    EXPECT_EQ(contentsOf("/Library/Preferences/com.quinvo.clock.plist"), "migrated");
    EXPECT_EQ(contentsOf(deferredFile), "deferred");
    EXPECT_FALSE(files::isPresent(staging()));
    EXPECT_FALSE(startupFilesAreThere());
    EXPECT_GT(BootTime::current(), before);

    const auto request = requestOnDisk();
    EXPECT_EQ(request->state.get(), PVRequestState::AwaitingReboot);
    EXPECT_THAT(request->messages(), IsEmpty());
    // The daemon that starts next takes it up as Post-Reboot.
    EXPECT_TRUE(request->didReboot());
    EXPECT_EQ(request->nextState(), PVRequestState::PostReboot);
}

TEST_F(Startup, GivesTheSameTargetWhenKilledAtAnyOfItsStepsAndRunAgain) {
    stageHome();
    const Snapshot expected = expectedTarget();

    for (const std::string point : {"startup.renewedBootTime", "startup.movedTree",
                                    "startup.placedDeferredFiles", "startup.advancedRequest"}) {
        SCOPED_TRACE(point);
        const Process::Exit killed = runStartup(point);
        EXPECT_TRUE(killed.bySignal && killed.status == SIGKILL);
        EXPECT_TRUE(startupFilesAreThere());
    }
    ASSERT_TRUE(runStartup().succeeded());

    EXPECT_THAT(differences(snapshot(), expected), IsEmpty());
    EXPECT_FALSE(startupFilesAreThere());
    const auto request = requestOnDisk();
    EXPECT_EQ(request->state.get(), PVRequestState::AwaitingReboot);
    EXPECT_THAT(request->messages(), IsEmpty());
    EXPECT_EQ(request->nextState(), PVRequestState::PostReboot);

    // A later start only renews the boot time.
    ASSERT_TRUE(runStartup().succeeded());
    EXPECT_THAT(differences(snapshot(), expected), IsEmpty());
    EXPECT_EQ(requestOnDisk()->nextState(), PVRequestState::PostReboot);
}

TEST_F(Startup, GivesTheSameTargetWhenKilledWhileMovingTheTree) {
    stageHome(3000);
    const Snapshot expected = expectedTarget();

    // Each kill comes a little later into its run than the one before, and every run takes up
    // what the ones before it left.
    int killedWhileMoving = 0;
    for (Seconds delay = 2ms; delay < 2s; delay *= 1.1) {
        const std::size_t stagedBefore = snapshot(staging()).size();
        const Process running = must(Process::start(startup()));
        if (running.waitFor(delay))
            break;
        running.signal(SIGKILL);
        running.wait();
        const std::size_t stagedAfter = snapshot(staging()).size();
        if (stagedAfter > 0 && stagedAfter < stagedBefore)
            ++killedWhileMoving;
    }
    ASSERT_TRUE(runStartup().succeeded());

    EXPECT_THAT(differences(snapshot(), expected), IsEmpty());
    EXPECT_EQ(requestOnDisk()->state.get(), PVRequestState::AwaitingReboot);
    EXPECT_FALSE(startupFilesAreThere());
    RecordProperty("KilledWhileMoving", killedWhileMoving);
}

TEST_F(Startup, SweepsWhatAKilledWriteOfTheRequestLeftInTheQueue) {
    stageHome();
    const Snapshot expected = expectedTarget();
    // A run killed while it wrote the request leaves the replacement beside it, and so does a
    // daemon killed while it wrote the start-up files.
    putFile(Path(PVMigrationQueueLocation) / ".portavo-partial-0011223344556677", "half a request");
    const std::string preboot = preboot::identifier().value();
    for (const Path& file : {preboot::migrationModeMarker(preboot), preboot::bootFile(preboot)})
        putFile(file.parent() / ".portavo-partial-8899aabbccddeeff", "half a start-up file");

    ASSERT_TRUE(runStartup().succeeded());

    EXPECT_THAT(differences(snapshot(), expected), IsEmpty());
    EXPECT_EQ(requestOnDisk()->state.get(), PVRequestState::AwaitingReboot);
}

TEST_F(Startup, KeepsWhatCouldNotBeMovedAndSaysSoInTheRequest) {
    stageHome();
    // A file never replaces a folder that holds something.
    putFile("/Users/anna/Documents/Reports/2025.txt/kept", "kept");
    putFile(staging() / "Users/anna/Documents/Reports/2025.txt", "report", 0640, anna);
    // Nor does a deferred file.
    putFile(deferredFile / "kept", "kept");

    ASSERT_TRUE(runStartup().succeeded());

    EXPECT_EQ(contentsOf("/Users/anna/Documents/note-2.txt"), "note 2");
    EXPECT_EQ(contentsOf("/Users/anna/Documents/Reports/2025.txt/kept"), "kept");
    EXPECT_EQ(contentsOf(staging() / "Users/anna/Documents/Reports/2025.txt"), "report");
    EXPECT_FALSE(startupFilesAreThere());
    const auto request = requestOnDisk();
    EXPECT_EQ(request->state.get(), PVRequestState::AwaitingReboot);
    EXPECT_EQ(contentsOf(deferredFile / "kept"), "kept");
    ASSERT_EQ(request->messages().size(), 2U);
    EXPECT_TRUE(hasCode(request->messages()[0], PVMigrationClientError::ShoveFailed));
    EXPECT_TRUE(hasCode(request->messages()[1], PVMigrationClientError::GeneralWarning));
    EXPECT_TRUE(request->hasFatalError.get());
}

TEST_F(Startup, RefusesARootThatADaemonHolds) {
    stageHome();
    const Snapshot before = snapshot();
    SystemRoot held = must(SystemRoot::open(computers.newHostPath()));
    ASSERT_OK(held.lock());

    const Process::Exit refused = runStartup();

    EXPECT_FALSE(refused.succeeded());
    EXPECT_THAT(differences(snapshot(), before), IsEmpty());
    EXPECT_TRUE(preboot::isInMigrationMode());
}

TEST_F(Startup, MovesNothingUnlessTheMarkerAndTheRequestBothAskForIt) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        PVRequestState expectedState;
    };
    const std::vector<Case> cases{
        {"NoMarker",
         [] {
             const std::string preboot = preboot::identifier().value();
             ASSERT_OK(files::remove(preboot::migrationModeMarker(preboot)));
         },
         PVRequestState::AwaitingShove},
        {"RequestStillRunning",
         [] {
             const auto request = requestOnDisk();
             request->disableSaving.set(true);
             request->state.set(PVRequestState::Standard);
             ASSERT_OK(archive::write(PVMigrationInFlightLocation, request->encode()));
         },
         PVRequestState::Standard},
        {"RequestNotOwnedByRoot",
         [] { ASSERT_OK(files::setOwner(PVMigrationInFlightLocation, anna)); },
         PVRequestState::AwaitingShove},
    };
    stageHome();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        each.arrange();
        const Snapshot staged = snapshot(staging());

        ASSERT_TRUE(runStartup().succeeded());

        EXPECT_THAT(differences(snapshot(staging()), staged), IsEmpty());
        EXPECT_EQ(contentsOf("/Library/Preferences/com.quinvo.clock.plist"), "old");
        EXPECT_EQ(requestOnDisk()->state.get(), each.expectedState);
        EXPECT_FALSE(startupFilesAreThere());
        // What was handed over goes in place at every start.
        EXPECT_EQ(contentsOf(deferredFile), "deferred");
        SetUp();
    }
}

} // namespace
} // namespace portavo::test
