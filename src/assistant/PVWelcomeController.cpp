/*
 * Drives the assistant from pane to pane as a state machine over m_currentPaneID. start() picks
 * the first pane from the start-up mode and the daemon's state. After that the buttons come in
 * through pressedRightButton() and pressedLeftButton(), and proceedToNextPane() ends in proceed(),
 * which holds the forward moves. A move sees to the controller of the pane entered, sets the
 * identifier and then calls notifyHost(), so the host finds both in place. Losing the daemon sets
 * m_daemonCrashed, which turns the flow towards the summary.
 */
#include "assistant/PVWelcomeController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVCapturingVestigo.h"
#include "assistant/PVCreateIAUser.h"
#include "assistant/PVDiskUnlockPrompt.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeView.h"
#include "engine/PVEnumNameTransformers.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/network/WirelessClient.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/protocol/PVEngineState.h"
#include "utils/PVLogging.h"

#include <QCoreApplication>

#include <mutex>

namespace portavo {

const std::string_view PVCannotUseMachineToMigrateErrorDomain =
    "PVCannotUseMachineToMigrateErrorDomain";

namespace {

// One reading of the daemon's state, shared by everyone who asks. A once_flag cannot be reset, so
// a new reading takes a new object, and holders of the old one finish with it undisturbed.
struct PrimaryState {
    std::once_flag asked;
    std::mutex lock;
    bool completed = false;
    PVEngineState engineState = PVEngineState::Idle;
    PVRequestType requestType = PVRequestType::Unknown;
    PVRequestState requestState = PVRequestState::Unknown;
};

Guarded<std::shared_ptr<PrimaryState>>& primaryStateHolder() {
    // Never freed, so a worker that is still running as the program ends can use it.
    static auto& state =
        *new Guarded<std::shared_ptr<PrimaryState>>(std::make_shared<PrimaryState>());
    return state;
}

std::shared_ptr<PrimaryState> primaryState() {
    return primaryStateHolder().get();
}

Guarded<std::shared_ptr<PVProgress_Client>>& primaryClient() {
    static auto& client = *new Guarded<std::shared_ptr<PVProgress_Client>>;
    return client;
}

// A missing key, or a value without an unsigned reading, comes out as 0, which start() then casts
// to an enumerator like any other number.
std::uint64_t number(const Dictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? 0 : found->second.asUnsigned().value_or(0);
}

/// Passes the scanner's news on to the controller, which it does not keep alive.
class SystemChangesRelay final : public PVSystemScannerClientChangesProtocol {
public:
    explicit SystemChangesRelay(std::weak_ptr<PVWelcomeController> controller)
        : m_controller(std::move(controller)) {}

    // Systems that come, go or change are not passed on from here; a lost source disk and a
    // request to unlock are.
    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>&) override {}
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>&) override {}
    void systemScannerSystemChanged(const std::string&,
                                    const std::shared_ptr<PVSystem_Client>&) override {}
    void systemScannerLostCurrentSourceDisk(bool lost) override {
        // The lock keeps the controller alive for the length of the call. Once it is gone, the
        // news is dropped.
        if (const auto controller = m_controller.lock())
            controller->systemScannerLostCurrentSourceDisk(lost);
    }
    void unlockSystemWithPrimaryID(const PVPrimaryIdentifier& identifier) override {
        if (const auto controller = m_controller.lock())
            controller->unlockSystemWithPrimaryID(identifier);
    }

private:
    std::weak_ptr<PVWelcomeController> m_controller;
};

} // namespace

// The daemon's state

std::shared_ptr<PVProgress_Client> PVWelcomeController::primaryProgressClient() {
    // Made while the guard is held, so two threads that ask at once get the same client.
    return primaryClient().with([](std::shared_ptr<PVProgress_Client>& client) {
        if (!client)
            client = PVProgress_Client::create();
        return client;
    });
}

void PVWelcomeController::forgetPrimaryProgressClientForTesting() {
    // The new state has an unused once_flag, so the next question goes to the daemon again. The
    // client is taken out of its holder before it is torn down, so primaryProgressClient() no
    // longer hands it out.
    primaryStateHolder().set(std::make_shared<PrimaryState>());
    if (const auto client = primaryClient().exchange(nullptr))
        client->tearDown();
}

