/*
 * Drives the manager's smaller services through real files, a live server and child processes:
 * item copies, deferred installs, folder clean-up, warning filters, the path classifier and the
 * cancel watchdog. Three suite names are aliases of one fixture, so they differ only in how
 * results are grouped, while the watchdog tests derive from it to run in a process of their own.
 * Most tests call holdRequest first, because much of the manager's behaviour depends on the
 * request it currently holds. The manager outlives a single test, so servers, delegates and flags
 * set here are undone again, partly through atTestEnd.
 */
#include "engine/manager/ManagerFixture.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairingClient.h"
#include "paths/PVPaths.h"
#include "platform/base/Preferences.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/directory/Schema.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "utils/PVAnalyticsManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ItemCopies = ManagerFixture;

TEST_F(ItemCopies, OverwriteAndRepeatOnlyWhenAskedAndMoveDuringAnUpgrade) {
    holdRequest();
    putFile("/old/secret/file", "new");
    // The unusual mode is there for the check on /new/place: that folder does not exist yet, and
    // 0700 can only have come from the source's own folder.
    must(files::setMode("/old/secret", 0700));
    putFile("/taken", "old");

    // The result is left unchecked on purpose; what counts is that an existing destination keeps
    // its content when overwrite is not set.
    PVManager::copyItemAtPath("/old/secret/file", "/taken", {.trackCompletion = false});
    EXPECT_EQ(contentsOf("/taken"), "old");
    EXPECT_TRUE(PVManager::copyItemAtPath("/old/secret/file", "/taken",
                                          {.overwrite = true, .trackCompletion = false}));
    EXPECT_EQ(contentsOf("/taken"), "new");
    EXPECT_FALSE(PVManager::copyItemAtPath("/missing", "/copy"));

    // Neither /new nor /new/place exists here, so copyPath has to make the parents itself.
    EXPECT_TRUE(PVManager::copyPath("/old/secret/file", "/new/place/file", true));
    EXPECT_EQ(contentsOf("/new/place/file"), "new");
    EXPECT_EQ(must(files::status("/new/place")).mode, 0700u);
    // By now this source counts as copied, so the call reports success and yet writes nothing. A
    // true result therefore does not prove that the destination exists. The overwriting calls
    // above turn trackCompletion off to stay out of this bookkeeping.
    EXPECT_TRUE(PVManager::copyItemAtPath("/old/secret/file", "/again"));
    EXPECT_FALSE(files::isPresent("/again"));
    {
        // The capture lives in its own block, so that only the lines of this one copy can satisfy
        // the check.
        const LogCapture log;
        EXPECT_FALSE(PVManager::copyPath("/missing", "/nowhere/copy", true));
        EXPECT_TRUE(log.contains("copyPath: Copy failed /missing -> /nowhere/copy"));
    }

    // Under an upgrade the same call moves instead of copying: /taken disappears and its content
    // turns up at /moved.
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    EXPECT_TRUE(PVManager::copyItemAtPath("/taken", "/moved"));
    EXPECT_FALSE(files::isPresent("/taken"));
    EXPECT_EQ(contentsOf("/moved"), "new");
}

using DeferredInstalls = ManagerFixture;

TEST_F(DeferredInstalls, WhateverIsStagedIsCommittedWhoeverStagedIt) {
    // As by an earlier life of the daemon.
    putFile(must(DeferredInstallManager::open("HELD"))->rootPath() / "Library/earlier");
    // The same identifier as above makes the held request continue with the sandbox that already
    // contains Library/earlier.
    holdRequest("HELD");
    // A ".." at the root stays at the root, so this destination means /private/etc/link, which is
    // where the link is looked for at the end.
    const auto byTool = manager().sandboxPathForDestinationPath("/../private/etc/link");
    ASSERT_TRUE(byTool);
    must(files::createLink(*byTool, "not here yet"));

    EXPECT_TRUE(manager().commitDeferredSandbox());
    acknowledge();
    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());

    EXPECT_TRUE(files::exists("/Library/earlier"));
    // The link's target does not exist, so the check asks about the link itself and not about what
    // it leads to.
    EXPECT_TRUE(files::isLink("/private/etc/link"));
}

