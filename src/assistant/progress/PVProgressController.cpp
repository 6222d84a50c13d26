/*
 * Runs the progress pane from its appearance until the wizard moves on. The end of a run can
 * arrive through the view controller, which holds this pane as its delegate, or through a
 * repeating poll; both meet in migrationRequestCompletedState on the main queue, where
 * m_progressDone and m_exited let later reports drop out. That method sorts the messages into the
 * welcome controller, then presses its right button. Work put on a queue holds the pane weakly and
 * checks the state again when it runs.
 */
#include "assistant/progress/PVProgressController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeController.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVMigrationClientError.h"
#include "utils/PVLogging.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace portavo {
namespace {

// Gives "()" for no errors and "(a, b)" for two; a comma goes in only once the text is longer than
// the opening bracket.
std::string errorList(const std::vector<Error>& errors) {
    std::string text = "(";
    for (const Error& error : errors)
        text += (text.size() > 1 ? ", " : "") + error.description();
    return text + ")";
}

} // namespace

std::shared_ptr<PVProgressController> PVProgressController::create(PVPaneFactory::Parent parent) {
    // Setup takes two steps because awakeFromLayout uses weak_from_this, which is still empty
    // inside the constructor. The object must belong to a shared_ptr first.
    const auto pane = mainQueueOwned(new PVProgressController(std::move(parent)));
    pane->awakeFromLayout();
    return pane;
}

PVProgressController::PVProgressController(PVPaneFactory::Parent parent)
    : m_parentController(std::move(parent)), m_view(std::make_unique<QWidget>()) {
    m_view->setObjectName("PVProgressView");
}

PVProgressController::~PVProgressController() {
    // The timer stops before the view controller is torn down. A pane that went through
    // exitingThisPane has done both already, so both calls must bear being repeated.
    invalidateTimersThatPollsForHasTheMigrationEngineCompletedAllTasks();
    if (m_progressViewController)
        m_progressViewController->tearDown();
}

void PVProgressController::awakeFromLayout() {
    const auto welcome = m_parentController.lock();
    const auto& primary = welcome ? welcome->progressClient() : nullptr;
    // Without a welcome controller or a client the view controller is still made, with the mode
    // flag false and no source name or icon.
    m_progressViewController = PVMigrationProgressViewController::initAsToAnotherDral(
        welcome && welcome->finalModeSelected() == PVMigrateMode::ToAnotherDral,
        primary ? primary->currentSystemName.get() : std::nullopt,
        primary ? primary->currentSystemDisplayIcon.get() : std::nullopt);
    m_progressViewController->setDelegate(weak_from_this());
    m_progressViewController->setEditWifiHandler(weakly(this, [this] {
        if (const auto parent = m_parentController.lock())
            parent->sideTripTo(PVSideTrip::WiFiSettings);
    }));
    m_progressViewController->setCancelHandler(weakly(this, [this] { cancelMigration(); }));
    m_progressViewController->installProgressViewInSuperview(m_view.get());

    // A short run can end before the view's own client has connected, and the daemon replays
    // an end only while it awaits the acknowledgement: the client connected from the start
    // keeps it.
    if (primary)
        m_observations.push_back(primary->currentCompletion.observeNow(
            [weak = weak_from_this()](const std::optional<PVProgress_Client::Completion>& end) {
                // An empty value means that no end has been reported yet.
                if (!end)
                    return;
                // The end is copied into the block, which may run after the pane has gone or been
                // left; the checks below then drop it. It goes to the view controller and not
                // straight to this pane's own handler.
                Queue::main().async([weak, end = *end] {
                    const auto self = weak.lock();
                    if (!self || self->m_exited || !self->m_progressViewController)
                        return;
                    self->m_progressViewController->migrationRequestCompletedState(
                        end.completed, end.advancingTo, end.errorsAndWarnings);
                });
            }));
}

// Appearing

