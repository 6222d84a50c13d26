/*
 * Closes the migration through the welcome controller while being constructed, then works out
 * title, body and symbol from that controller's state. Each of the three asks outcome() again, so
 * they follow the state at the time of the call. The parent is held weakly: once it is gone, the
 * closing steps are skipped and the outcome falls back to Arrived.
 */
#include "assistant/progress/PVDoneController.h"

#include "assistant/PVWelcomeController.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

namespace portavo {

PVDoneController::PVDoneController(PVPaneFactory::Parent parent)
    : m_parentController(std::move(parent)) {
    if (const auto welcome = m_parentController.lock())
        welcome->updateWindowIdentifierWithPaneID(paneID());
    performPostMigrationTasks();
}

void PVDoneController::performPostMigrationTasks() {
    PVLogging::info("Done Pane: Peforming post migration tasks.");
    const auto welcome = m_parentController.lock();
    if (!welcome)
        return;
    welcome->consumeMigrationOndraCookiePostMigration();
    // A canceled run is not acknowledged; the calls before and after this one are made either way.
    if (!welcome->wasCanceled())
        welcome->acknowledgeCompletion();
    welcome->migrationPerformed();
}

PVDoneController::Outcome PVDoneController::outcome() const {
    const auto welcome = m_parentController.lock();
    if (!welcome)
        return Outcome::Arrived;
    // The order ranks the outcomes: a run that both crashed and was canceled counts as Crashed.
    // The two share title and symbol, so only the body tells them apart.
    if (welcome->daemonCrashed())
        return Outcome::Crashed;
    if (welcome->wasCanceled())
        return Outcome::Canceled;
    if (welcome->finalModeSelected() == PVMigrateMode::ToAnotherDral)
        return Outcome::SentFromHere;
    return Outcome::Arrived;
}

std::string PVDoneController::titleText() const {
    switch (outcome()) {
    case Outcome::Crashed:
    case Outcome::Canceled:
        return localized("DONE_BUT_WAS_CANCELED_TITLE");
    case Outcome::SentFromHere:
    case Outcome::Arrived:
        break;
    }
    return localized("DONE_TITLE");
}

std::string PVDoneController::bodyText() const {
    switch (outcome()) {
    case Outcome::Crashed:
        return localized("DONE_BUT_CRASHED_DESCRIPTION");
    case Outcome::Canceled:
        return localized("DONE_BUT_WAS_CANCELED_DESCRIPTION");
    case Outcome::SentFromHere:
        return localized("DONE_SOURCE_DESCRIPTION");
    case Outcome::Arrived:
        break;
    }
    return localized("DONE_TARGET_DESCRIPTION");
}

std::string PVDoneController::titleSymbol() const {
    switch (outcome()) {
    case Outcome::Crashed:
    case Outcome::Canceled:
        return "failure";
    case Outcome::SentFromHere:
    case Outcome::Arrived:
        break;
    }
    return "success";
}

} // namespace portavo
