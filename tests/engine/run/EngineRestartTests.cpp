// A daemon is killed, and a new process takes its request up from the in-flight file.

#include "engine/run/EngineFixture.h"

#include "support/RecordedAnalytics.h"

#include <csignal>

namespace portavo::test {
namespace {

using namespace ::testing;

class EngineRestart : public EngineTest {
protected:
    // The first daemon is this same test, run again as a child up to inFirstDaemon(). It finds its
    // parent's computers through the environment.
    void SetUp() override { m_parentsRoot = shareComputersWithChild(computers, sourceUUID); }

    void inFirstDaemon(const std::function<void()>& life) {
        ASSERT_EXIT((startDaemon(), life(), std::raise(SIGKILL)), KilledBySignal(SIGKILL), "");
    }

    void startSecondDaemon() {
        startDaemon();
        manager().scanRequestQueue();
    }

    /// What the start-up program does with the request in flight, which it answers.
    std::shared_ptr<PVMigrationRequest> advanceAsTheStartUpProgramDoes() {
        const auto request = requestOnDisk();
        request->disableSaving.set(true);
        must(BootTime::renew());
        request->advanceToNextState();
        request->nudgeBootTime();
        must(archive::write(PVMigrationInFlightLocation, request->encode(), 0600));
        return request;
    }

private:
    std::optional<SystemRoot> m_parentsRoot;
};

TEST_F(EngineRestart, KeepsWhatWasRecordedButNotWhatWasOnlyStaged) {
    inFirstDaemon([&] {
        const Event halfWay;
        steps->on("SystemInfo.process", [halfWay](PVMigrationEngineStep& step) {
            putFile(sandbox() / "Library/Preferences/half");
            step.engine()->copyCompletedForPath("/Library/Preferences/");
            step.progressCompletedForKey("transferredSystemPreferences");
            step.progressCompletedForKey("computerName");
            manager().waitForRequestQueue();
            halfWay.set();
            Event().wait();
            return Result<>();
        });
        const auto request = newRequest();
        request->copiesNetworkSettings.set(true);
        manager().submitMigrationRequest(*request);
        halfWay.waitFor(20s);
    });
    ASSERT_TRUE(files::exists(sandbox() / "Library/Preferences/half"));

    steps->on("SystemInfo.process", [](PVMigrationEngineStep& step) {
        EXPECT_TRUE(step.hasProgressForKey("computerName"));
        EXPECT_FALSE(step.hasProgressForKey("transferredSystemPreferences"));
        EXPECT_FALSE(step.engine()->copyWasCompletedForPath("/Library/Preferences/"));
        EXPECT_FALSE(files::exists(sandbox() / "Library"));
        return Result<>();
    });
    startSecondDaemon();

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
    EXPECT_THAT(steps->callersOf("process"), Contains("SystemInfo"));
}

// A client may answer the completion as soon as it hears of it, before the run has settled.
TEST_F(EngineRestart, AnAcknowledgementThatAnswersTheCompletionAtOnceIsKeptUntilTheEngineIsDone) {
    inFirstDaemon([&] { run(); });
    const auto request = advanceAsTheStartUpProgramDoes();

    struct Acknowledging : RecordingListener {
        void migrationRequestCompletedState(PVRequestState from, PVRequestState to,
                                            const std::vector<Error>& messages) override {
            RecordingListener::migrationRequestCompletedState(from, to, messages);
            if (to == PVRequestState::Done)
                engine().acknowledgeCompletedRequest();
        }
    };
    listenToEngine(std::make_shared<Acknowledging>());
    startSecondDaemon();

    EXPECT_EQ(completion().to, PVRequestState::Done);
    EXPECT_TRUE(reaches(PVEngineState::Idle));
    EXPECT_FALSE(files::exists(PVMigrationInFlightLocation));
    EXPECT_TRUE(files::exists(*PVManager::historyPathForRequest(*request) / "Request"));
}

// A network source that ends its session once it is told of the completion suspends the run, and
// the request is read again from its file.
TEST_F(EngineRestart, AnAcknowledgementBeforeASuspensionIsKeptForTheRequestReadAgain) {
    inFirstDaemon([&] { run(); });
    advanceAsTheStartUpProgramDoes();

    struct AcknowledgingThenSuspended : RecordingListener {
        void migrationRequestCompletedState(PVRequestState from, PVRequestState to,
                                            const std::vector<Error>& messages) override {
            RecordingListener::migrationRequestCompletedState(from, to, messages);
            if (to != PVRequestState::Done)
                return;
            engine().acknowledgeCompletedRequest();
            engine().suspend();
        }
    };
    listenToEngine(std::make_shared<AcknowledgingThenSuspended>());
    const LogCapture log;
    startSecondDaemon();
    ASSERT_EQ(completion().to, PVRequestState::Done);

    // The engine's return to idle has the manager read the request again.
    EXPECT_TRUE(eventually([] { return !files::exists(PVMigrationInFlightLocation); }));
    EXPECT_TRUE(reaches(PVEngineState::Idle));
    EXPECT_TRUE(log.contains("Engine: Client acknowledged request completion, disposing."));
}

TEST_F(EngineRestart, AnAcknowledgementWhileADoneRequestIsTakenUpDisposesOfIt) {
    inFirstDaemon([&] { run(); });
    const auto request = requestOnDisk();
    request->disableSaving.set(true);
    request->state.set(PVRequestState::Done);
    must(archive::write(PVMigrationInFlightLocation, request->encode(), 0600));

    startDaemon();
    const Observation acknowledging = engine().observeState([](const PVEngineState& state) {
        if (state == PVEngineState::Starting)
            engine().acknowledgeCompletedRequest();
    });
    const LogCapture log;
    manager().scanRequestQueue();

    EXPECT_TRUE(eventually([] { return !files::exists(PVMigrationInFlightLocation); }));
    EXPECT_TRUE(reaches(PVEngineState::Idle));
    EXPECT_TRUE(log.contains("Engine: Client acknowledged request completion, disposing."));
    // Archived into the target's history, as one that the daemon finished itself would be.
    EXPECT_TRUE(files::exists(Path(PVMigrationHistoryLocation) /
                              fmt::format("Migration-{}", *request->uuid.get()) / "Request"))
        << log.text();
}

TEST_F(EngineRestart, NeverClaimsAwaitingShoveOverAWipedSandbox) {
    inFirstDaemon([&] { run(); });
    ASSERT_EQ(requestOnDisk()->state.get(), PVRequestState::AwaitingShove);
    must(BootTime::renew());

    // What the clients are told while the run plans, before it wipes the sandbox: one told of
    // staged items would prepare a restart that finds nothing to move.
    std::atomic<PVRequestState> whilePlanning = PVRequestState::Unknown;
    steps->on("Files.prepare", [&](PVMigrationEngineStep&) {
        whilePlanning = PVManager::currentRequest()->state.get();
        return Result<>();
    });
    std::atomic<PVRequestState> whileStaging = PVRequestState::Unknown;
    steps->on("Files.preProcess", [&](PVMigrationEngineStep&) {
        whileStaging = requestOnDisk()->state.get();
        return Result<>();
    });
    startSecondDaemon();

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
    EXPECT_EQ(whilePlanning, PVRequestState::Standard);
    EXPECT_EQ(whileStaging, PVRequestState::Standard);
}

TEST_F(EngineRestart, FinishesAfterTheRestartWithoutItsSource) {
    inFirstDaemon([&] {
        steps->on("Files.process", [](PVMigrationEngineStep& step) {
            step.completedSize = 7 << 20;
            step.warningWithMessage("A font was left behind.");
            return Result<>();
        });
        run();
    });

    const auto request = advanceAsTheStartUpProgramDoes();
    computers->unplugOld();
    const auto analytics = RecordedAnalytics::install();

    startSecondDaemon();

    const Completion outcome = completion();
    EXPECT_EQ(outcome.from, PVRequestState::PostReboot);
    EXPECT_EQ(outcome.to, PVRequestState::Done);
    const Value results = analytics->event("MigrationResults");
    EXPECT_EQ(results["TotalDataSize"].asReal(), 7);
    EXPECT_EQ(results["Error"], "General Warning");
    EXPECT_EQ(results["SourceType"], "Unknown Type");
    EXPECT_EQ(results["RequestState"], "Post-Reboot - Done");

    ASSERT_TRUE(reaches(PVEngineState::Done));
    const auto late = std::make_shared<RecordingListener>();
    listenToEngine(late);
    ASSERT_THAT(late->completions.get(), SizeIs(1));
    EXPECT_THAT(late->completions.get()[0].messages, SizeIs(1));

    engine().acknowledgeCompletedRequest();
    EXPECT_EQ(engine().state(), PVEngineState::Idle);
    EXPECT_FALSE(files::exists(PVMigrationInFlightLocation));
    EXPECT_TRUE(files::exists(*PVManager::historyPathForRequest(*request) / "Request"));
}

} // namespace
} // namespace portavo::test