void PVProgressController::viewWillAppear() {
    const auto welcome = m_parentController.lock();
    if (!welcome)
        return;
    // Zero clears every bit of the requested scanner state while the migration runs. The
    // out-of-space path sets them all again.
    welcome->setRequestedClientScannerState(0);
    // The first match wins: the mode that migrates to another machine, then a known source name,
    // then a run after the restart. If none fits, the text stays unset and the body text is left
    // as it is.
    std::optional<std::string> text;
    if (welcome->finalModeSelected() == PVMigrateMode::ToAnotherDral)
        text = localized("MIGRATION_PROGRESS_HEADER_TO");
    else if (const auto name = m_progressViewController->sourceName())
        text = localized("MIGRATION_PROGRESS_HEADER", *name);
    else if (m_progressViewController->requestState() == PVRequestState::PostReboot)
        text = localized("MIGRATION_PROGRESS_HEADER_POST_RESTART");
    // The update waits for a later turn of the main queue, so the parent is looked up again and
    // the pane may have been left by then.
    if (text)
        Queue::main().async(weakly(this, [this, text] {
            if (const auto parent = m_parentController.lock(); parent && !m_exited)
                parent->updateBodyText(text);
        }));
    startObserving();
    // Assigning replaces the timer of an earlier appearance. The callback holds the pane weakly,
    // so the timer does not keep it alive.
    m_pollForHasTheMigrationEngineCompletedAllTasks = Timer::repeating(
        Queue::main(), pollInterval, weakly(this, [this] { pollForCompletion(); }));
}

void PVProgressController::viewDidAppear() {
    const auto welcome = m_parentController.lock();
    if (welcome)
        welcome->updateWindowIdentifierWithPaneID(paneID());
    m_progressViewController->switchToCorrectViewMode();
    m_progressViewController->viewDidAppear();
    if (welcome && welcome->shouldSetupForAlternateButton()) {
        PVLogging::info("ProgressPane: Setting up ConnectionDetails sheet.");
        m_progressViewController->setUpConnectionDetailsSheet();
    }
}

void PVProgressController::viewWillDisappear() {
    if (m_progressViewController)
        m_progressViewController->viewDidDisappear();
}

void PVProgressController::startObserving() {
    // Once stopObserving has run, this pane does not start observing again, even if it reappears.
    if (m_stoppedObserving)
        return;
    m_observations.push_back(m_progressViewController->sourceNameChanged().observe(
        weakly(this, [this] { setBodyTextForSource(); })));
}

void PVProgressController::setBodyTextForSource() {
    const auto welcome = m_parentController.lock();
    // In the mode that migrates to another machine the header does not name the source, so a
    // change of name must not overwrite it.
    if (!welcome || m_exited || welcome->finalModeSelected() == PVMigrateMode::ToAnotherDral)
        return;
    const auto name = m_progressViewController->sourceName();
    if (!name)
        return;
    // The text is made now and carried along, so a later change of name does not alter this
    // update; that change queues its own.
    Queue::main().async(weakly(this, [this, text = localized("MIGRATION_PROGRESS_HEADER", *name)] {
        if (const auto parent = m_parentController.lock(); parent && !m_exited)
            parent->updateBodyText(text);
    }));
}

void PVProgressController::stopObserving() {
    PVLogging::info("PVProgressController: stopping observation");
    // Drops the completion observation from awakeFromLayout together with the source name ones.
    m_observations.clear();
    if (m_progressViewController)
        m_progressViewController->tearDown();
    m_stoppedObserving = true;
}

void PVProgressController::exitingThisPane() {
    PVLogging::info("Exiting Progress pane");
    // Set before anything is torn down, so that blocks already waiting on the main queue see it
    // and return.
    m_exited = true;
    if (!m_stoppedObserving)
        stopObserving();
    invalidateTimersThatPollsForHasTheMigrationEngineCompletedAllTasks();
}

void PVProgressController::invalidateTimersThatPollsForHasTheMigrationEngineCompletedAllTasks() {
    // Called on exit, on destruction and at each report of an end, so it may find a timer that was
    // never started or has already been cancelled.
    m_pollForHasTheMigrationEngineCompletedAllTasks.cancel();
    m_pollForHasTheMigrationEngineCompletedAllTasks = {};
}

// The poll