TEST_F(DeferredInstalls, ACancelledRequestsFilesNeverArrive) {
    putFile("/source/cancelled");
    putFile("/source/folder/wanted", "new");
    putFile("/Library/folder/wanted", "old");
    const auto cancelled = holdRequest("CANCELLED");
    ASSERT_TRUE(manager().deferInstallSourcePath("/source/cancelled", "/Library/cancelled"));
    ASSERT_TRUE(manager().commitDeferredSandbox());
    // The cancel comes after a successful commit, which shows that even files already handed over
    // are dropped once the manager is done with the request.
    cancelled->cancel();
    manager().doneWithCurrentRequest();
    EXPECT_EQ(DeferredInstallManager::find("CANCELLED"), nullptr);
    cancelled->state.set(PVRequestState::Done);
    acknowledge();

    holdRequest("NEXT");
    // A whole folder is staged over one that already exists, and the file inside it must be
    // replaced, not kept.
    ASSERT_TRUE(manager().deferInstallSourcePath("/source/folder", "/Library/folder"));
    ASSERT_TRUE(manager().commitDeferredSandbox());
    // Committing only hands the files over. The destination still reads "old" until
    // placeDeferredFiles runs.
    EXPECT_EQ(contentsOf("/Library/folder/wanted"), "old");
    EXPECT_THAT(DeferredInstallManager::placeDeferredFiles(), IsEmpty());

    EXPECT_EQ(contentsOf("/Library/folder/wanted"), "new");
    EXPECT_FALSE(files::isPresent("/Library/cancelled"));
}

TEST_F(DeferredInstalls, AreOnlyForTheRunningSystemAndReportAFailedHandOver) {
    holdRequest();
    // Three kinds of destination are refused: another volume, a path that reaches that volume only
    // after its ".." is resolved, and a relative path.
    for (const Path elsewhere : {"/Volumes/Target/file", "/tmp/../Volumes/Target/file", "file"})
        EXPECT_EQ(manager().sandboxPathForDestinationPath(elsewhere), std::nullopt);
    // With nothing staged there is nothing to hand over, and that counts as success.
    EXPECT_TRUE(manager().commitDeferredSandbox());
    EXPECT_FALSE(manager().deferInstallSourcePath("/missing", "/file"));

    putFile(*manager().sandboxPathForDestinationPath("/file"));
    // The anchor keeps the sandbox's parent folder read-only for as long as it lives, so it needs
    // a name; a temporary would be gone before the commit that has to fail.
    const auto readOnly = must(files::Anchor::confine(
        manager().deferredInstallManager()->rootPath().parent(), files::Anchor::Access::ReadOnly));
    EXPECT_FALSE(manager().commitDeferredSandbox());

    environment::set("__OSINSTALL_ENVIRONMENT", "1");
    EXPECT_FALSE(PVManager::deferredInstallAvailableForPath("/Library/Preferences/file"));
    // The environment belongs to the whole process, so the variable must go again before other
    // tests run. The expectation above does not end the test when it fails, so this line is still
    // reached.
    environment::set("__OSINSTALL_ENVIRONMENT", std::nullopt);
}

using ManagerServices = ManagerFixture;

