/*
 * Runs the customize pane as a go-between for the welcome controller and the customize view.
 * create() wires the two together; after that the view's observed values and callbacks enable the
 * right button, move on to the next pane or cancel. Going forward passes through canProceed(),
 * which sets m_proceeded, and exitingThisPane() reads that flag to tell moving on from leaving.
 * The parent is held weakly and locked at each use, so most calls to it are skipped once it is
 * gone.
 */
#include "assistant/customize/PVCustomizeDataController.h"

#include "assistant/PVWelcomeController.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {

// The wiring happens here rather than in the constructor, because the crash closure needs a weak
// pointer to the pane, which exists only once a shared pointer owns it.
std::shared_ptr<PVCustomizeDataController>
PVCustomizeDataController::create(std::weak_ptr<PVWelcomeController> parent,
                                  std::shared_ptr<PVSystem_Client> system, bool shouldReCustomize,
                                  const PVCustomizeAcceptSteps& steps) {
    // Its page goes on the main queue, whichever thread lets go of it last.
    std::shared_ptr<PVCustomizeDataController> pane(
        new PVCustomizeDataController(parent), [](PVCustomizeDataController* gone) {
            if (MainQueue::isMainThread())
                delete gone;
            else
                Queue::main().async([gone] { delete gone; });
        });
    // The closure holds the welcome controller weakly and the pane strongly: a pane that is gone
    // can still report the lost daemon it saw.
    pane->m_customizeViewController = PVMigrationCustomizeViewController::create(
        [parent = std::move(parent), pane = pane.get(),
         keep = std::weak_ptr<PVCustomizeDataController>(pane)] {
            // The pane is locked before its raw pointer is used, which keeps it alive during
            // paneID(). Once the pane is gone the closure returns and reports nothing.
            const auto alive = keep.lock();
            if (!alive)
                return;
            if (const auto welcome = parent.lock())
                welcome->reportMigrationCrashed(pane->paneID());
        },
        steps);
    pane->awakeFromLayout();
    // Observing starts before setupForSystem(), so that a readiness change during the setup is
    // noticed.
    if (shouldReCustomize)
        pane->startObservingForIsCustomizationReady();
    pane->setupForSystem(std::move(system));
    return pane;
}

PVCustomizeDataController::PVCustomizeDataController(std::weak_ptr<PVWelcomeController> parent)
    : m_parentController(std::move(parent)), m_view(new QWidget) {
    m_view->setObjectName("PVCustomizeDataView");
}

PVCustomizeDataController::~PVCustomizeDataController() {
    // Both observations end before the customize view is destroyed, so no change during the
    // teardown calls back into this pane.
    m_readinessObservation.end();
    m_acceptObservation.end();
    // The customize view's page goes with it; the pane's own frame after.
    m_customizeViewController.reset();
    delete m_view.data();
}

void PVCustomizeDataController::awakeFromLayout() {
    m_customizeViewController->installCustomizeViewInSuperview(m_view);
    m_customizeViewController->awakeFromLayout();
    // Without a parent the application is Unknown and the terms count as approved. With a parent
    // that shows terms the approval is false until submitRequest() sets it.
    const auto parent = m_parentController.lock();
    m_customizeViewController->setOriginatingApplication(
        parent ? parent->originatingApp() : PVRequestOriginatingApplication::Unknown);
    // Where no terms are shown, the request may go as soon as it is ready.
    m_customizeViewController->setDidApproveLicensingAgreement(!parent ||
                                                               !parent->shouldShowHWWarranty());
    m_customizeViewController->setCancelHandler(weakly(this, [this] {
        updatePaneStory(" | User decided to cancel Migration");
        if (const auto parent = m_parentController.lock())
            parent->cancelMigrationFromWindow(m_view ? m_view->window() : nullptr);
    }));
}

void PVCustomizeDataController::setupForSystem(std::shared_ptr<PVSystem_Client> system) {
    m_customizeViewController->setupForSystem(std::move(system), weakly(this, [this] {
                                                  // A callback that comes after the pane was left must
                                                  // not press the button of whichever pane is shown by
                                                  // then.
                                                  if (m_exited)
                                                      return;
                                                  if (const auto parent = m_parentController.lock())
                                                      parent->autoPressedRightButton();
                                              }));
}

