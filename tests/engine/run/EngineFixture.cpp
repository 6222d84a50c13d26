/*
 * Runs the process's own manager and engine with scripted steps, so that a test decides what each
 * call on a step returns. The engine asks the factory for a step by kind; the step turns every
 * phase call into a text such as "Files.process", adds it to the journal and looks up the action
 * stored under the same text. The journal and the actions are shared by all steps of a test and
 * guarded, because steps work while the test's own thread goes on. The fixture installs the
 * factory and a listener first, then hands out the recorded completions one by one.
 */
#include "engine/run/EngineFixture.h"

#include "copy/PVSandboxTools.h"
#include "paths/PVPathGrouping.h"
#include "platform/base/Uuid.h"

namespace portavo::test {

namespace {

struct Names {
    std::string inJournal;
    std::string ofClass;
};

// SystemInfo and SystemSettingsOnly bear the same class name, so only the journal name tells them
// apart. A kind without a row makes at() throw std::out_of_range.
Names namesOf(PVStepKind kind) {
    using enum PVStepKind;
    static const std::map<PVStepKind, Names> names{
        {UserAccounts, {"UserAccounts", "PVMigrateUserAccountsStep"}},
        {PeerToPeer, {"PeerToPeer", "PVAttemptPeerToPeerStep"}},
        {UserData, {"UserData", "PVMigrateUserDataStep"}},
        {Groups, {"Groups", "PVMigrateGroups"}},
        {Files, {"Files", "PVMigrateFiles"}},
        {SystemInfo, {"SystemInfo", "PVMigrateSystemInfo"}},
        {SystemSettingsOnly, {"SystemSettingsOnly", "PVMigrateSystemInfo"}},
        {AutoLoginUser, {"AutoLoginUser", "PVMigrateAutoLoginUserStep"}},
        {GuestAccount, {"GuestAccount", "PVMigrateGuestAccountStep"}},
        {WindowsUserAccounts, {"PCAccounts", "PVWindowsMigrateUserAccountsStep"}},
        {WindowsUserComponents, {"PCUserComponents", "PVWindowsMigrateUserComponentsStep"}},
        {WindowsImportUserData, {"PCImport", "PVWindowsImportUserDataStep"}},
        {WindowsSystemComponents, {"PCSystem", "PVWindowsMigrateSystemComponentsStep"}},
        {WindowsOtherComponents, {"PCOther", "PVWindowsMigrateOtherComponentsStep"}},
        {WindowsFiles, {"PCFiles", "PVWindowsMigrateFilesStep"}},
    };
    return names.at(kind);
}

} // namespace

// Holds the script by shared pointer, so a step that outlives the test's fixture can still reach
// its journal and actions.
class ScriptedSteps::Step final : public PVMigrationEngineStep {
public:
    Step(std::weak_ptr<PVMigrateEngine> engine, Names names, std::shared_ptr<ScriptedSteps> script)
        : PVMigrationEngineStep(std::move(engine)),
          m_names(std::move(names)),
          m_script(std::move(script)) {}

    std::string_view className() const override { return m_names.ofClass; }
    Result<void> prepare() override { return perform("prepare"); }
    Result<void> preProcess() override { return perform("preProcess"); }
    Result<void> process() override { return perform("process"); }
    Result<void> resumeProcess() override { return perform("resumeProcess"); }
    Result<void> postProcess() override { return perform("postProcess"); }
    // A resumed step is journalled as "resumeProcess", so an action scripted for "process" does
    // not answer that call.
    bool engineStepSupportsResumption() const override { return true; }
    // Cancelling only sets the event and leaves no line in the journal; a blocked action has to
    // wait on that event to be released.
    void cancel() override { cancelled.set(); }
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override {
        return phase == PVStepPhase::Process ? 100s : 0s;
    }

    const Event cancelled;

private:
    Result<void> perform(std::string_view operation) {
        const std::string call = fmt::format("{}.{}", m_names.inJournal, operation);
        // The line is written before the action runs, so a call that blocks or throws is in the
        // journal too.
        m_script->m_journal.with([&](auto& journal) { journal.push_back(call); });
        // The action is copied out and called outside the guard, so it may block or script further
        // calls. A call without a script gets an empty action and succeeds.
        const Action action = m_script->m_actions.with([&](auto& all) { return all[call]; });
        return action ? action(*this) : Result<>();
    }