TEST_F(ManagerServices, ZombieCleanupRemovesOnlyEmptyFoldersAndEntersNoShare) {
    const Path top = PVUniqueSparseBundleMountPath;
    // Empty folders nested three deep: removing "gone" takes a clean-up that works from the
    // innermost folder outwards.
    must(files::createFolders(top / "gone/uuid/share"));
    must(files::createFolders(top / "live/share/Empty backup folder"));
    putFile(top / "stray/file");
    // The anchor plays the part of a share in use. While it is held, even the empty folder inside
    // must survive, since the clean-up may not go in.
    auto share = std::optional(must(files::Anchor::confine(top / "live/share")));

    PVManager::cleanupAnyZombieBackloreDirectories();
    EXPECT_THAT(must(files::list(top)), ElementsAre("live", "stray"));
    EXPECT_TRUE(files::isFolder(top / "live/share/Empty backup folder"));
    EXPECT_TRUE(files::exists(top / "stray/file"));

    // With the share released and the stray file deleted, only empty folders remain, so the second
    // pass removes all of them and the top folder too.
    share.reset();
    must(files::remove(top / "stray/file"));
    PVManager::cleanupAnyZombieBackloreDirectories();
    EXPECT_FALSE(files::isPresent(top));
}

TEST_F(ManagerServices, OnlyInternalSystemsSeeTheDirectorysAuthorizationWarning) {
    const Error cause(directory::errorDomain, directory::ErrorCode::NotAuthorized);
    // Only this one has both marks, a general warning and the directory's refusal as its cause.
    // The other two share one mark each and must stay visible on every system, which shows that
    // neither mark alone hides an error.
    const Error hidden = Error("Step", PVMigrationClientError::GeneralWarning).causedBy(cause);
    const Error fatal = Error("Step", PVMigrationClientError::FatalError).causedBy(cause);
    const Error plain("Step", PVMigrationClientError::GeneralWarning);
    holdRequest()->addMessages({fatal, hidden, plain});

    EXPECT_THAT(manager().filteredErrorsAndWarningsFromRequest(), ElementsAre(fatal, plain));
    SystemVariant::replace(std::make_shared<InternalVariant>());
    EXPECT_THAT(manager().filteredErrorsAndWarningsFromRequest(),
                ElementsAre(fatal, hidden, plain));
}

TEST_F(ManagerServices, AClassifierMustFitBothSystemsAndIsKeptOnceTheEngineRuns) {
    const Path volume = m_root.addVolume("Source");
    putSystem(volume);
    const auto source = PVSystem_Daemon::create(volume);
    const auto pather =
        PVPaths::create(source, PVSystem_Daemon::currentSystem(), PVRequestType::Traditional);
    pather->setAvoidUsingSystemScanner(true);
    manager().submitPathSystem(pather);
    const auto request = holdRequest();
    // While a request is held, submitting null does not clear the classifier; removePathSystem
    // below does that.
    manager().submitPathSystem(nullptr);
    EXPECT_EQ(manager().pathSystem(), pather);

    // This is a second object for the very same volume, and it is still refused: the classifier
    // must have been built from the request's own system object, not merely from an equal path.
    request->sourceSystem.set(PVSystem_Daemon::create(volume));
    EXPECT_FALSE(manager().verifyPathSystem());
    request->sourceSystem.set(source);
    EXPECT_TRUE(manager().verifyPathSystem());
    // Both systems still fit here, so the refusal comes from the type alone; the classifier was
    // made for a traditional migration.
    request->type.set(PVRequestType::Windows);
    EXPECT_FALSE(manager().verifyPathSystem());
    EXPECT_FALSE(manager().verifyWindowsAnalyzer());

    manager().removePathSystem();
    EXPECT_TRUE(pather->isCancelled());
}

// Records the two things the relay test waits for, the text shown and the final state, and ignores
// the other callbacks.
class CompletionListener final : public MigrationProgressEventsListener {
public:
    void engineStartedWithRequestUUID(const std::string&, PVRequestType) override {}
    void engineProcessingText(const PVProcessingText& shown) override { text.set(shown.text); }
    void enginePercentDone(std::optional<double>) override {}
    void engineMinutesRemaining(double, std::optional<double>) override {}
    void engineProgressUpdate(const PVEngineProgressStatus&) override {}
    void migrationRequestCompletedState(PVRequestState, PVRequestState advancingTo,
                                        const std::vector<Error>&) override {
        // Keeps the state the request is advancing to, not the one it is leaving, so that Done is
        // seen as soon as completion is reported.
        state = advancingTo;
    }

