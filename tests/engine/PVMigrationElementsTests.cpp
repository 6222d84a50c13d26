#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/elements/PVCommitDeferredSandboxElement.h"
#include "engine/elements/PVMigrationKernelManagementUtilityElement.h"
#include "engine/elements/PVMigrationShoveElement.h"
#include "engine/elements/PVMigrationStepElement.h"
#include "engine/elements/PVMigrationUpdateDriverCacheElement.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/Uuid.h"
#include "platform/system/Installation.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct ScriptedStep : PVMigrationEngineStep {
    ScriptedStep(std::weak_ptr<PVMigrateEngine> engine, std::string name)
        : PVMigrationEngineStep(std::move(engine)), name(std::move(name)) {}

    std::string_view className() const override { return name; }
    Result<void> process() override { return work(); }
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override {
        return phase == PVStepPhase::Process ? 10s : 1s;
    }

    std::string name;
    std::function<Result<void>()> work = [] { return Result<void>(); };
};

struct ShoveListener : PVShoveElementDelegate {
    void shoveFailed() override { heard.emplace_back("failed"); }
    void shoveCompletedSuccessfully() override { heard.emplace_back("completed"); }
    std::vector<std::string> heard;
};

/// The engine holds a request whose source never turns up, so the tests run its elements by hand.
class MigrationElements : public testing::Test {
protected:
    MigrationElements() {
        const auto order = PVMigrationRequest::create();
        order->uuid.set(uuid::generate());
        order->sourceSystemLongTermIdentifier.set(
            PVLongTermIdentifier::of(PVSystemClass::Plain, "absent"));
        manager.submitMigrationRequest(*order);
        if (!eventually([&] { return engine->isEngineState(PVEngineState::Starting); }))
            throw std::runtime_error("The request was not accepted.");
        manager.waitForRequestQueue();
        request = engine->migrationRequest();
        request->targetSystem.set(computers.newSystem());
    }
    /// The request waits for its source for as long as the engine holds it, which would keep the
    /// next test's request out.
    ~MigrationElements() override {
        manager.waitForRequestQueue();
        returnEngineToIdle();
    }

    std::shared_ptr<ScriptedStep> step(std::string name = "Step") const {
        return std::make_shared<ScriptedStep>(engine, std::move(name));
    }

    std::shared_ptr<PVMigrationRequest> requestOnDisk() {
        manager.waitForRequestQueue();
        return must(PVMigrationRequest::decode(must(
            archive::read(PVMigrationInFlightLocation, PVMigrationRequest::archiveClasses()))));
    }

    SampleComputers computers;
    PVManager& manager = PVManager::sharedManager();
    std::shared_ptr<PVMigrateEngine> engine = manager.engine();
    std::shared_ptr<PVMigrationRequest> request;
};

TEST_F(MigrationElements, AStepsResumeRecordLosesNothingAndReachesTheDisk) {
    const auto first = step();
    {
        std::vector<std::jthread> copiers;
        for (int thread = 0; thread < 4; ++thread) {
            copiers.emplace_back([&] {
                for (int item = 0; item < 50; ++item)
                    first->addProgress(item, "copied");
            });
        }
    }
    first->progressCompletedForKey("done");
    first->progressCompletedForKey("undone");
    first->setProgress({}, "undone");

    EXPECT_TRUE(step()->hasProgressForKey("done"));
    EXPECT_FALSE(step("Other")->hasProgressForKey("done"));
    const Value saved = requestOnDisk()->progressForStep("Step");
    EXPECT_EQ(saved["copied"].array().size(), 200u);
    EXPECT_EQ(saved.dictionary().size(), 2u);
}

TEST_F(MigrationElements, AStepRecordsItsFailuresUnderItsOwnName) {
    const auto files = step("Files");
    const Error fatal = files->fatalErrorWithMessage("No room.", Error::posix(ENOSPC));
    files->copyFailedToCopyFile("/heard of", false);
    files->copyFailedToCopyFile("/news", true);

    const auto warnings = files->warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], fatal);
    EXPECT_TRUE(fatal.is("FilesError", PVMigrationClientError::FatalError));
    EXPECT_TRUE(fatal.underlying()->isPosix(ENOSPC));
    EXPECT_TRUE(warnings[1].is("FilesFileError", PVMigrationClientError::FileCopyWarning));
    EXPECT_THAT(warnings[1].message(), testing::HasSubstr("/news"));
}

TEST_F(MigrationElements, UnlistedStepsSortAfterTheListedOnes) {
    const auto first = step(PVMigrateEngine::sortOrder().front());
    const auto last = step(PVMigrateEngine::sortOrder().back());
    EXPECT_TRUE(first->compare(*last) < 0);
    EXPECT_TRUE(step("A")->compare(*last) > 0);
    EXPECT_TRUE(step("A")->compare(*step("B")) == 0);
}