void PVProgressController::pollForCompletion() {
    // Each round uses three steps: the query on a worker, its answer back on the main queue, and a
    // separate check at the limit that only writes to the log.
    const auto welcome = m_parentController.lock();
    if (!welcome)
        return;
    // The query runs on a worker and its answer comes back here; the window stays alive
    // meanwhile. An answer later than the limit still counts, as a late one would.
    struct Round {
        std::atomic<bool> answered = false;
    };
    // Shared by the worker and the limit check, whichever finishes last. The flag is atomic
    // because one thread writes it and another reads it.
    const auto round = std::make_shared<Round>();
    // The worker gets its own copy, so replacing m_engineDoneQuery during a round does not affect
    // that round.
    EngineDoneQuery query = m_engineDoneQuery;
    if (!query)
        query = [weakParent = m_parentController](PVRequestState* state, auto* list) {
            // The parent is locked for the length of the query only. If it has gone, the answer is
            // false, which is logged as not yet done.
            const auto parent = weakParent.lock();
            return parent && parent->isEngineDoneWithRequestState(state, list);
        };
    Queue::global().async([round, query = std::move(query), weak = weak_from_this()] {
        PVRequestState state = PVRequestState::Unknown;
        std::optional<std::vector<Error>> list;
        const bool done = query(&state, &list);
        round->answered = true;
        // An absent list becomes an empty one, so the handler does not need to tell the two apart.
        Queue::main().async([weak, done, state, list = list.value_or(std::vector<Error>{})] {
            const auto self = weak.lock();
            if (!self || self->m_exited)
                return;
            // The daemon says done for every state from the restart's wait on; a run after the
            // restart is still going.
            if (done && state != PVRequestState::PostReboot) {
                PVLogging::info(
                    "Polled for Engine Request State: Done with state : {} | errorsAndWarnings: {}",
                    static_cast<std::uint64_t>(state), errorList(list));
                // The zero as first state marks the report as the poll's own; the log line in the
                // handler then adds "(Client polled)".
                self->migrationRequestCompletedState(PVRequestState{0}, state, list);
            } else {
                PVLogging::info("Polled for Engine Request State: Not yet Done with state : {}",
                                static_cast<std::uint64_t>(state));
            }
        });
    });
    // Passing the limit does not cancel the query or stop the timer, and the block holds the round
    // but not the pane.
    Queue::main().after(pollLimit, [round] {
        if (!round->answered)
            PVLogging::error("ERROR: Timed out while polling for Engine Request State");
    });
}

// The end of the run

void PVProgressController::migrationRequestCompletedState(
    PVRequestState completed, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    // On the main queue, so that the view's report and the poll's cannot both pass the test.
    if (!MainQueue::isMainThread()) {
        // The errors are captured by value because the caller's reference may no longer be valid
        // when the block runs.
        Queue::main().async(weakly(this, [this, completed, advancingTo, errorsAndWarnings] {
            migrationRequestCompletedState(completed, advancingTo, errorsAndWarnings);
        }));
        return;
    }
    // Polling ends with the first report to get here, even one that the test below ignores.
    invalidateTimersThatPollsForHasTheMigrationEngineCompletedAllTasks();
    const auto welcome = m_parentController.lock();
    if (m_progressDone || m_exited || !welcome) {
        PVLogging::error("Ignoring any further Engine completion messages as we have already "
                         "moved ahead from the Progress pane.");
        return;
    }
    const auto from = static_cast<std::uint64_t>(completed);
    const auto to = static_cast<std::uint64_t>(advancingTo);
    // A report from state 3 to 5 reads "3 -> state: 5", while one from the poll reads "0 (Client
    // polled)-> state: 5".
    PVLogging::info("Migration request completed from state: {}{}-> state: {} with errors: {}",
                    from, from != 0 ? " " : " (Client polled)", to, errorList(errorsAndWarnings));
    updatePaneStory(
        fmt::format(" | Migration request completed from state: {} -> state: {}", from, to));

    bool outOfSpace = false;
    bool encryptionOff = false;
    std::vector<Error> warnings;
    std::vector<Error> errors;
    // Each item counts once, under the first code that matches. Out of space and the encryption
    // warning become flags and are not added to either list; an item with none of these codes is
    // an error.
    for (const Error& item : errorsAndWarnings) {
        if (hasCode(item, PVMigrationClientError::GeneralWarning))
            warnings.push_back(item);
        else if (hasCode(item, PVMigrationClientError::OutOfSpace))
            outOfSpace = true;
        else if (hasCode(item, PVMigrationClientError::FDEWarning))
            encryptionOff = true;
        else
            errors.push_back(item);
    }

    // A run stopped for want of space moved nothing: the person goes back for a smaller
    // selection or quits, and the next run's summary must not show what this one said.
    if (outOfSpace) {
        // Returns before anything is handed to the welcome controller and before m_progressDone is
        // set. The pane then waits for the person's answer and does not move on by itself.
        displaySizeErrorSheet();
        welcome->setRequestedClientScannerState(~PVScannerStateMask{0});
        return;
    }
    // Appends to what the welcome controller already holds; it does not replace earlier entries.
    std::ranges::move(warnings, std::back_inserter(welcome->warnings()));
    std::ranges::move(errors, std::back_inserter(welcome->errors()));
    if (encryptionOff)
        welcome->setShouldWarnForFDE(true);

    // A reconfirm-quit alert may still be open, and its stop button would call cancelMigration on
    // a run that is already over.
    PVAlert::closeAllWithoutActions();
    const bool networked = m_progressViewController->showNetworkRecommendation();
    if (networked)
        welcome->setWasPerformedThroughANetworkingMode(true);
    // A run that the engine stopped by itself failed: the done page says so.
    if (advancingTo == PVRequestState::Canceled)
        welcome->setWasCanceled(true);
    updatePaneStory(fmt::format(" | Done with Progress (Restart required [{}], NW mode [{}])",
                                welcome->isRestartRequired() ? "Yes" : "No",
                                networked ? "Yes" : "No"));
    // Must be true before the right button is pressed, since Continue means cancel while a run is
    // going and progressDone() tells the two apart. It also makes a second report drop out at the
    // test above.
    m_progressDone = true;
    // Left to a later turn so that the code reporting the end can return before the pane changes;
    // a pane left in the meantime does not press the button.
    Queue::main().async(weakly(this, [this] {
        const auto parent = m_parentController.lock();
        if (!parent || m_exited)
            return;
        PVLogging::info("Auto-progressing from Progress pane");
        parent->autoPressedRightButton();
    }));
}