Dictionary PVWelcomeController::primaryProgressClientState() {
    // The shared pointer is held for the whole call, since forgetPrimaryProgressClientForTesting()
    // may swap the holder's object meanwhile.
    const auto held = primaryState();
    PrimaryState& state = *held;
    // Callers that come while the first is asking wait here and then read the same stored values.
    // The values are not refreshed: a later change in the daemon does not show in them.
    std::call_once(state.asked, [&] {
        PVEngineState engine = PVEngineState::Idle;
        PVRequestType type = PVRequestType::Unknown;
        PVRequestState request = PVRequestState::Unknown;
        primaryProgressClient()->currentEngineState(&engine, &type, &request);
        // Locked only after the daemon has answered, so
        // isPrimaryProgressClientValuesPrefetchComplete() can say false in the meantime instead of
        // waiting.
        const std::scoped_lock locked(state.lock);
        state.engineState = engine;
        state.requestType = type;
        state.requestState = request;
    });
    const std::scoped_lock locked(state.lock);
    state.completed = true;
    return Dictionary{
        {"engineState", Value(static_cast<std::uint64_t>(state.engineState))},
        {"requestType", Value(static_cast<std::uint64_t>(state.requestType))},
        {"requestState", Value(static_cast<std::uint64_t>(state.requestState))},
    };
}

void PVWelcomeController::prefetchPrimaryProgressClientValues() {
    // The result is dropped; what counts is the stored reading, which start() then finds without
    // waiting for the daemon.
    std::ignore = primaryProgressClientState();
}

bool PVWelcomeController::isPrimaryProgressClientValuesPrefetchComplete() {
    const auto state = primaryState();
    const std::scoped_lock locked(state->lock);
    return state->completed;
}

// Life

std::shared_ptr<PVWelcomeController> PVWelcomeController::create(Options options) {
    // Copied out first, because options is moved into the constructor below.
    const PVStartUpMode mode = options.startUpMode;
    PVDiskUnlockPrompt::standInForTheUnlockWindow();
    auto controller =
        std::shared_ptr<PVWelcomeController>(new PVWelcomeController(std::move(options)));
    // The block holds the client and not the controller, so the clean-up neither delays the first
    // pane nor keeps the controller alive.
    Queue::global().async(
        [client = controller->m_progressClient] { client->cleanupAnyZombieBackloreDirectories(); });
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    scanner->addScannerClient(std::weak_ptr<PVMirrorScannerClient>(controller));
    controller->m_systemChangesListener = std::make_shared<SystemChangesRelay>(controller);
    scanner->addNewSystemChangesListener(controller->m_systemChangesListener);
    // Runs after construction, not within it: start() may make panes, which take weak_from_this(),
    // and that is empty until a shared_ptr owns the controller.
    controller->start(mode);
    return controller;
}

PVWelcomeController::PVWelcomeController(Options options)
    : m_host(std::move(options.host)),
      m_panes(std::move(options.panes)),
      m_originatingApp(options.originatingApp),
      m_isOriginatingAppOndra(options.originatingApp == PVRequestOriginatingApplication::Ondra ||
                              options.originatingApp ==
                                  PVRequestOriginatingApplication::OndraFactory),
      m_shouldShowHWWarranty(options.shouldShowHWWarranty),
      m_mvtCredentials(std::move(options.mvtCredentials)),
      m_progressClient(primaryProgressClient()) {}

PVWelcomeController::~PVWelcomeController() {
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    // Removed by address, because weak pointers to this object have already expired when its
    // destructor runs.
    scanner->removeScannerClient(this);
    if (m_systemChangesListener)
        scanner->removeSystemChangesListener(m_systemChangesListener);
}

void PVWelcomeController::start(PVStartUpMode mode) {
    m_currentPaneID = PVPaneIdentifier::Welcome;
    m_paneStory =
        fmt::format("Pane : {} | Story : Origination App [{}]", paneName(PVPaneIdentifier::Welcome),
                    PVRequestOriginatingApplicationTransformer::name(m_originatingApp));

    const Dictionary state = primaryProgressClientState();
    const auto engineState = static_cast<PVEngineState>(number(state, "engineState"));
    const auto requestState = static_cast<PVRequestState>(number(state, "requestState"));
    const auto requestType = static_cast<PVRequestType>(number(state, "requestType"));
    PVLogging::info("Migration Mode: RequestType [{}] | EngineState [{}] | RequestState [{}]",
                    static_cast<std::uint64_t>(requestType),
                    static_cast<std::uint64_t>(engineState),
                    static_cast<std::uint64_t>(requestState));

    // The order of these tests matters. A mode demanded by the host comes before the daemon's
    // state, and a pending system update comes before the engine's state. So with Decide, a
    // SoftwareUpdate request and a busy engine, the assistant starts fresh on the welcome pane.
    // With another request type, a busy engine and AwaitingReboot, it opens the restart pane; with
    // any other request state, the progress pane.
    if (mode == PVStartUpMode::LaunchedByMigrationApp) {
        PVLogging::info("Migration Mode: Movanti launched migration");
        startAsAFreshMigration();
    } else if (mode == PVStartUpMode::ResumeAfterUpdate) {
        PVLogging::info("Migration Mode: Resume after update demanded restart");
        m_paneStory += " | Mode: Resume after update demanded restart}";
        m_doneUpdating = true;
        // The role is held apart from the welcome view, which does not exist yet.
        m_finalOptionSelected = Role::FromDralSources;
        m_finalModeSelected = PVMigrateMode::FromDralSources;
        proceedToSourceSelectionPane();
    } else if (requestType == PVRequestType::OSUpgrade ||
               requestType == PVRequestType::SoftwareUpdate) {
        PVLogging::info("Migration Mode: {} migration request is still in progress (if user "
                        "decides to use machine as Source, we will display alert as user "
                        "proceeds)",
                        requestType == PVRequestType::OSUpgrade ? "Upgrade" : "SoftwareUpdate");
        // The code is only noted here. pressedRightButton() reads it and raises the alert when the
        // chosen role is ToAnotherDral.
        m_cannotStartMigrationError->store(PVCannotUseMachineToMigrateErrorCode::EngineNotIdle);
        startAsAFreshMigration();
    } else if (engineState != PVEngineState::Idle) {
        if (requestState == PVRequestState::AwaitingShove ||
            requestState == PVRequestState::AwaitingReboot) {
            PVLogging::info("Migration Mode: off to Restart pane");
            proceedToRestartPane();
        } else {
            PVLogging::info("Migration Mode: off to Progress pane");
            m_isProceedingToProgressPanePostReboot = true;
            proceedToProgressPane();
        }
    } else {
        startAsAFreshMigration();
    }
}

