/*
 * Sends requests through the real queue and engine and checks how a run is planned, carried out,
 * cancelled or failed. A test scripts the calls it cares about, submits a request, waits for the
 * completion and then compares the journal, the listener's events, the request on disk and the
 * engine's state. Scripts have to be stored before the request is submitted, since the run starts
 * on its own from there. The engine outlives a single run, so several tests look for leftovers of
 * an earlier one. Tables of cases cover failed moves into place, the order of steps and the sizes
 * added up.
 */
#include "engine/run/EngineFixture.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "engine/PVEngineDelegateProxy.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/report/PVUsageTracing.h"
#include "paths/PVPaths.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "support/RecordedAnalytics.h"

namespace portavo::test {
namespace {

using namespace ::testing;
using enum PVMigrationClientError;
using EngineRun = EngineTest;

TEST_F(EngineRun, GoesFromTheQueueToAwaitingShove) {
    const auto analytics = RecordedAnalytics::install();
    steps->on("Files.process", [](PVMigrationEngineStep& step) {
        putFile(sandbox() / "Projects/plan.txt");
        step.completedSize = 3 << 20;
        step.engine()->migrateProgressString("Copying", step);
        // An empty text must not be passed on; the check below looks for the event it would have
        // left.
        step.engine()->migrateProgressString("", step);
        step.engine()->migrateProgressKey("CREATING_USER", {"Anna"}, step);
        return Result<>();
    });

    const Completion outcome = run();

    EXPECT_EQ(outcome.from, PVRequestState::Standard);
    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(outcome.messages, IsEmpty());
    // Each phase goes through all the steps before the next phase begins. The list is exact, so an
    // additional or repeated call fails as well.
    EXPECT_THAT(steps->journal(),
                ElementsAre("PeerToPeer.prepare", "Files.prepare", "AutoLoginUser.prepare",
                            "PeerToPeer.preProcess", "Files.preProcess", "AutoLoginUser.preProcess",
                            "PeerToPeer.process", "Files.process", "AutoLoginUser.process",
                            "PeerToPeer.postProcess", "Files.postProcess",
                            "AutoLoginUser.postProcess"));
    EXPECT_TRUE(files::exists(sandbox() / "Projects/plan.txt"));
    EXPECT_THAT(listener->events.get(), AllOf(IsSupersetOf({"started", "text Copying / (null)",
                                                            "status CREATING_USER Anna"}),
                                              Not(Contains("text  / (null)"))));

    // 3 << 20 bytes are 3 MiB, and the size is kept in MiB.
    EXPECT_EQ(requestOnDisk()->overallMigrationInfo.get()->size, 3u);
    EXPECT_EQ(analytics->event("MigrationCompleted")["Result"], "Success");
    EXPECT_TRUE(analytics->event("MigrationResults").isNone()) << "that is for after the restart";

    // Acknowledging a request that still awaits the restart brings no further state: the listener
    // has heard of Starting and Running, not of Done or Idle.
    engine().acknowledgeCompletedRequest();
    EXPECT_THAT(listener->states.get(),
                ElementsAre(PVEngineState::Starting, PVEngineState::Running));
}

TEST_F(EngineRun, SavesAwaitingShoveBeforeItAnnouncesIt) {
    // Reads the file inside the callback, as a client would that restarts the computer the moment
    // it is told. The result is atomic because the test's thread polls it meanwhile.
    struct Restarter : RecordingListener {
        void migrationRequestCompletedState(PVRequestState, PVRequestState,
                                            const std::vector<Error>&) override {
            found = requestOnDisk()->state.get();
        }
        std::atomic<PVRequestState> found = PVRequestState::Unknown;
    };
    const auto restarter = std::make_shared<Restarter>();
    listenToEngine(restarter);
    steps->on("Files.postProcess", [](PVMigrationEngineStep&) {
        // A slow disk: the save waits behind this until the completion is out, or for a while.
        manager().requestQueue().async([] { Event().waitFor(300ms); });
        return Result<>();
    });

    submit();

    // Waits for this listener's own finding and not for completion(), which follows the fixture's
    // listener and could return before this one has been told.
    ASSERT_TRUE(eventually([&] { return restarter->found != PVRequestState::Unknown; }));
    EXPECT_EQ(restarter->found, PVRequestState::AwaitingShove);
}

TEST_F(EngineRun, StartsNothingMoreAfterACancel) {
    const LogCapture log;
    const Event copying = steps->blockUntilCancelled("Files.process");
    const auto request = newRequest();
    manager().submitMigrationRequest(*request);
    // Without this wait the stop could arrive before the step is processing, and the last journal
    // line would be another one.
    ASSERT_TRUE(copying.waitFor(20s));

    engine().stop();

    const Completion outcome = completion();
    EXPECT_EQ(outcome.from, PVRequestState::Canceled);
    EXPECT_EQ(outcome.to, PVRequestState::Canceled);
    EXPECT_THAT(codesOf(outcome.messages), ElementsAre(UserCancelled));
    // Neither AutoLoginUser.process nor any postProcess follows, although the blocked step itself
    // returned success once it was released.
    EXPECT_EQ(steps->journal().back(), "Files.process");
    // The report that ends a run lists what every earlier run of the process did.
    EXPECT_THAT(log.text(), Not(ContainsRegex("Starting running of element [0-9]+: "
                                              "PVCommitDeferredSandboxElement")));

    // The completion is announced before the engine has let go of the request, so the checks on
    // the request, the scanner state and the history wait for Idle.
    ASSERT_TRUE(reaches(PVEngineState::Idle));
    EXPECT_EQ(engine().migrationRequest(), nullptr);
    EXPECT_EQ(engine().requestedDaemonScannerState().get(), 0u);
    EXPECT_TRUE(files::exists(*PVManager::historyPathForRequest(*request) / "Request"));

    // An assistant that comes now must not be shown the cancelled run's text.
    const auto late = std::make_shared<RecordingListener>();
    // A listener that is added gets told at once how things stand, so anything left of the
    // cancelled run would be among its events already.
    listenToEngine(late);
    EXPECT_THAT(late->events.get(), Each(Not(AnyOf(StartsWith("text"), StartsWith("percent")))));
}

TEST_F(EngineRun, DoesNotSkipWhatACancelledRequestHadStaged) {
    steps->on("Files.process", [](PVMigrationEngineStep& step) {
        // A completed folder covers itself, with or without the slash, and everything below it.
        // "/Projects 2/" only begins with the same letters and is not covered.
        step.engine()->copyCompletedForPath("/Projects/");
        EXPECT_TRUE(step.engine()->copyWasCompletedForPath("/Projects"));
        EXPECT_TRUE(step.engine()->copyWasCompletedForPath("/Projects/plan.txt"));
        EXPECT_FALSE(step.engine()->copyWasCompletedForPath("/Projects 2/"));
        // The path is known to the engine but not yet recorded in the request.
        EXPECT_THAT(step.migrationRequest()->completedPaths(), IsEmpty());
        // Stops the run from within the step's own call, after the path was noted, so the engine
        // has something it must forget.
        step.engine()->stop();
        return Result<>();
    });
    run();

    // Starts as true, so the test also fails if the second run never reaches the step.
    std::atomic<bool> wouldSkip = true;
    steps->on("Files.process", [&](PVMigrationEngineStep& step) {
        wouldSkip = step.engine()->copyWasCompletedForPath("/Projects/");
        return Result<>();
    });
    const Completion outcome = run();

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(outcome.messages, IsEmpty()) << "the earlier run's error is no concern of this one";
    EXPECT_FALSE(wouldSkip);
}

TEST_F(EngineRun, ReportsEachStepThatThrowsOnce) {
    for (const std::string name : {"Files", "AutoLoginUser"}) {
        // The name is captured by value because the loop variable is gone by the time the step
        // runs.
        steps->on(name + ".process", [name](PVMigrationEngineStep&) -> Result<void> {
            throw Exception("Oops", name);
        });
    }

    run();

    const auto request = engine().migrationRequest();
    // The exception's name and reason are joined as "Oops: Files". The exact list shows that
    // neither failure is reported twice.
    EXPECT_THAT(request->messages(), ElementsAre(Property(&Error::message, "Oops: Files"),
                                                 Property(&Error::message, "Oops: AutoLoginUser")));
    EXPECT_TRUE(request->hasFatalError.get());
    EXPECT_FALSE(PVUsageTracing::sharedInstance().success);
    // A throw while processing does not end the run: all three steps, the two that threw among
    // them, are still post-processed.
    EXPECT_THAT(steps->callersOf("postProcess"), SizeIs(3));
}

TEST_F(EngineRun, ProcessesNothingAfterAStepThrewInPrepare) {
    steps->on("Files.prepare",
              [](PVMigrationEngineStep&) -> Result<void> { throw Exception("Oops", "no plan"); });

    const Completion outcome = run();

    // Unlike a throw while processing, this one ends the run at once: AutoLoginUser is not even
    // prepared.
    EXPECT_THAT(steps->journal(), ElementsAre("PeerToPeer.prepare", "Files.prepare"));
    ASSERT_THAT(codesOf(outcome.messages), ElementsAre(FatalError, UserCancelled));
    // The outer error carries the exception's text for the person, while the underlying one names
    // the step's class, the exception and the phase.
    EXPECT_EQ(outcome.messages[0].message(), "Oops: no plan");
    EXPECT_EQ(outcome.messages[0].underlying()->message(),
              "PVMigrateFiles threw Oops during Preparing");
}

TEST_F(EngineRun, FailsVisiblyWithoutASandbox) {
    // A plain file takes the place of the folder that should hold the sandbox, so the sandbox
    // cannot be created. The trailing slash has to go for the path to name a file.
    const Path folder = sandbox().parent().withoutTrailingSlash();
    must(files::removeIfPresent(folder));
    putFile(folder);

    const Completion outcome = run();

    ASSERT_THAT(codesOf(outcome.messages), ElementsAre(FatalError, UserCancelled));
    EXPECT_EQ(outcome.messages[0].message(), localized("FILES_MIGRATE_FAILED_VERY_GENERIC"));
    EXPECT_THAT(steps->callersOf("preProcess"), IsEmpty());
}

TEST_F(EngineRun, FailsVisiblyWhenTheSourceCannotBeClassified) {
    steps->on("Files.prepare", [](PVMigrationEngineStep&) {
        // Called off from within prepare, when the run is already under way, so the failure has to
        // show before anything is pre-processed.
        manager().pathSystem()->cancelClassification();
        return Result<>();
    });

    EXPECT_THAT(codesOf(run().messages), ElementsAre(FatalError, UserCancelled));
    EXPECT_THAT(steps->callersOf("preProcess"), IsEmpty());
}

/// The move into place is the last thing an upgrade does before its closing tools.
struct FailedShove {
    const char* name;
    // Becomes the underlying error of the failed shove; when empty, the shove's error stands
    // alone.
    std::optional<Error> cause;
    /// What the person is told, when it is not the generic text.
    std::optional<std::string> message;
};

class EngineShove : public EngineTest, public WithParamInterface<FailedShove> {};

TEST_P(EngineShove, SaysWhichFilesWereNotPutInPlace) {
    const FailedShove& shove = GetParam();
    // AutoLoginUser is the last step of this request, so its postProcess is the last scripted call
    // in which the run can fail.
    steps->on("AutoLoginUser.postProcess", [&](PVMigrationEngineStep&) -> Result<void> {
        const Error failed("PVMigrationShoveElementError", ShoveFailed);
        return fail(shove.cause ? failed.causedBy(*shove.cause) : failed);
    });

    const std::vector<Error> messages = run().messages;

    // The shove's own error comes first, and the fatal error after it carries the text for the
    // person.
    ASSERT_THAT(codesOf(messages), ElementsAre(ShoveFailed, FatalError));
    EXPECT_EQ(messages[1].message(),
              shove.message.value_or(localized("FILES_MIGRATE_FAILED_VERY_GENERIC")));
}

// Only a cause with a message of its own reaches the person. A cause without one, and no cause at
// all, both lead to the generic text.
INSTANTIATE_TEST_SUITE_P(, EngineShove,
                         Values(FailedShove{"WithTheFailedFiles",
                                            Error("Shove", 5, "/Library/Note: busy"),
                                            "/Library/Note: busy"},
                                FailedShove{"WithoutTheFailedFiles", Error("Shove", 5), {}},
                                FailedShove{"WithoutACause", {}, {}}),
                         [](const auto& test) { return test.param.name; });

TEST_F(EngineRun, GivesAReplacedAccountsUIDToWhoeverReplacesIt) {
    // The new computer already has a ben with UID 502, whose account the request is going to
    // replace.
    must(computers->newBuilder().addAccount({"ben", "Ben Elsewhere", 502}));
    // Has the system read its accounts afresh, so that the one just added is seen.
    computers->newSystem()->invalidateCachedData();
    const auto request = newRequest();
    // Anna's own 501 is taken, and 502 would be the next free one.
    request->setUsersToTransfer({makeShared({.oldShortName = "anna", .newShortName = "anna2"}),
                                 makeShared({.oldShortName = "ben", .replacePrevious = true})});

    run(*request);

    const auto saved = requestOnDisk();
    EXPECT_TRUE(saved->predeterminedUIDs.get());
    // The table maps old UIDs to new ones. Ben takes over 502 from the account he replaces, so 502
    // stays 502; Anna finds 501 taken and 502 spoken for, and gets 503.
    EXPECT_THAT(saved->uidgidTranslator()->uidTranslationTable(),
                IsSupersetOf({Pair(501, 503), Pair(502, 502)}));
    const PVUserEntry anna = engine().migrationRequest()->userEntries().front();
    EXPECT_EQ(anna.shortName, "anna2");
    EXPECT_NE(anna.userObject, nullptr);
}

// A chosen user that the old computer lacks does not fail the run, but the UIDs are then not
// marked as settled in advance.
TEST_F(EngineRun, GoesOnWhenAChosenUserIsMissing) {
    const auto request = newRequest();
    request->setUsersToTransfer({makeShared({.oldShortName = "nobody-here"})});

    EXPECT_EQ(run(*request).to, PVRequestState::AwaitingShove);
    EXPECT_FALSE(requestOnDisk()->predeterminedUIDs.get());
}

TEST_F(EngineRun, HoldsAnUpgradeUntilTheDaemonsNextStart) {
    const auto request = newRequest();
    request->type.set(PVRequestType::OSUpgrade);
    manager().submitMigrationRequest(*request);
    ASSERT_TRUE(reaches(PVEngineState::Starting));
    // Lets the queue finish its work on the submission, so that the empty journal below means held
    // and not merely not begun.
    manager().waitForRequestQueue();

    // A request offered while another is held does not replace it; the UUID tells the two apart.
    engine().acceptNewMigrationRequest(newRequest());

    EXPECT_EQ(engine().migrationRequest()->uuid.get(), request->uuid.get());
    EXPECT_EQ(engine().requestedDaemonScannerState().get(), 0u);
    EXPECT_THAT(steps->journal(), IsEmpty());

    // The installer describes the phases of an upgrade.
    engine().delegate().engineProcessingText({"Upgrading", "Settings"});
    EXPECT_TRUE(eventually([&] {
        return std::ranges::count(listener->events.get(), "text Upgrading / Settings") == 1;
    }));
    // The installer's text goes to the listeners, once, but is not kept as the phase of the shared
    // progress status.
    const PVEngineProgressStatus status = PVEngineProgress::sharedEngineProgress().currentStatus();
    EXPECT_NE(status.phaseDescription, "Upgrading");
    EXPECT_NE(status.phaseSubDescription, "Settings");
}

struct Plan {
    const char* name;
    PVRequestType type;
    PVRequestState state;
    bool users;
    bool settings;
    // Journal names in the order in which the steps are processed.
    std::vector<std::string> steps;
    PVEngineState endsIn;
};

class EnginePlan : public EngineTest, public WithParamInterface<Plan> {};

TEST_P(EnginePlan, HasItsStepsInOrder) {
    const Plan& plan = GetParam();
    const auto request = newRequest();
    request->type.set(plan.type);
    request->state.set(plan.state);
    request->copiesUsers.set(plan.users);
    request->copiesMachineSettings.set(plan.settings);
    // Set in every case, yet only the upgrade after its restart is expected to have a GuestAccount
    // step.
    request->shouldMigrateGuest.set(true);

    EXPECT_THAT(run(*request).messages, IsEmpty());

    EXPECT_EQ(steps->callersOf("process"), plan.steps);
    EXPECT_TRUE(reaches(plan.endsIn));
}

// Type, state and choices together decide the plan. The request taken up again at AwaitingShove
// has no PeerToPeer, and its settings step is SystemSettingsOnly. After the restart a PC request
// has nothing left to process and stays in Done, while an upgrade still runs two steps and goes
// back to Idle by itself.
std::vector<Plan> plans() {
    using enum PVRequestState;
    using Type = PVRequestType;
    using Engine = PVEngineState;
    // clang-format off
    return {
        {"Everything", Type::Traditional, Standard, true, true,
         {"UserAccounts", "PeerToPeer", "UserData", "Groups", "Files", "SystemInfo", "AutoLoginUser"},
         Engine::Running},
        {"UsersTakenUpAgain", Type::Traditional, AwaitingShove, true, false,
         {"UserAccounts", "UserData", "Groups", "Files", "AutoLoginUser", "SystemSettingsOnly"},
         Engine::Running},
        {"PC", Type::Windows, Standard, true, false,
         {"PeerToPeer", "PCAccounts", "PCUserComponents", "PCImport", "PCSystem", "PCOther"},
         Engine::Running},
        {"PCAfterTheRestart", Type::Windows, PostReboot, true, true, {}, Engine::Done},
        {"UpgradeAfterTheRestart", Type::OSUpgrade, PostReboot, true, true,
         {"SystemInfo", "GuestAccount"}, Engine::Idle},
    };
    // clang-format on
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(, EnginePlan, ValuesIn(plans()),
                         [](const auto& test) { return test.param.name; });

struct Sizing {
    const char* name;
    PVRequestType type;
    std::vector<PVStepKind> sized;
};

class EngineSizing : public EngineTest, public WithParamInterface<Sizing> {};

TEST_P(EngineSizing, AddsUpTheStepsThatCopy) {
    Guarded<PVSizeAndCount> found;
    // Asked from PeerToPeer because both types of request have that step. The result is guarded,
    // as the step runs beside the test's thread.
    steps->on("PeerToPeer.process", [&](PVMigrationEngineStep& step) {
        found.set(step.engine()->finalSizeAndCountForMigrationRequest());
        return Result<>();
    });
    const auto request = newRequest();
    request->type.set(GetParam().type);

    run(*request);

    // Adds up the same figures that the factory gives the engine. Each kind also counts as one
    // item, so a kind added twice cannot pass for the kind of double its size.
    PVSizeAndCount expected;
    for (const PVStepKind kind : GetParam().sized)
        expected += steps->finalSizeAndCount(kind, engine());
    EXPECT_EQ(found.get(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    , EngineSizing,
    Values(Sizing{"Computer",
                  PVRequestType::Traditional,
                  {PVStepKind::UserData, PVStepKind::SystemInfo, PVStepKind::Files}},
           Sizing{"PC",
                  PVRequestType::Windows,
                  {PVStepKind::WindowsUserComponents, PVStepKind::WindowsSystemComponents,
                   PVStepKind::WindowsOtherComponents}}),
    [](const auto& test) { return test.param.name; });

} // namespace
} // namespace portavo::test