TEST_F(MigrationElements, ProgressAndTimeLeftMoveOnWithEachStep) {
    const auto second = step();
    const PVMigrationStepElement::Steps steps{step(), second, step()};
    PVMigrationStepElement element(engine, steps, PVStepPhase::Process);
    const auto parent = Progress::create(100);
    element.parentProgress.set(parent);
    element.calculateProgressPercentages(60s);
    second->work = [&] {
        EXPECT_EQ(second->parentProgress.get()->completedUnitCount(), 33);
        EXPECT_EQ(element.estimateTimeRemaining(), 20s);
        second->completedSize = 700;
        return Result<void>();
    };

    EXPECT_EQ(second->estimateTimeRemaining(), 13s);
    EXPECT_OK(element.run());
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    EXPECT_EQ(element.completedSize(), 700u);
    EXPECT_EQ(element.estimateTimeRemaining(), 0s);
    EXPECT_EQ(second->estimateTimeRemaining(), 2s);
}

TEST_F(MigrationElements, WhatAStepThrowsIsKeptAndTheNextStepStillRuns) {
    const auto ours = step(), foreign = step(), odd = step(), failing = step();
    ours->work = []() -> Result<void> { throw Exception("Broken", "no reason"); };
    foreign->work = []() -> Result<void> { throw std::out_of_range("too far"); };
    odd->work = []() -> Result<void> { throw 42; };
    failing->work = []() -> Result<void> { return fail("Last", 2); };
    // The daemon's report keeps what every earlier run of the process noted.
    const auto timesNotedThrown = [] {
        const auto notes = PVMigrationReport::sharedReport().notes();
        const auto found = notes.find("Exception thrown during Process");
        return found == notes.end() ? 0 : found->second.count();
    };
    const auto notedBefore = timesNotedThrown();

    const auto result =
        PVMigrationStepElement(engine, {ours, foreign, odd, failing}, PVStepPhase::Process).run();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain(), "Last");
    const auto fatal = [](const char* message) {
        return Error("PVMigrationStepElementError", PVMigrationClientError::FatalError, message);
    };
    EXPECT_THAT(ours->warnings(), ElementsAre(fatal("Broken: no reason")));
    EXPECT_THAT(foreign->warnings(), ElementsAre(fatal("std::out_of_range: too far")));
    EXPECT_THAT(odd->warnings(), ElementsAre(fatal("UnknownException: not a standard exception")));
    EXPECT_THAT(failing->warnings(), IsEmpty());
    EXPECT_EQ(ours->lastCompletedPhase, PVStepPhase::Process);
    EXPECT_GT(timesNotedThrown(), notedBefore);
}

TEST_F(MigrationElements, TheShovePutsTheStagedTreeInPlaceOrSaysWhyNot) {
    const auto listener = std::make_shared<ShoveListener>();
    PVMigrationShoveElement element(engine);
    element.delegate.set(listener);
    const Path sandbox = Path("/") / PVSandboxTools::sandboxPath();
    putFile(sandbox / "Library/Note", "staged");

    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    EXPECT_OK(element.run());
    EXPECT_FALSE(files::exists("/Library/Note"));

    PVManager::setGlobalRequestTypeOverride(PVRequestType::Unknown);
    EXPECT_OK(element.run());
    EXPECT_EQ(contentsOf("/Library/Note"), "staged");

    request->targetSystem.set(nullptr);
    const auto failed = element.run();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(
        failed.error().is("PVMigrationShoveElementError", PVMigrationClientError::ShoveFailed));
    EXPECT_TRUE(failed.error().underlying());
    EXPECT_THAT(listener->heard, ElementsAre("completed", "failed"));
}

TEST_F(MigrationElements, KernelToolsAreRunIfPresentAndNeverFailTheRun) {
    LogCapture log;
    EXPECT_OK(PVMigrationUpdateDriverCacheElement(engine).run());
    EXPECT_OK(PVMigrationKernelManagementUtilityElement(engine).run());
    EXPECT_TRUE(log.contains("Failed rebuilding KWR Cache!"));

    const HostPath tools = computers.outside().folder("tools");
    const auto anchor = must(files::Anchor::create("/Tools/", tools));
    putFile("/Tools/kernwright", "#!/bin/sh\ntest \"$*\" = migrate\n", 0755);
    installation::setExtraToolFolder(tools);
    EXPECT_OK(PVMigrationKernelManagementUtilityElement(engine).run());
    EXPECT_TRUE(log.contains("Done rebuilding KWR Cache!"));
    EXPECT_THAT(request->messages(), IsEmpty());
}

TEST_F(MigrationElements, DeferredFilesThatCannotBeHandedOverLeaveAWarning) {
    putFile(*manager.sandboxPathForDestinationPath("/private/etc/hosts"));
    {
        const auto readOnly =
            must(files::Anchor::confine("/private/var/db/", files::Anchor::Access::ReadOnly));
        EXPECT_OK(PVCommitDeferredSandboxElement(engine).run());
    }
    EXPECT_OK(PVCommitDeferredSandboxElement(engine).run());

    const auto messages = request->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(hasCode(messages[0], PVMigrationClientError::GeneralWarning));
}

} // namespace
} // namespace portavo::test