    // The test polls these two while callbacks may come in on other threads, hence the guard and
    // the atomic.
    Guarded<std::optional<std::string>> text;
    std::atomic<PVRequestState> state = PVRequestState::Unknown;
};

TEST_F(ManagerServices, ServesOneComputerAtATimeAndRelaysItsMigration) {
    using Reason = PVServerStart::Reason;
    const auto start = [] {
        return manager().startNetworkMigrationServerUsingSourcePath("/", "secret").reason;
    };
    const auto listener = std::make_shared<CompletionListener>();
    manager().engine()->addDelegate(listener);
    // The clean-up owns its own reference to the listener, so it does not depend on the local
    // variable still being there.
    atTestEnd([listener] { manager().engine()->removeDelegate(listener); });

    ASSERT_EQ(start(), Reason::Started);
    EXPECT_EQ(start(), Reason::AlreadyServing);
    const auto report = manager().haulwayServer()->statusBlock();
    report({.text = "Copying"});
    EXPECT_TRUE(eventually([&] { return listener->text.get() == "Copying"; }));
    // A report that carries only text is progress and must not end the migration.
    EXPECT_EQ(listener->state, PVRequestState::Unknown);
    // The list is present but empty, which differs from leaving it out: it marks the end, and no
    // errors in it means Done.
    report({.errorsAndWarnings = std::vector<Error>()});
    EXPECT_TRUE(eventually([&] { return listener->state == PVRequestState::Done; }));

    manager().stopNetworkMigrationServer();
    // Serving this computer to itself would show its own migration twice.
    manager().allowLocalNetworkServer.set(true);
    // The daemon keeps the allowance for its life.
    atTestEnd([] { manager().allowLocalNetworkServer.set(false); });
    ASSERT_EQ(start(), Reason::Started);
    EXPECT_FALSE(manager().haulwayServer()->statusBlock());
    manager().stopNetworkMigrationServer();

    // No server is running any more, so the refusal comes from the held request, and its reason
    // differs from AlreadyServing.
    holdRequest();
    EXPECT_EQ(start(), Reason::EngineIsBusy);
}

// The PC agents' secret, written into the settings' file while the daemon runs, must be out of it
// before a computer that pairs can fetch that file.
TEST_F(ManagerServices, TakesThePCAgentsSecretOutOfTheSettingsBeforeServing) {
    must(Preferences::standard().setValue(PVWindowsAgentSessionSecretKey,
                                          Value(std::string("agents-secret-5e2b"))));
    ASSERT_EQ(manager().startNetworkMigrationServerUsingSourcePath("/", std::nullopt).reason,
              PVServerStart::Reason::Started);
    atTestEnd([] { manager().stopNetworkMigrationServer(); });
    EXPECT_FALSE(
        contentsOf("/Library/Preferences/com.quinvo.portavo.plist").contains("agents-secret-5e2b"));
    // The secret has been moved, not lost: the daemon can still read it after it has left the
    // file.
    EXPECT_EQ(PVSystem_Daemon_Windows::agentSessionSecret(), "agents-secret-5e2b");
}

// Tells whether something listens on the port of this computer. The system completes a connection
// for a listening socket by itself, so true does not mean that the server has handled it.
bool acceptsConnections(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    const bool accepted =
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return accepted;
}