void PVWelcomeController::startAsAFreshMigration() {
    PVLogging::info("Migration Mode: Fresh");
    // No pane is entered here: start() has already set Welcome as the current one.
    m_paneStory += " | Mode: Fresh";
    if (m_isOriginatingAppOndra)
        m_iaUserCreationController = PVCreateIAUser::create(weak_from_this());
    setErrorIfDralCannotBeASource();
}

// Lets a controller go on a later turn of the main queue. A pane may itself have asked for the
// move, and its last reference must not fall while one of its methods is still on the stack. The
// queued block holds that reference until then. The member is null at once, which controllerOf()
// and the checks for an existing controller rely on.
template <typename Pane>
void PVWelcomeController::drop(std::shared_ptr<Pane>& controller) {
    if (!controller)
        return;
    Queue::main().async([retired = std::move(controller)] {});
    controller = nullptr;
}

// Moving between panes

void PVWelcomeController::notifyHost() {
    if (const auto host = this->host())
        host->secondPartyHasNewTemplate();
}

// The story line and the log entry belong to the pane being left, so they come before the
// identifier changes, and the host is told after it. The caller must have made the new pane's
// controller beforehand.
void PVWelcomeController::enter(PVPaneIdentifier pane, std::string_view moveLine) {
    updateCurrentPaneStoryWith(moveLine);
    PVLogging::info("{}", m_currentPaneID == PVPaneIdentifier::Welcome
                              ? description()
                              : (controllerOf(m_currentPaneID)
                                     ? controllerOf(m_currentPaneID)->description()
                                     : std::string()));
    m_currentPaneID = pane;
    notifyHost();
}

void PVWelcomeController::proceedToNextPane() {
    // On the main thread the move is finished when this returns; from another thread it is only
    // queued.
    if (MainQueue::isMainThread()) {
        proceed();
        return;
    }
    // The move was asked for the pane shown now; once another is shown, it is stale.
    Queue::main().async([weak = weak_from_this(), askedOn = m_currentPaneID.load()] {
        const auto self = weak.lock();
        if (!self)
            return;
        // For example, a worker asks while Customize is shown and the person presses Back before
        // the block runs. The block finds SourceSelection where it noted Customize, and moves
        // nothing.
        if (self->m_currentPaneID != askedOn) {
            PVLogging::info("Not moving on from {}: the move was asked on {}",
                            paneName(self->m_currentPaneID), paneName(askedOn));
            return;
        }
        self->proceed();
    });
}

