#pragma once

#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationEngineStep.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Semaphore.h"
#include "sources/PVSystem_Daemon.h"
#include "support/RecordingListener.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {

/// Gives the engine small steps in place of the real ones. They bear the real class names, note
/// each call in a journal as "Files.process", and do what the test has scripted for that line.
class ScriptedSteps final : public PVMigrationStepFactory,
                            public std::enable_shared_from_this<ScriptedSteps> {
public:
    using Action = std::function<Result<void>(PVMigrationEngineStep&)>;

    void on(const std::string& call, Action action);
    /// Makes the call block, the first time, until its step is cancelled. The event is set when it
    /// has begun.
    Event blockUntilCancelled(const std::string& call);

    std::vector<std::string> journal() const { return m_journal.get(); }
    /// The steps that have had that operation called, in order.
    std::vector<std::string> callersOf(std::string_view operation) const;

    std::shared_ptr<PVMigrationEngineStep>
    makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) override;
    /// One item for every kind, of a size that is a bit of its own.
    PVSizeAndCount finalSizeAndCount(PVStepKind kind, PVMigrateEngine& engine) override;

private:
    class Step;

    Guarded<std::map<std::string, Action>> m_actions;
    Guarded<std::vector<std::string>> m_journal;
};

/// The real manager, queue, scanner and engine between the two sample computers.
class EngineTest : public ::testing::Test {
protected:
    using Completion = RecordingListener::Completion;

    void SetUp() override;
    void TearDown() override;
    /// What the daemon does at its start, short of scanning the queue.
    void startDaemon();
    /// Has the process's engine tell the listener its events until the test ends: the engine
    /// keeps its listeners for as long as the process lives.
    void listenToEngine(std::shared_ptr<MigrationProgressEventsListener> engineListener);

    static PVManager& manager() { return PVManager::sharedManager(); }
    static PVMigrateEngine& engine() { return *manager().engine(); }
    static Path sandbox();
    static std::shared_ptr<PVMigrationRequest> requestOnDisk();

    /// For the old computer's other files. Its steps are PeerToPeer, Files and AutoLoginUser.
    std::shared_ptr<PVMigrationRequest> newRequest() const;
    void submit() { manager().submitMigrationRequest(*newRequest()); }
    /// Waits for the next completion that the test has not seen.
    Completion completion();
    Completion run(const PVMigrationRequest& request);
    Completion run() { return run(*newRequest()); }
    static bool reaches(PVEngineState state);

    std::optional<SampleComputers> computers;
    std::string sourceUUID;
    const std::shared_ptr<ScriptedSteps> steps = std::make_shared<ScriptedSteps>();
    const std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();

private:
    std::size_t m_completionsSeen = 0;
    std::vector<std::shared_ptr<MigrationProgressEventsListener>> m_engineListeners;
};

std::vector<PVMigrationClientError> codesOf(const std::vector<Error>& errors);

} // namespace portavo::test