// A server that is being stopped still serves until it has gone, a pairing among what it ends:
// no other starts meanwhile.
TEST_F(ManagerServices, NoSecondServerStartsWhileTheFirstStillServes) {
    using Reason = PVServerStart::Reason;
    const auto start = [] {
        return manager().startNetworkMigrationServerUsingSourcePath("/", std::nullopt).reason;
    };
    ASSERT_EQ(start(), Reason::Started);
    // The port is read now because haulwayServer returns null once the stop has begun.
    const std::uint16_t port = manager().haulwayServer()->port();
    ASSERT_NE(port, 0);
    // A computer pairs, and the code waits for this computer's person.
    PVNPairingClient peer(must(PVNIdentity::generate()));
    Event shown;
    // The connect call blocks while the passcode is awaited, and nobody enters one, so the pairing
    // is still open when the server is told to stop.
    std::thread pairing([&] {
        std::ignore = peer.connect({.address = "127.0.0.1",
                                    .port = port,
                                    .serverKeyDigest = must(PVHaulwaySSL::identity())->keyDigest(),
                                    .protocolVersion = 4,
                                    .showPasscode = [&](std::uint64_t) { shown.set(); }});
    });
    ASSERT_TRUE(shown.waitFor(20s));

    std::thread stopper([] { manager().stopNetworkMigrationServer(); });
    // The manager lets go of its server before the server has gone. Starting right after that hits
    // the gap in which two could overlap.
    while (manager().haulwayServer())
        std::this_thread::yield();
    // Either answer is right, depending on how far the stop has come. Started is allowed only if
    // the old port no longer takes connections.
    const Reason second = start();
    // The first has gone whenever another could start.
    if (second == Reason::Started)
        EXPECT_FALSE(acceptsConnections(port));
    else
        EXPECT_EQ(second, Reason::AlreadyServing);
    // The stopper is joined first, since stopping the server is what ends the pairing and lets the
    // other thread return.
    stopper.join();
    pairing.join();
    manager().stopNetworkMigrationServer();
}

/// Shows on the standard error what the migration's end reports as its error.
class ErrorEcho final : public PVAnalyticsManager {
    // Events without a text under "Error" are skipped. Standard error is used because a death test
    // matches its pattern against the child's output there.
    void record(std::string_view event, const Dictionary& payload) override {
        if (const auto error = lookUp(payload, "Error").asString())
            std::fputs(fmt::format("{}: {}\n", event, *error).c_str(), stderr);
    }
};

class CancelWatchdog : public ManagerFixture {
protected:
    // Differs from 0, the code with which the watchdog ends the process, so the exit code alone
    // tells the two endings apart.
    static constexpr int survived = 7;

    /// Only for a death test: the process ends in a minute, unless the watchdog ends it before.
    void runForAMinute(const std::function<void()>& cancel) {
        // The clock stands still once the watchdog acts, so that the minute cannot overtake the
        // end it is making.
        std::atomic<bool> acting = false;
        // The handle must stay alive for as long as lines are to be echoed. Each line goes to
        // standard error for the death test's pattern.
        const auto echo = Log::observe([&acting](LogLevel, const std::string& line) {
            std::fputs(line.c_str(), stderr);
            if (line.contains("Cancel Watchdog:"))
                acting = true;
        });
        // The process ends from within this function, so the fixture's destructor does not run,
        // and the root has to be destroyed by hand.
        atProcessExit([this] { std::destroy_at(&m_root); });
        PVAnalyticsManager::replace(std::make_shared<ErrorEcho>());
        holdRequest();
        cancel();
        Queue::global().after(60s, [] { exitProcess(survived); });
        advanceUntil([&acting] { return acting.load(); }, 1s);
        // Nobody can set this event, so the wait holds the thread until the process exits.
        // Returning would make the death test fail.
        Event().wait();
    }
};

TEST_F(CancelWatchdog, EndsOnlyADaemonThatIsStillCancelling) {
    // Nothing finishes the cancel of a request that has no run.
    EXPECT_EXIT(runForAMinute([] { manager().engine()->stop(); }), ::testing::ExitedWithCode(0),
                "Cancel Watchdog: Killing daemon(.|\n)*: Watchdog Triggered");
    // The watchdog is armed but nothing is being cancelled, so the minute passes and the process
    // ends with 7.
    EXPECT_EXIT(runForAMinute([] { manager().armCancellationWatchdog(); }),
                ::testing::ExitedWithCode(survived), "");
}

} // namespace
} // namespace portavo::test