void PVWelcomeController::proceed() {
    // After a lost daemon only the summary's own Continue moves on: whatever an earlier pane still
    // had pending must not skip the summary.
    if (m_daemonCrashed && m_currentPaneID != PVPaneIdentifier::Summary) {
        PVLogging::info("Not moving on from {}: the migration daemon was lost",
                        paneName(m_currentPaneID));
        return;
    }
    const auto moveTo = [](PVPaneIdentifier pane) {
        return fmt::format(" | MOVING to {}", paneName(pane));
    };
    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome:
        // With no role chosen, neither branch is taken and Continue leaves the welcome pane as it
        // is.
        if (m_finalOptionSelected == Role::ToAnotherDral) {
            m_finalModeSelected = PVMigrateMode::ToAnotherDral;
            if (!m_sourceAwaitingSelectionController)
                m_sourceAwaitingSelectionController = m_panes.serveAsSource(weak_from_this());
            enter(PVPaneIdentifier::SourceAwaitingSelection,
                  moveTo(PVPaneIdentifier::SourceAwaitingSelection));
        } else if (m_finalOptionSelected == Role::FromDralSources ||
                   m_finalOptionSelected == Role::FromWindows) {
            m_finalModeSelected = m_finalOptionSelected == Role::FromWindows
                                      ? PVMigrateMode::FromWindows
                                      : PVMigrateMode::FromDralSources;
            // The chooser outlives a Back to the welcome pane, so it is used again here with a
            // fresh story.
            if (m_sourceSelectionController)
                resetStoryForPaneID(PVPaneIdentifier::SourceSelection);
            else
                m_sourceSelectionController = m_panes.sourceSelection(weak_from_this());
            enter(PVPaneIdentifier::SourceSelection, moveTo(PVPaneIdentifier::SourceSelection));
        }
        break;
    case PVPaneIdentifier::SourceSelection:
        proceedFromSourceSelection();
        break;
    case PVPaneIdentifier::Customize:
        // Continue passes here twice. The first time it only opens the terms; returnFromSideTrip()
        // stores the person's answer in m_licenceAgreementShown and, on a yes, calls
        // proceedToNextPane(), which then gets past this test.
        if (m_isOriginatingAppOndra && m_shouldShowHWWarranty && !m_licenceAgreementShown) {
            sideTripTo(PVSideTrip::TermsAgreement);
            break;
        }
        // The held-back request has to go out before exitingThisPane(), after which the pane lets
        // go of its clients and of whatever is pending.
        if (m_isOriginatingAppOndra && m_shouldShowHWWarranty)
            m_customizeDataController->submitRequest();
        m_customizeDataController->exitingThisPane();
        // The customize controller is left but not dropped, because Back on the progress pane
        // returns to it.
        m_progressController = m_panes.progress(weak_from_this());
        // A cancellation of an earlier run must not send Continue on this one straight to Done in
        // proceedFromProgress().
        m_wasCanceled = false;
        enter(PVPaneIdentifier::Progress, " | MOVING to progress pane");
        break;
    case PVPaneIdentifier::Progress:
        proceedFromProgress();
        break;
    case PVPaneIdentifier::Summary:
        m_doneController = m_panes.done(weak_from_this());
        enter(PVPaneIdentifier::Done, moveTo(PVPaneIdentifier::Done));
        break;
    case PVPaneIdentifier::SourceAwaitingSelection:
        // The serve-as-source controller stays: its connection's end stops the serving.
        m_progressController = m_panes.progress(weak_from_this());
        m_wasCanceled = false;
        enter(PVPaneIdentifier::Progress, moveTo(PVPaneIdentifier::Progress));
        resetStoryForPaneID(PVPaneIdentifier::Progress);
        break;
    case PVPaneIdentifier::Update:
        // The update pane's story takes no fragments; its own, not the welcome pane's, is logged.
        if (m_updateController) {
            m_updateController->exitingThisPane();
            PVLogging::info("{}", m_updateController->description());
        }
        drop(m_updateController);
        if (!m_restartController)
            m_restartController = m_panes.restart(weak_from_this());
        // Set directly rather than through enter(), which logs the controller of the pane being
        // left: that one has just been dropped, and the entry would be empty.
        m_currentPaneID = PVPaneIdentifier::Restart;
        notifyHost();
        break;
    // No pane follows these. Their buttons quit or restart in pressedRightButton() without coming
    // here.
    case PVPaneIdentifier::Done:
    case PVPaneIdentifier::Restart:
    case PVPaneIdentifier::Unknown:
        break;
    }
}

void PVWelcomeController::proceedFromSourceSelection() {
    if (!m_sourceSelectionController)
        return;
    // Moving on takes two calls. The first finds no customize controller, makes one and stays on
    // this pane; the second finds it and changes the pane. pressedLeftButton() drops the
    // controller on the way back, so the next pick begins with the first step again.
    if (!m_customizeDataController) {
        m_sourceSelectionController->updatePaneStory(
            fmt::format(" | Preparing to move to {}", paneName(PVPaneIdentifier::Customize)));
        // The pane changes once the customization is ready: the customize pane calls
        // proceedToNextPane() again.
        m_customizeDataController = m_panes.customize(
            weak_from_this(), m_sourceSelectionController->finalSystemSelected(), true);
        return;
    }
    // The chooser is left only now, so it keeps its observations while the customization is
    // prepared. It is not dropped, since Back returns to it.
    m_sourceSelectionController->exitingThisPane();
    enter(PVPaneIdentifier::Customize,
          fmt::format(" | MOVING to {}", paneName(PVPaneIdentifier::Customize)));
}

