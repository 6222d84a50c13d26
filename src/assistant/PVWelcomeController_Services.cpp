#include "assistant/PVWelcomeController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVCapturingVestigo.h"
#include "assistant/PVDiskUnlockPrompt.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeView.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/SystemVariant.h"
#include "service/client/PVProgress_Client.h"
#include "service/client/PVUtilities_Client.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {

namespace {

/// How long the special start-up may take to prepare before the restart goes ahead anyway.
constexpr Seconds shovePreparationLimit = 30s;

} // namespace

// Cancel

void PVWelcomeController::cancelMigrationFromWindow(QWidget* window) {
    const bool internal = SystemVariant::shared()->hasInternalDiagnostics(migrationSubsystem);
    PVLogging::info("{}: Canceling migration now (System is {})", paneName(paneID()),
                    internal ? "Internal" : "External");
    if (!internal) {
        cancelCurrentMigrationAndProceed();
        return;
    }
    PVLogging::info("Internal only: Displaying alert to request vestigo capture.");
    // Not localised: only internal builds show it.
    PVAlert::showSheet(
        window,
        {.message = "Do you want to capture a vestigo before canceling this migration?",
         .informativeText = "If this was a cancelation prompted by an issue you encountered, "
                            "allow us to capture a vestigo in this current state. You can then "
                            "proceed to file a bugtrove against - Migration|dralos.",
         .buttons = {"Capture vestigo", "Quit"},
         .style = PVAlert::Style::Informational},
        weakly(this, [this, base = QPointer<QWidget>(window)](int answer) {
            if (answer != PVAlert::firstButton) {
                PVLogging::info("Internal only: User chose to skip vestigo capture. Proceeding "
                                "with the cancel.");
                cancelCurrentMigrationAndProceed();
                return;
            }
            PVLogging::info("Internal only: User chose to capture vestigo. Running vestigo...");
            m_captureVestigoController = PVCapturingVestigo::create();
            m_captureVestigoController->showSheetForBaseWindow(base);
            // The cancel goes on when the host reports that it has captured.
            Queue::global().async([weakHost = m_host] {
                if (const auto host = weakHost.lock())
                    host->captureVestigo();
            });
        }));
}

void PVWelcomeController::updateCapturingVestigoProgressPercent(double percent) {
    Queue::main().async(weakly(this, [this, percent] {
        if (m_captureVestigoController)
            m_captureVestigoController->updateProgressPercent(percent);
    }));
}

void PVWelcomeController::completedCapturingVestigo() {
    Queue::main().async(weakly(this, [this] {
        PVLogging::info("Completed attempt to capture vestigo");
        cancelCurrentMigrationAndProceed();
    }));
}

void PVWelcomeController::cancelCurrentMigrationAndProceed() {
    if (m_captureVestigoController)
        m_captureVestigoController->dismissSheet();
    PVLogging::info("Requesting the daemon to cancel the migration request");
    m_progressClient->cancelCurrentRequest();
    m_wasCanceled = true;
    Queue::main().async(weakly(this, [this] {
        if (m_currentPaneID == PVPaneIdentifier::Customize)
            autoPressedLeftButton();
        else
            autoPressedRightButton();
    }));
}

// Restart

void PVWelcomeController::prepAndRestart() {
    PVLogging::info("Preparing to restart");
    // Whichever of the answer and the time limit comes first starts the restart, once. The
    // window stays alive meanwhile: the limit is a timer, not a wait on the main queue.
    const auto started = m_completedShovePreparation;
    const auto startOnce = [started, weak = weak_from_this()] {
        if (started->exchange(true))
            return false;
        if (const auto self = weak.lock())
            self->finallyRestart();
        return true;
    };
    Queue::global().async([started, startOnce] {
        const bool prepared = PVUtilities_Client::create()->prepareToShove();
        PVLogging::info(
            "{} in preparing for shove{}", prepared ? "Successful" : "Unsuccessful",
            started->load() ? " - Error: finished post timeout, already initiated restart" : ".");
        startOnce();
    });
    Queue::main().after(shovePreparationLimit, [started, startOnce] {
        if (started->load())
            return;
        PVLogging::info("Unsuccessful in preparing for shove - Timed out");
        startOnce();
    });
}