void PVCustomizeDataController::startObservingForIsCustomizationReady() {
    m_readinessObservation =
        m_customizeViewController->customizationIsReady.observe(weakly(this, [this](bool ready) {
            if (!ready || m_exited)
                return;
            m_isCustomizationReady = true;
            // Ended before moving on, so that a second ready value cannot advance the assistant by
            // two panes.
            stopObservingForIsCustomizationReady();
            if (const auto parent = m_parentController.lock())
                parent->proceedToNextPane();
        }));
}

void PVCustomizeDataController::stopObservingForIsCustomizationReady() {
    m_readinessObservation.end();
}

// The flag makes repeated calls harmless: a second start returns and the first observation stays.
void PVCustomizeDataController::startObserving() {
    if (m_startedObserving)
        return;
    m_startedObserving = true;
    m_acceptObservation =
        m_customizeViewController->acceptActionAvailable.observe(weakly(this, [this](bool) {
            // A later turn than the change, always.
            Queue::main().async(weakly(this, [this] {
                // A turn queued before stopObserving() can run after it and is dropped here. The
                // value is read now instead of taken from the change: if it went to true and
                // quickly back to false, both turns report false.
                if (!m_startedObserving)
                    return;
                if (const auto parent = m_parentController.lock())
                    parent->enableRightButton(
                        m_customizeViewController->acceptActionAvailable.get());
            }));
        }));
}

void PVCustomizeDataController::stopObserving() {
    if (!m_startedObserving)
        return;
    m_startedObserving = false;
    m_acceptObservation.end();
}

// The pane can be shown again after going forward, so m_proceeded starts over. Observing begins
// before resetState(), so that changes the reset causes reach the right button.
void PVCustomizeDataController::viewWillAppear() {
    m_proceeded = false;
    startObserving();
    m_customizeViewController->resetState();
}

void PVCustomizeDataController::viewDidAppear() {
    m_customizeViewController->viewDidAppear();
    if (const auto parent = m_parentController.lock())
        parent->updateWindowIdentifierWithPaneID(paneID());
}

// Answers whether the assistant may leave forwards. On the crash path m_proceeded is not set, so
// exitingThisPane() still ends the work on this source.
bool PVCustomizeDataController::canProceed() {
    const auto parent = m_parentController.lock();
    if (parent && parent->daemonCrashed()) {
        PVLogging::info("Customize pane recognized that the daemon crashed");
        parent->autoPressedRightButton();
        return true;
    }
    // A refused press changes nothing here: observing, the cancel handler and m_proceeded stay as
    // they were.
    if (!m_customizeViewController->pressedSelectButton())
        return false;
    stopObserving();
    // The view can no longer cancel through this pane once it has gone forward.
    m_customizeViewController->setCancelHandler({});
    m_proceeded = true;
    return true;
}

bool PVCustomizeDataController::isCollectingPasswords() const {
    return m_customizeViewController->collectingPasswords.get();
}

void PVCustomizeDataController::pressedLeftButton() {
    m_customizeViewController->pressedBackButton();
}

// Sends the request once the terms are approved. An approval that is already set means return, so
// a second call sends nothing; the flag is set before the view is asked to submit.
void PVCustomizeDataController::submitRequest() {
    if (m_customizeViewController->didApproveLicensingAgreement()) {
        PVLogging::info("Licensing Agreement approved earlier - the request went to the engine "
                        "already");
        return;
    }
    PVLogging::info("Licensing Agreement approved - now submitting the request to the engine");
    m_customizeViewController->setDidApproveLicensingAgreement(true);
    m_customizeViewController->submitRequest();
}

void PVCustomizeDataController::exitingThisPane() {
    updatePaneStory(" | Exiting");
    stopObserving();
    stopObservingForIsCustomizationReady();
    // After going forward the view is left running. Otherwise m_exited is set before the two calls
    // on the view, so that callbacks they cause find the pane left and neither press a button nor
    // move on.
    if (!m_proceeded) {
        // Left backwards, cancelled or lost: the daemon's sizing of this source ends, and the
        // client with it.
        m_exited = true;
        m_customizeViewController->collectingPasswords.set(false);
        m_customizeViewController->pressedBackButton();
    }
}

// One call serves both directions: true when the disk is lost, false when it is back.
void PVCustomizeDataController::displayAlertForLosingSourceDisk(bool lost) {
    m_customizeViewController->reconnecting(lost);
}

} // namespace portavo