void PVWelcomeController::proceedFromProgress() {
    if (!m_progressController)
        return;
    // Finished counts before cancelled: a run that is done follows its result even when
    // m_wasCanceled is set. A run that is neither stays on the pane and only asks whether the
    // person really wants to quit.
    if (m_progressController->progressDone()) {
        // Written and logged by hand, not by enter(), because the controller is dropped before the
        // next pane has been chosen.
        m_progressController->updatePaneStory(" | MOVING to next");
        PVLogging::info("{}", m_progressController->description());
        m_progressController->exitingThisPane();
        drop(m_progressController);
        forgetCompletedRun();
        PVPaneIdentifier next = PVPaneIdentifier::Done;
        // Serving as the source ends in Done at once. For the other modes a required restart
        // outranks the summary, and the summary appears only when it has something to tell. For
        // example, with no restart needed, one warning leads to Summary; with no errors, no
        // warnings and no incompatible apps, the next pane is Done. No answer about the apps
        // counts as an empty list.
        if (m_finalModeSelected == PVMigrateMode::ToAnotherDral) {
            PVLogging::info("Next pane: Done");
        } else if (isRestartRequired()) {
            PVLogging::info("Next pane: Restart");
            next = PVPaneIdentifier::Restart;
        } else {
            m_incompatibleAppInfo = m_progressClient->currentIncompatibleApps().value_or(Array{});
            if (m_errors.empty() && m_warnings.empty() && m_incompatibleAppInfo.empty()) {
                PVLogging::info("Next pane: Done");
            } else {
                PVLogging::info("Next pane: Summary");
                proceedToSummaryPane();
                // proceedToSummaryPane() has already set the pane and told the host; going on from
                // here would replace it with Done.
                return;
            }
        }
        if (next == PVPaneIdentifier::Restart) {
            if (!m_restartController)
                m_restartController = m_panes.restart(weak_from_this());
        } else {
            m_doneController = m_panes.done(weak_from_this());
        }
        m_currentPaneID = next;
        notifyHost();
        return;
    }
    if (m_wasCanceled) {
        PVLogging::info("Migration was cancelled: Next pane: Done");
        m_doneController = m_panes.done(weak_from_this());
        enter(PVPaneIdentifier::Done,
              fmt::format(" | MOVING to {}", paneName(PVPaneIdentifier::Done)));
        return;
    }
    PVLogging::info("User wants to cancel the migration - Alert to know if sure.");
    m_progressController->displayReconfirmQuitAlert();
}

void PVWelcomeController::forgetCompletedRun() {
    // The client is shared and outlives the progress pane, so a completion left in it would still
    // be there for the next run's pane.
    m_progressClient->currentCompletion.set(std::nullopt);
}

// Unlike enter(), this and the three jumps below write nothing to the pane being left, whose
// controller may be gone already or, in start(), never existed. They set the identifier before
// making the controller, so code that runs during its creation already sees the new pane as the
// current one.
void PVWelcomeController::proceedToSummaryPane() {
    m_currentPaneID = PVPaneIdentifier::Summary;
    m_summaryController = m_panes.summary(weak_from_this());
    notifyHost();
}

void PVWelcomeController::proceedToProgressPane() {
    m_currentPaneID = PVPaneIdentifier::Progress;
    m_progressController = m_panes.progress(weak_from_this());
    m_wasCanceled = false;
    notifyHost();
}

void PVWelcomeController::proceedToRestartPane() {
    m_currentPaneID = PVPaneIdentifier::Restart;
    m_restartController = m_panes.restart(weak_from_this());
    notifyHost();
}

void PVWelcomeController::proceedToSourceSelectionPane() {
    m_currentPaneID = PVPaneIdentifier::SourceSelection;
    m_sourceSelectionController = m_panes.sourceSelection(weak_from_this());
    notifyHost();
}

void PVWelcomeController::updateSystem() {
    // A second call while the update pane exists does nothing, and neither does one without a
    // chooser for Back to return to.
    if (m_updateController || !m_sourceSelectionController)
        return;
    m_sourceSelectionController->updatePaneStory("| MOVING to Update");
    // The chooser is left but kept, and Back on the update pane shows it again.
    m_sourceSelectionController->exitingThisPane();
    PVLogging::info("{}", m_sourceSelectionController->description());
    m_currentPaneID = PVPaneIdentifier::Update;
    m_updateController = m_panes.update(weak_from_this());
    notifyHost();
}

// The buttons

void PVWelcomeController::autoPressedRightButton() {
    PVLogging::info("Auto-pressed right button.");
    pressedRightButton();
}

void PVWelcomeController::autoPressedLeftButton() {
    pressedLeftButton();
}

