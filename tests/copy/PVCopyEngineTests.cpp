#include "copy/CopyFixture.h"

#include "copy/PVSandboxTools.h"
#include "engine/progress/PVEngineProgress.h"
#include "platform/base/queues/Progress.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// A copier that does what its test says in place of copying.
struct ScriptedCopier : PVCopyEngineCopier {
    PVCopierResult processReturningError() override {
        TRY(PVCopyEngineCopier::processReturningError());
        return script ? script(*this) : PVCopierResult();
    }
    std::function<PVCopierResult(ScriptedCopier&)> script;
};

PVCopierResult failing(ScriptedCopier&) {
    return fail("Test", 7);
}

class CopyEngine : public CopyFixture {
protected:
    std::shared_ptr<ScriptedCopier> add(std::optional<Path> source, std::uint64_t size = 0,
                                        decltype(ScriptedCopier::script) script = {}) {
        auto copier = std::make_shared<ScriptedCopier>();
        copier->setRelativeSourcePath(source);
        copier->setRelativeDestinationPath(source);
        copier->setCopySize(size, 1);
        copier->script = std::move(script);
        m_engine->addCopier(copier);
        return copier;
    }

    std::shared_ptr<Progress> attachToParent() {
        auto parent = Progress::create(100);
        m_engine->setParentProgress(parent);
        m_engine->setParentProgressPendingUnits(100);
        return parent;
    }

    std::vector<std::string> takeCalls() { return std::exchange(m_delegate->calls, {}); }
};

TEST_F(CopyEngine, AFailedCopierIsReportedOnceAndTheRestStillRun) {
    add("/a", 10, failing);
    add("/b/.DS_Store", 20, failing);
    add("/c", 40);

    EXPECT_FALSE(m_engine->run());
    EXPECT_THAT(takeCalls(),
                ElementsAre("started /a", "failed /a", "lost /a", "started /b/.DS_Store",
                            "failed /b/.DS_Store", "started /c", "succeeded /c"));
    EXPECT_TRUE(m_delegate->lastError->is("Test", 7));
    EXPECT_EQ(m_engine->completedSize(), 40);
    EXPECT_EQ(m_delegate->rates.back(), 0);

    m_delegate->handlesFailures = false;
    m_engine->reset();
    add("/a", 0, failing);
    EXPECT_FALSE(m_engine->run());
    EXPECT_THAT(takeCalls(), ElementsAre("started /a", "report /a"));
}

TEST_F(CopyEngine, ASecondRunSkipsOnlyWhatWasRecordedAsCompleted) {
    add("/done/");
    add("/failed", 0, failing);
    add("/untracked")->setTracksCompletedPaths(false);
    add("/repeated")->setRepeatCopyIfCompleted(true);
    add(std::nullopt);
    m_engine->run();
    add("/done/inside");
    takeCalls();

    m_engine->run();
    std::erase_if(m_delegate->calls, [](const auto& call) { return !call.starts_with("started"); });
    EXPECT_THAT(takeCalls(), ElementsAre("started /failed", "started /untracked",
                                         "started /repeated", "started (null)"));
}

TEST_F(CopyEngine, ACancelFailsTheRunningCopierAndStartsNoOther) {
    const auto parent = attachToParent();
    const auto cancelled = add("/a", 0, [&](ScriptedCopier&) {
        m_engine->cancel();
        return PVCopierResult();
    });
    add("/b");

    EXPECT_FALSE(m_engine->run());
    EXPECT_THAT(takeCalls(), ElementsAre("started /a", "failed /a", "lost /a"));
    EXPECT_EQ(m_delegate->lastError, std::nullopt);
    EXPECT_FALSE(cancelled->wasCompletedEarlier());
    EXPECT_EQ(parent->fractionCompleted(), 1);

    add("/refused");
    EXPECT_THAT(m_engine->sourcePaths(), ElementsAre("/a", "/b"));
    EXPECT_TRUE(m_engine->runWithCopier(std::make_shared<ScriptedCopier>()));
}

TEST_F(CopyEngine, StopsWhenItsDelegateSaysSoOrHasGone) {
    EXPECT_TRUE(m_engine->run());
    EXPECT_EQ(m_engine->state(), PVCopyEngineState::NothingToDo);
    m_engine->reset();

    const auto copier = add("/a");
    m_delegate->allowsContinuing = false;
    EXPECT_FALSE(m_engine->run());
    EXPECT_THAT(takeCalls(), IsEmpty());

    m_delegate.reset();
    EXPECT_FALSE(m_engine->run());
    EXPECT_EQ(m_engine->state(), PVCopyEngineState::Cancelled);
    EXPECT_FALSE(copier->wasCompletedEarlier());
}