    const Names m_names;
    const std::shared_ptr<ScriptedSteps> m_script;
};

// A later action for the same call replaces the earlier one. The text must match the journal line
// exactly, or the action simply never runs.
void ScriptedSteps::on(const std::string& call, Action action) {
    m_actions.with([&](auto& actions) { actions[call] = std::move(action); });
}

Event ScriptedSteps::blockUntilCancelled(const std::string& call) {
    const Event begun;
    // Copies of the event share one state, so the caller sees what the lambda sets. It is set
    // before the wait, which tells the test that the step is inside the call. Later calls find it
    // set and return at once.
    on(call, [begun](PVMigrationEngineStep& step) {
        if (!begun.isSet()) {
            begun.set();
            // The cast holds because makeStep creates no other type of step.
            static_cast<Step&>(step).cancelled.wait();
        }
        return Result<>();
    });
    return begun;
}

std::vector<std::string> ScriptedSteps::callersOf(std::string_view operation) const {
    std::vector<std::string> callers;
    for (const std::string& call : journal()) {
        // For "Files.preProcess" the part after the dot is compared whole, so asking for "process"
        // does not match it. A step called twice is listed twice.
        if (const auto dot = call.find('.'); call.substr(dot + 1) == operation)
            callers.push_back(call.substr(0, dot));
    }
    return callers;
}

std::shared_ptr<PVMigrationEngineStep>
ScriptedSteps::makeStep(PVStepKind kind, const std::shared_ptr<PVMigrateEngine>& engine) {
    // shared_from_this() needs the script to be owned by a shared pointer, as the fixture's is.
    return std::make_shared<Step>(engine, namesOf(kind), shared_from_this());
}

PVSizeAndCount ScriptedSteps::finalSizeAndCount(PVStepKind kind, PVMigrateEngine&) {
    // A kind with the value 3 has size 8, so a sum of sizes shows which kinds went into it. The
    // shift needs values below 32.
    return {.size = 1u << static_cast<int>(kind), .count = 1};
}

void EngineTest::SetUp() {
    sourceUUID = computers.emplace().oldComputer().volumeUUID;
    startDaemon();
}

// A listener goes before the request that it may be told of, and may still read.
void EngineTest::TearDown() {
    for (const auto& engineListener : m_engineListeners)
        engine().removeDelegate(engineListener);
    returnEngineToIdle();
}

void EngineTest::startDaemon() {
    PVMigrationStepFactory::replace(steps);
    listenToEngine(listener);
}

void EngineTest::listenToEngine(std::shared_ptr<MigrationProgressEventsListener> engineListener) {
    // The listener is added before it is moved into the list; the other way round the engine would
    // be given a null pointer.
    engine().addDelegate(engineListener);
    m_engineListeners.push_back(std::move(engineListener));
}

Path EngineTest::sandbox() {
    return PVSandboxTools::sandboxPath();
}

// Decodes a new object from the in-flight file, so tests see what was really saved and not the
// engine's live request.
std::shared_ptr<PVMigrationRequest> EngineTest::requestOnDisk() {
    return must(PVMigrationRequest::decode(
        must(archive::read(PVMigrationInFlightLocation, PVMigrationRequest::archiveClasses()))));
}

std::shared_ptr<PVMigrationRequest> EngineTest::newRequest() const {
    auto request = PVMigrationRequest::create();
    request->uuid.set(uuid::generate());
    request->sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, sourceUUID));
    request->addFileGroupingPath(PVPathGrouping::OtherFiles);
    return request;
}

EngineTest::Completion EngineTest::completion() {
    // The list only grows, and the counter marks how far the test has read: after one run the next
    // call waits for a second entry and returns index 1. A completion that came early is therefore
    // not lost, and one that never comes throws.
    if (!eventually([&] { return listener->completions.get().size() > m_completionsSeen; }))
        throw std::runtime_error("The run never completed");
    return listener->completions.get()[m_completionsSeen++];
}

// Returns once the completion is announced, when the engine may still be settling. A test that
// needs a final state must wait for it with reaches().
EngineTest::Completion EngineTest::run(const PVMigrationRequest& request) {
    manager().submitMigrationRequest(request);
    return completion();
}

bool EngineTest::reaches(PVEngineState state) {
    return eventually([state] { return engine().isEngineState(state); });
}

// Keeps the codes only, so errors of different domains compare by number alone.
std::vector<PVMigrationClientError> codesOf(const std::vector<Error>& errors) {
    std::vector<PVMigrationClientError> codes;
    for (const Error& error : errors)
        codes.push_back(static_cast<PVMigrationClientError>(error.code()));
    return codes;
}

} // namespace portavo::test