void PVWelcomeController::pressedRightButton() {
    // With the daemon lost, Continue leads to the summary whatever the pane's own step would be.
    // The two exceptions let Summary go on to Done, and Done quit.
    if (m_daemonCrashed && m_currentPaneID != PVPaneIdentifier::Summary &&
        m_currentPaneID != PVPaneIdentifier::Done) {
        PVLogging::info("ERROR: Migration daemon crashed");
        leaveAllPanesForSummary();
        proceedToSummaryPane();
        return;
    }
    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome:
        m_paneStory += " | R.B.A [Proceeding]";
        if (const auto code = m_cannotStartMigrationError->load();
            code != PVCannotUseMachineToMigrateErrorCode::None) {
            // Only serving as the source is blocked: the target roles go on.
            if (m_finalOptionSelected == Role::ToAnotherDral) {
                displayAlertOwingTo(code);
                break;
            }
            PVLogging::info("Not displaying Alert for {} as user chose to proceed as Target",
                            static_cast<std::uint64_t>(code));
        }
        if (m_finalOptionSelected == Role::ToAnotherDral)
            m_finalModeSelected = PVMigrateMode::ToAnotherDral;
        proceedFromWelcomePane();
        break;
    case PVPaneIdentifier::SourceSelection: {
        const auto chooser = m_sourceSelectionController;
        if (!chooser)
            break;
        // Until a source is confirmed, the press belongs to the chooser itself and the pane stays.
        if (chooser->finalSystemSelected()) {
            chooser->updatePaneStory(" R.B.A [Proceeding as final system has been finalized]");
            proceedToNextPane();
        } else {
            chooser->updatePaneStory(" R.B.A [Next]");
            chooser->pressedRightButton();
        }
        break;
    }
    case PVPaneIdentifier::Customize: {
        // The accept sequence presses Continue again from inside canProceed(), which then
        // answers false: the outer press only notes it.
        const auto customize = m_customizeDataController;
        if (!customize)
            break;
        // The local pointer keeps the controller alive across canProceed(), even if the press made
        // inside it leads to the member being dropped.
        if (customize->canProceed()) {
            customize->updatePaneStory(
                "R.B.A [Proceeding as we finished all neccessary conflict resolutions]");
            proceedToNextPane();
        } else {
            customize->updatePaneStory("R.B.A [Next]");
        }
        break;
    }
    // While a run is going on, this button asks to cancel it: proceedFromProgress() then shows the
    // alert instead of moving.
    case PVPaneIdentifier::Progress:
    case PVPaneIdentifier::Summary:
        proceedToNextPane();
        break;
    case PVPaneIdentifier::Done:
        PVLogging::info("Done button being invoked, will quit migration (originating app: {})",
                        static_cast<std::uint64_t>(m_originatingApp));
        // The host has the first say. The application quits by itself only when there is no host
        // or quitMigration() answers false.
        if (const auto host = this->host(); !host || !host->quitMigration())
            QCoreApplication::quit();
        break;
    case PVPaneIdentifier::SourceAwaitingSelection:
        if (m_sourceAwaitingSelectionController)
            m_sourceAwaitingSelectionController->pressedRightButton();
        break;
    case PVPaneIdentifier::Restart:
        if (m_restartController) {
            m_restartController->updatePaneStory(" R.B.A [Restart]");
            m_restartController->restartNow();
        }
        break;
    // Continue has no effect on the update pane; its move to Restart comes in through
    // proceedToNextPane().
    case PVPaneIdentifier::Update:
    case PVPaneIdentifier::Unknown:
        break;
    }
}

