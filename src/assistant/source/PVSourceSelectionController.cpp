/*
 * Runs the source selection pane as a go-between for the chooser, which lists and highlights
 * sources, and the parent controller, which owns the window's buttons and text. While the pane is
 * observing, changes in the chooser are passed to the parent on the main queue; button presses
 * travel the other way. Observation starts in viewWillAppear() and ends on exit, on the final
 * selection or on destruction. The parent is held weakly, so each use locks it first and does
 * nothing if it is gone.
 */
#include "assistant/source/PVSourceSelectionController.h"

#include "assistant/PVWelcomeController.h"
#include "assistant/source/PVSystemPickerView.h"
#include "platform/base/queues/Weakly.h"
#include "service/client/PVSystem_Client.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {

std::shared_ptr<PVSourceSelectionController>
PVSourceSelectionController::create(std::weak_ptr<PVWelcomeController> parentController) {
    auto pane = std::shared_ptr<PVSourceSelectionController>(
        new PVSourceSelectionController(std::move(parentController)));
    // This can't be done in the constructor: weak_from_this() yields an empty pointer until a
    // shared_ptr owns the pane, and the chooser would be left without its delegate.
    pane->awakeFromLayout();
    return pane;
}

PVSourceSelectionController::PVSourceSelectionController(
    std::weak_ptr<PVWelcomeController> parentController)
    : m_parentController(std::move(parentController)), m_view(new QWidget) {
    m_view->setObjectName("PVSourceSelectionView");
}

PVSourceSelectionController::~PVSourceSelectionController() {
    // Taken down in reverse order of use: first the observations of the chooser, then the chooser,
    // then the view it was installed in.
    stopObserving();
    m_selectSourceViewController.reset();
    delete m_view.data();
}

void PVSourceSelectionController::awakeFromLayout() {
    m_selectSourceViewController = PVSelectSourceViewController::create();
    m_selectSourceViewController->setDelegate(weak_from_this());
    updatePaneStory(" | Scanning [All]");
    // Inverting zero sets every bit of the mask, so all scanner states are requested.
    if (const auto parent = m_parentController.lock())
        parent->setRequestedClientScannerState(~PVScannerStateMask{0});
    m_selectSourceViewController->installSelectViewInSuperview(m_view);
    // Both handlers capture the weak parent and not the pane, so storing them in the chooser keeps
    // neither object alive.
    m_selectSourceViewController->editWifiHandler = [parent = m_parentController] {
        if (const auto controller = parent.lock())
            controller->sideTripTo(PVSideTrip::WiFiSettings);
    };
    m_selectSourceViewController->updateSystemHandler = [parent = m_parentController] {
        PVLogging::info("Attempting an inline SU");
        if (const auto controller = parent.lock())
            controller->updateSystem();
    };
}

void PVSourceSelectionController::viewWillAppear() {
    updatePaneStory(" | View appearing");
    // Coming back to the pane drops an earlier final choice; the user has to confirm a source
    // again.
    m_finalSystemSelected = nullptr;
    // Observing starts before the chooser is given its mode and reset, so changes made by those
    // calls are already watched.
    startObserving();
    const auto parent = m_parentController.lock();
    if (!parent)
        return;
    const auto& chooser = m_selectSourceViewController;
    chooser->setMigrateMode(parent->finalModeSelected());
    const auto highlighted = chooser->highlightedSystem();
    const bool networkOrPC =
        highlighted && (highlighted->systemType() == PVSystemType::NetworkSource ||
                        highlighted->systemType() == PVSystemType::Windows);
    // Back from the customize pane to a disk or a backup keeps the levels that were open.
    chooser->resetForNewSelection(networkOrPC || parent->doneUpdating());
}

void PVSourceSelectionController::viewDidAppear() {
    if (const auto parent = m_parentController.lock())
        parent->updateWindowIdentifierWithPaneID(PVPaneIdentifier::SourceSelection);
    // The arrow keys move through the sources from the start.
    if (auto* grid = m_selectSourceViewController->systemPickerView())
        grid->setFocus(Qt::OtherFocusReason);
}

void PVSourceSelectionController::pressedRightButton() {
    // The work waits for a later turn of the main queue, and weakly() drops it if the pane is gone
    // by then. The button is disabled before the chooser acts, so that a state change caused by
    // the selection can still enable it again afterwards.
    Queue::main().async(weakly(this, [this] {
        if (const auto parent = m_parentController.lock())
            parent->enableRightButton(false);
        m_selectSourceViewController->pressedSelectButton();
    }));
}

bool PVSourceSelectionController::pressedLeftButton() {
    return m_selectSourceViewController->pressedBackButton();
}

void PVSourceSelectionController::exitingThisPane() {
    stopObserving();
    updatePaneStory(" | Exiting");
}

void PVSourceSelectionController::startObserving() {
    // viewWillAppear() may run again without an exit in between; a second registration would
    // deliver each change twice.
    if (m_startedObserving)
        return;
    m_startedObserving = true;
    const auto& chooser = m_selectSourceViewController;
    m_observations.push_back(chooser->observe(
        "selectActionAvailable", weakly(this, [this] {
            const auto parent = m_parentController.lock();
            if (!parent || parent->currentPaneID() != PVPaneIdentifier::SourceSelection)
                return;
            // The availability is read when the queued block runs, not when the change arrives, so
            // after several quick changes the button ends up with the latest value.
            Queue::main().async(weakly(this, [this] {
                if (const auto parent = m_parentController.lock())
                    parent->enableRightButton(
                        m_selectSourceViewController->selectActionAvailable());
            }));
        })));
    m_observations.push_back(chooser->observe(
        "headingText", weakly(this, [this] {
            Queue::main().async(weakly(this, [this] {
                if (const auto parent = m_parentController.lock())
                    parent->updateBodyText(m_selectSourceViewController->headingText());
            }));
        })));
}

void PVSourceSelectionController::stopObserving() {
    if (!m_startedObserving)
        return;
    // Clearing the flag as well lets the next viewWillAppear() register the observations anew.
    m_startedObserving = false;
    m_observations.clear();
}

// Must be given a non-null system, which is dereferenced at once; its long-term identifier may be
// absent and is then logged as "(null)". Observing stops first, so later chooser changes no longer
// reach the button or the body text. The system is stored before autoPressedRightButton(), so the
// parent finds the choice in place when it moves on.
void PVSourceSelectionController::userMadeFinalMigrationSourceSelection(
    const std::shared_ptr<PVSystem_Client>& system) {
    updatePaneStory(" | Final selection done | Observing [Stop]");
    stopObserving();
    const auto identifier = system->longTermIdentifier();
    PVLogging::info("SourceSelection: Source system has been finalized: {}",
                    identifier ? identifier->description() : std::string("(null)"));
    m_finalSystemSelected = system;
    if (const auto parent = m_parentController.lock())
        parent->autoPressedRightButton();
}

// The pane's identifier goes along so that the parent knows where the connection was lost.
void PVSourceSelectionController::daemonConnectionLost() {
    if (const auto parent = m_parentController.lock())
        parent->reportMigrationCrashed(PVPaneIdentifier::SourceSelection);
}

} // namespace portavo