TEST_F(CopyEngine, ACopiersPathsNeverLeaveTheirRoots) {
    const auto copier = add("/Users/../../../x/");
    m_engine->setUseSandbox(true);
    EXPECT_EQ(copier->sourcePath(), old("x/"));
    EXPECT_EQ(copier->destinationPathConsideringSandbox(), PVSandboxTools::sandboxPath() / "x/");
}

TEST_F(CopyEngine, ACopiersMilestonesMoveItsShareOfTheParent) {
    const auto parent = attachToParent();
    std::vector<long> percents;
    add("/a", 1000);
    add("/b", 1000, [&](ScriptedCopier& copier) {
        copier.progressString.set("Copying b");
        for (const std::uint64_t bytes : {0, 1, 250, 251, 750, 751, 1000, 1001}) {
            copier.sizeCompletedUpdate(bytes);
            percents.push_back(std::lround(parent->fractionCompleted() * 1000));
        }
        return PVCopierResult();
    });

    EXPECT_TRUE(m_engine->run());
    EXPECT_THAT(percents, ElementsAre(500, 625, 625, 750, 875, 975, 975, 975));
    EXPECT_EQ(parent->fractionCompleted(), 1);
    EXPECT_EQ(m_engine->progressString().get(), "Copying b");
    EXPECT_EQ(m_delegate->estimates.back(), 0);
}

TEST_F(CopyEngine, GivenTotalsAreSharedOutEqually) {
    for (const Path path : {"/a", "/b", "/c"})
        add(path, 5);
    m_engine->setCopySize(1000, 10);
    EXPECT_TRUE(m_engine->run());
    EXPECT_EQ(m_engine->completedSize(), 999);
    EXPECT_EQ(m_engine->completedCount(), 9);
}

TEST_F(CopyEngine, TheRateBlendsAHundredSamplesWithTheSourcesOwn) {
    const auto source = m_computers.oldSystem();
    source->setRecordedTransferRate(1 << 20);
    for (const Path path : {"/a", "/b", "/c"})
        add(path);
    EXPECT_DOUBLE_EQ(m_engine->estimatedTimeToComplete(), 30);

    const auto record = [&](int samples, double rate) {
        for (int i = 0; i < samples; ++i)
            m_engine->recordTransferRate(rate);
        return m_engine->transferRate();
    };
    EXPECT_DOUBLE_EQ(record(5, -1), 1 << 20);
    EXPECT_DOUBLE_EQ(record(50, 3 << 20), 2 << 20);
    EXPECT_DOUBLE_EQ(record(100, 500), 500);

    // Only a copy of more than ten megabytes teaches the source its rate.
    m_engine->setCopySize(10 << 20, 3);
    m_engine->run();
    EXPECT_DOUBLE_EQ(source->recordedTransferRate(), 1 << 20);
    m_engine->setCopySize((10 << 20) + 1, 3);
    m_engine->run();
    EXPECT_DOUBLE_EQ(source->recordedTransferRate(), 500);
}

TEST_F(CopyEngine, EveryByteAndEveryFileIsAccountedForOnce) {
    auto& accountant = PVEngineProgress::sharedEngineProgress();
    accountant.registerNewPhase({.identifier = "copy", .totalItems = 9, .totalSize = 9000});
    accountant.enterPhase("copy");
    const auto counted = [&] {
        const PVEngineProgressPhase phase = *accountant.phase();
        return std::pair<int, int>(phase.completedItems + phase.completedItemsSinceLastUpdate,
                                   phase.completedSize + phase.completedSizeSinceLastUpdate);
    };
    putFile("/files/first", std::string(200, 'x'));
    putFile("/files/second", std::string(150, 'x'));
    must(files::createHardLink("/files/link", "/files/second"));

    const auto copier = add("/files/");
    copier->sizeCompletedUpdate(300);
    copier->finishedFileAtPath("/files/first");
    EXPECT_EQ(counted(), std::pair(1, 300));
    for (const Path item : {"/files/second", "/files/link", "/files/"})
        copier->finishedFileAtPath(item);
    copier->sizeCompletedUpdate(350);
    EXPECT_EQ(counted(), std::pair(2, 350));

    putFile(old("/tree/a"), "12345");
    must(files::createHardLink(old("/tree/b"), old("/tree/a")));
    EXPECT_EQ(run(CopyFixture::copier("/tree/", "/tree/")), 0);
    EXPECT_EQ(counted(), std::pair(3, 355));
}

} // namespace
} // namespace portavo::test