void PVWelcomeController::pressedLeftButton() {
    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome:
        // When the originating app is one of the two Ondra kinds, Back on the welcome pane does
        // nothing.
        if (!m_isOriginatingAppOndra) {
            m_paneStory += " | L.B.A [Quitting migration]";
            if (const auto host = this->host())
                host->quitMigration();
        }
        break;
    case PVPaneIdentifier::SourceSelection: {
        const auto chooser = m_sourceSelectionController;
        // The chooser first unwinds its own steps, and the pane is left only on the press to which
        // it answers true.
        if (!chooser || !chooser->pressedLeftButton())
            break;
        chooser->exitingThisPane();
        chooser->updatePaneStory(" | L.B.A. [Back to Welcome]");
        // Logged before the reset, which empties the story. The chooser itself lives on, so its
        // next visit needs a fresh one.
        PVLogging::info("{}", chooser->description());
        resetStoryForPaneID(PVPaneIdentifier::SourceSelection);
        // A customize controller still being prepared belongs to the source left behind: its
        // readiness must move nothing, and the next pick gets a new one.
        if (m_customizeDataController) {
            m_customizeDataController->exitingThisPane();
            drop(m_customizeDataController);
        }
        m_currentPaneID = PVPaneIdentifier::Welcome;
        notifyHost();
        break;
    }
    case PVPaneIdentifier::Customize: {
        const auto customize = m_customizeDataController;
        if (!customize)
            break;
        // Collecting passwords is a step within the pane, so Back goes to the pane and its
        // controller stays.
        if (customize->isCollectingPasswords()) {
            customize->pressedLeftButton();
            break;
        }
        customize->exitingThisPane();
        customize->updatePaneStory(" | L.B.A. [Back to SourceSelection]");
        PVLogging::info("{}", customize->description());
        resetStoryForPaneID(PVPaneIdentifier::Customize);
        // The empty member is what makes the next Continue prepare a new customization. With a
        // controller left in it, proceedFromSourceSelection() would take the move as ready and
        // enter Customize at once.
        drop(m_customizeDataController);
        m_currentPaneID = PVPaneIdentifier::SourceSelection;
        notifyHost();
        break;
    }
    case PVPaneIdentifier::Progress:
        if (m_progressController) {
            m_progressController->updatePaneStory(" | L.B.A. [Back to CustomizePane]");
            PVLogging::info("{}", m_progressController->description());
            m_progressController->exitingThisPane();
        }
        // A progress controller serves one run: the next entry into the pane makes a new one, and
        // the completion stored in the client is cleared with it.
        drop(m_progressController);
        forgetCompletedRun();
        m_currentPaneID = PVPaneIdentifier::Customize;
        notifyHost();
        break;
    case PVPaneIdentifier::SourceAwaitingSelection:
        if (m_sourceAwaitingSelectionController) {
            m_sourceAwaitingSelectionController->updatePaneStory(" | L.B.A [Back to Welcome]");
            m_sourceAwaitingSelectionController->exitingThisPane();
        }
        // Dropped here, whereas proceed() keeps it through the run, so that choosing the role
        // again makes a new one.
        drop(m_sourceAwaitingSelectionController);
        m_currentPaneID = PVPaneIdentifier::Welcome;
        resetStoryForPaneID(PVPaneIdentifier::Welcome);
        notifyHost();
        break;
    case PVPaneIdentifier::Update:
        if (m_updateController) {
            m_updateController->updatePaneStory(" | L.B.A. [Back to Source Selection]");
            m_updateController->exitingThisPane();
            PVLogging::info("{}", m_updateController->description());
        }
        drop(m_updateController);
        m_currentPaneID = PVPaneIdentifier::SourceSelection;
        resetStoryForPaneID(PVPaneIdentifier::SourceSelection);
        notifyHost();
        break;
    // Back leads nowhere from these panes.
    case PVPaneIdentifier::Summary:
    case PVPaneIdentifier::Done:
    case PVPaneIdentifier::Restart:
    case PVPaneIdentifier::Unknown:
        break;
    }
}

// Side trips

void PVWelcomeController::sideTripTo(PVSideTrip trip) {
    updateCurrentPaneStoryWith(
        fmt::format(" | SideTrip to [{}]", static_cast<std::uint64_t>(trip)));
    if (const auto host = this->host())
        host->sideTripTo(trip);
}

void PVWelcomeController::returnFromSideTrip(PVSideTrip trip, bool result) {
    updateCurrentPaneStoryWith(
        fmt::format(" | SideTrip from [{}]", static_cast<std::uint64_t>(trip)));
    switch (trip) {
    case PVSideTrip::WiFiSettings:
        // Stepping back to Welcome and going forward again runs the Welcome branch of proceed(),
        // which enters the source selection anew: the same chooser with a fresh story, and a new
        // notice to the host.
        if (m_currentPaneID == PVPaneIdentifier::SourceSelection) {
            m_currentPaneID = PVPaneIdentifier::Welcome;
            proceedToNextPane();
        }
        break;
    case PVSideTrip::TermsAgreement:
        m_licenceAgreementShown = result;
        // With the daemon lost, neither answer presses a button; the host is only told to fetch
        // the current page again.
        if (m_daemonCrashed) {
            notifyHost();
            break;
        }
        if (result) {
            PVLogging::info("Licensing Agreement approved");
            proceedToNextPane();
        } else {
            PVLogging::info("Licensing Agreement declined");
            // A refusal counts as Back, with all that Back does on the pane shown.
            pressedLeftButton();
        }
        break;
    }
}

// A lost daemon

void PVWelcomeController::daemonConnectionLost() {
    reportMigrationCrashed(paneID());
}

void PVWelcomeController::reportMigrationCrashed(PVPaneIdentifier reporter) {
    // Moved to the main queue, where the panes change, so that the checks below see a settled
    // state.
    if (!MainQueue::isMainThread()) {
        Queue::main().async([weak = weak_from_this(), reporter] {
            if (const auto self = weak.lock())
                self->reportMigrationCrashed(reporter);
        });
        return;
    }
    const std::string_view name = paneName(reporter);
    // The daemon is expected to go away during an inline update, so m_daemonCrashed stays unset
    // and the flow is not diverted.
    if (m_isUpdating) {
        PVLogging::info(
            "{}: Lost connection to the daemon as we are auto-restarting for an inline SU.", name);
        return;
    }
    const bool ignoring =
        reporter == PVPaneIdentifier::Summary || reporter == PVPaneIdentifier::Done;
    PVLogging::info("{} is reporting Migration daemon crashed ({})", name,
                    ignoring ? "Ignoring" : "Acting");
    // These panes come after the run, so a lost daemon changes nothing for them.
    if (m_currentPaneID == PVPaneIdentifier::Summary || m_currentPaneID == PVPaneIdentifier::Done)
        return;
    m_migrationCrashReporterQueue.sync([&] {
        // exchange() sets the flag and returns what it was. The first report gets false and goes
        // on; a second one gets true, logs and stops.
        if (m_daemonCrashed.exchange(true)) {
            PVLogging::info("{} is not the first pane reporting Migration daemon crashed", name);
            return;
        }
        // An access point that the daemon hosted would outlive it.
        const auto wireless = WirelessClient::shared();
        if (const auto interfaces = wireless->interfaceNames(); !interfaces.empty())
            wireless->stopHostAPMode(interfaces.back());
        PVLogging::info("{} is first pane reporting Migration daemon crashed", name);
        // Queued rather than called, so the press comes after this sync() has ended.
        // pressedRightButton() then finds m_daemonCrashed set and goes to the summary.
        Queue::main().async(weakly(this, [this] { autoPressedRightButton(); }));
    });
}