void PVWelcomeController::finallyRestart() {
    PVLogging::info("Proceeding to restart");
    if (const auto host = this->host())
        host->restart();
}

// Relays to the host

void PVWelcomeController::writeCookiesBeforeUpdating() {
    if (const auto host = this->host())
        host->writeCookiesBeforeUpdating();
}

void PVWelcomeController::revertCookiesWrittenPreemptivelyBeforeUpdating() {
    if (const auto host = this->host())
        host->revertCookiesWrittenPreemptivelyBeforeUpdating();
}

void PVWelcomeController::writeCookiesBeforeRestarting() {
    if (const auto host = this->host())
        host->writeCookiesBeforeRestarting();
}

void PVWelcomeController::consumeMigrationOndraCookiePostMigration() {
    if (const auto host = this->host())
        host->consumeMigrationOndraCookie();
}

void PVWelcomeController::migrationPerformed() {
    if (const auto host = this->host())
        host->migrationPerformedThroughANetworkingMode(m_wasPerformedThroughANetworkingMode);
}

// The daemon's answers

bool PVWelcomeController::isRestartRequired() const {
    PVEngineState engine = PVEngineState::Idle;
    PVRequestType type = PVRequestType::Unknown;
    PVRequestState state = PVRequestState::Unknown;
    m_progressClient->currentEngineState(&engine, &type, &state);
    return state == PVRequestState::AwaitingShove;
}

bool PVWelcomeController::isAnUpgradeMigration() const {
    PVEngineState engine = PVEngineState::Idle;
    PVRequestType type = PVRequestType::Unknown;
    PVRequestState state = PVRequestState::Unknown;
    m_progressClient->currentEngineState(&engine, &type, &state);
    return type == PVRequestType::OSUpgrade;
}

bool PVWelcomeController::copiedUsers() const {
    return m_progressClient->copiedUsers();
}

bool PVWelcomeController::isEngineDoneWithRequestState(
    PVRequestState* state, std::optional<std::vector<Error>>* errorsAndWarnings) const {
    return m_progressClient->isEngineDoneWithRequestState(state, errorsAndWarnings);
}

void PVWelcomeController::acknowledgeCompletion() const {
    m_progressClient->acknowledgeCompletedRequest();
}

std::optional<Error>
PVWelcomeController::verifyAndCreateIAUserWithPassword(const std::string& password) const {
    return m_progressClient->verifyAndCreateIAUserWithPassword(password);
}

// The source disk

void PVWelcomeController::systemScannerLostCurrentSourceDisk(bool lost) {
    displayAlertOwingToLosingConnectedDisk(lost);
}

void PVWelcomeController::displayAlertOwingToLosingConnectedDisk(bool lost) {
    const std::string_view pane = paneName(m_currentPaneID);
    PVLogging::info("PVWelcomeController: {} Current Source Disk [Pane : {}]",
                    lost ? "Lost" : "Regained", pane);
    if (m_currentPaneID == PVPaneIdentifier::Customize && m_customizeDataController)
        m_customizeDataController->displayAlertForLosingSourceDisk(lost);
    else if (m_currentPaneID == PVPaneIdentifier::Progress && m_progressController)
        m_progressController->displayAlertForLosingSourceDisk(lost);
    else
        PVLogging::info("PVWelcomeController: Ignoring notice of scanner losing Current Source "
                        "Disk [Pane : {}]",
                        pane);
}

void PVWelcomeController::unlockSystemWithPrimaryID(const PVPrimaryIdentifier& identifier) {
    displayAlertOwingToLosingConnectedDisk(false);
    PVLogging::info("PVWelcomeController: Will try to unlock disk: {}", identifier);
    QRect frame;
    if (m_welcomeView && m_welcomeView->view() && m_welcomeView->view()->window())
        frame = m_welcomeView->view()->window()->frameGeometry();
    Queue::global().async([identifier, frame] {
        // Only an unlock that happened is logged as one, not a cancelled or failed prompt.
        if (PVDiskUnlockPrompt::shared()->unlock(identifier, frame))
            PVLogging::info("PVWelcomeController: Successfully unlocked disk: {}", identifier);
        else
            PVLogging::info("PVWelcomeController: Disk stays locked: {}", identifier);
    });
}

} // namespace portavo