void PVProgressController::cancelMigration() {
    // Set first, so that an end reported while the cancel is under way is ignored and cannot move
    // the wizard on. The view's cancel handler and both alerts lead here.
    m_progressDone = true;
    updatePaneStory(" | User cancelled migration");
    if (const auto welcome = m_parentController.lock())
        welcome->cancelMigrationFromWindow(m_view->window());
}

// Alerts

void PVProgressController::displaySizeErrorSheet() {
    updatePaneStory(" | Alert [Space]");
    // A widget outside any window returns itself from window(). The sheet then gets no parent
    // window instead of the bare pane.
    QWidget* window = m_view->window() == m_view.get() ? nullptr : m_view->window();
    PVAlert::showSheet(
        window,
        {.message = localized("MIGRATION_PROGRESS_OUT_OF_SPACE_ERROR_TITLE"),
         .informativeText = localized("MIGRATION_PROGRESS_OUT_OF_SPACE_ERROR_MSG"),
         .buttons = {localized("GO_BACK_BUTTON"), localized("BUTTON_STOP_MIGRATION")},
         .style = PVAlert::Style::Warning},
        weakly(this, [this](int answer) {
            // The first button goes back; any other answer stops the migration.
            if (answer == PVAlert::firstButton) {
                updatePaneStory(" | Alert [Space] Action: Back");
                if (const auto parent = m_parentController.lock())
                    parent->autoPressedLeftButton();
                return;
            }
            updatePaneStory(" | Alert [Space] Action: Cancel");
            cancelMigration();
        }));
}

void PVProgressController::displayReconfirmQuitAlert() {
    updatePaneStory(" | Alert [Reconfirm quit]");
    QWidget* window = m_view->window() == m_view.get() ? nullptr : m_view->window();
    // Return and Escape both map to the second button, which keeps the migration going, so
    // stopping takes a deliberate choice of the first.
    PVAlert::showSheet(
        window,
        {.message = localized("MESSAGE_QUIT_MIGRATION_TITLE"),
         .informativeText = localized("MESSAGE_QUIT_MIGRATION"),
         .buttons = {localized("BUTTON_STOP_MIGRATION"), localized("BUTTON_KEEP_MIGRATION_GOING")},
         .style = PVAlert::Style::Warning,
         .defaultButton = PVAlert::firstButton + 1,
         .escape = PVAlert::Escape::PressesButton,
         .escapeButton = PVAlert::firstButton + 1},
        weakly(this, [this](int answer) {
            // Only the first button cancels. Any other answer is just noted in the pane's story,
            // and the run goes on undisturbed.
            if (answer == PVAlert::firstButton) {
                updatePaneStory(" | Alert [Reconfirm quit] Action: Quit");
                cancelMigration();
                return;
            }
            updatePaneStory(" | Alert [Reconfirm quit] Action: Cancel");
        }));
}

void PVProgressController::displayConnectionDetailsSheet() {
    // The sheet behind this is set up in viewDidAppear, and only when the welcome controller's
    // shouldSetupForAlternateButton() is true.
    m_progressViewController->displayConnectionDetailsSheet();
}

void PVProgressController::displayAlertForLosingSourceDisk(bool lost) {
    m_progressViewController->reconnecting(lost);
}

} // namespace portavo