// The pointer is borrowed from the member, so it must be used before drop() empties that. Welcome
// has no controller of its own; its story is in m_paneStory.
PVPaneProtocol* PVWelcomeController::controllerOf(PVPaneIdentifier pane) const {
    switch (pane) {
    case PVPaneIdentifier::SourceSelection:
        return m_sourceSelectionController.get();
    case PVPaneIdentifier::Customize:
        return m_customizeDataController.get();
    case PVPaneIdentifier::Progress:
        return m_progressController.get();
    case PVPaneIdentifier::Summary:
        return m_summaryController.get();
    case PVPaneIdentifier::Done:
        return m_doneController.get();
    case PVPaneIdentifier::SourceAwaitingSelection:
        return m_sourceAwaitingSelectionController.get();
    case PVPaneIdentifier::Update:
        return m_updateController.get();
    case PVPaneIdentifier::Restart:
        return m_restartController.get();
    case PVPaneIdentifier::Welcome:
    case PVPaneIdentifier::Unknown:
        break;
    }
    return nullptr;
}

void PVWelcomeController::leaveAllPanesForSummary() {
    // Sheets close without their actions, the pane shown is left (which stops a count-down),
    // and controllers still preparing something are let go, so that none of it moves on.
    PVAlert::closeAllWithoutActions();
    if (m_captureVestigoController)
        m_captureVestigoController->dismissSheet();
    // This has to come before the drops below and before the identifier changes to Summary, since
    // controllerOf() reads the members.
    if (PVPaneProtocol* shown = controllerOf(m_currentPaneID)) {
        shown->updatePaneStory(" | Leaving for the summary: the migration daemon was lost");
        shown->exitingThisPane();
    }
    // When Customize is the pane shown, it has been left just above and must not be told twice. On
    // another pane, such as the chooser waiting for the customization to be ready, the controller
    // still has to hear of it.
    if (m_customizeDataController && m_currentPaneID != PVPaneIdentifier::Customize)
        m_customizeDataController->exitingThisPane();
    drop(m_customizeDataController);
    drop(m_progressController);
    drop(m_restartController);
    drop(m_updateController);
}

// Stories

void PVWelcomeController::updateCurrentPaneStoryWith(std::string_view fragment) {
    switch (m_currentPaneID) {
    case PVPaneIdentifier::Welcome:
        m_paneStory += fragment;
        break;
    case PVPaneIdentifier::Unknown:
        PVLogging::error("ERROR: Updating pane story for Pane [Unknown]");
        break;
    // Fragments passed to this method are discarded for these two panes. The button handlers write
    // to their controllers directly.
    case PVPaneIdentifier::Update:
    case PVPaneIdentifier::Restart:
        break;
    default:
        // Without a controller the fragment is lost.
        if (PVPaneProtocol* pane = controllerOf(m_currentPaneID))
            pane->updatePaneStory(fragment);
        break;
    }
}

void PVWelcomeController::resetStoryForPaneID(PVPaneIdentifier pane) {
    switch (pane) {
    case PVPaneIdentifier::Welcome:
        // The same opening that PVPaneProtocol::resetStory() writes, because the welcome pane's
        // story is kept here. The originating app that start() put into it is gone after this.
        m_paneStory = fmt::format("Pane : {} | Story : ", paneName(pane));
        break;
    case PVPaneIdentifier::Unknown:
        PVLogging::error("ERROR: Request to reset story for Pane [Unknown]");
        break;
    case PVPaneIdentifier::Update:
    case PVPaneIdentifier::Restart:
        break;
    default:
        if (PVPaneProtocol* controller = controllerOf(pane))
            controller->resetStory();
        break;
    }
}

std::string PVWelcomeController::description() const {
    // Has the same form as PVPaneProtocol::description(), so enter() can log either.
    return m_paneStory + "\n";
}

} // namespace portavo
