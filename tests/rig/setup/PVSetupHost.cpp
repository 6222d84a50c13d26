#include "rig/setup/PVSetupHost.h"

#include "accounts/SetupAdministrator.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVCreateIAUser.h"
#include "assistant/PVWelcomeController.h"
#include "assistant/host/PVAssistantHost.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/values/PropertyList.h"
#include "utils/PVLogging.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>

namespace portavo {

Path PVSetupHost::setupAdministratorFile() {
    return Path(std::string(PVIAUserQuinvoSetupAdminPath));
}

Result<void> PVSetupHost::writeSetupAdministrator(const Administrator& administrator) {
    return plist::write(setupAdministratorFile(),
                        Dictionary{
                            {PVIAUserQuinvoSetupAdminPlistKeyShortName, administrator.shortName},
                            {PVIAUserQuinvoSetupAdminPlistKeyFullName, administrator.fullName},
                        });
}

std::shared_ptr<PVSetupHost> PVSetupHost::create() {
    auto host = std::shared_ptr<PVSetupHost>(new PVSetupHost);
    host->build(new QWidget, "Setup");
    return host;
}

PVSetupHost::~PVSetupHost() = default;

void PVSetupHost::startAssistant(PVPaneFactory panes) {
    PVWelcomeController::prefetchPrimaryProgressClientValues();
    setController(PVWelcomeController::create({
        .host = weak_from_this(),
        .originatingApp = PVRequestOriginatingApplication::Ondra,
        .startUpMode = PVStartUpMode::Decide,
        // Setup shows its terms elsewhere; with them asked for, the request would wait on them.
        .shouldShowHWWarranty = false,
        // The account is made here first; its credentials follow.
        .mvtCredentials = std::nullopt,
        .panes = std::move(panes),
    }));
    secondPartyHasNewTemplate();
}

bool PVSetupHost::onWelcomePage() const {
    return controller() && controller()->currentPaneID() == PVPaneIdentifier::Welcome;
}

// The buttons: setup answers three presses of the welcome page itself.

void PVSetupHost::pressedNext() {
    if (!onWelcomePage()) {
        run(m_nextAction);
        return;
    }
    if (m_makingAccount)
        return;
    const auto& account = controller()->iaUserCreationController();
    if (!account || !account->shouldRequestIAUserCredentials()) {
        controller()->unlockSystemAndProceed();
        return;
    }
    m_makingAccount = true;
    nextButton()->setEnabled(false);
    account->createIAUserWithCallbackBlock(
        [weak = std::weak_ptr(std::static_pointer_cast<PVSetupHost>(shared_from_this()))](
            std::optional<Error> error) {
            Queue::main().async([weak, error = std::move(error)] {
                if (const auto self = weak.lock())
                    self->accountAnswered(error);
            });
        });
}

void PVSetupHost::accountAnswered(std::optional<Error> error) {
    m_makingAccount = false;
    m_accountAnswers.push_back(error);
    if (error)
        PVLogging::error("Setup: the administrator's account was not made: {}",
                         error->description());
    // A lost daemon has meanwhile led away from the welcome page. The page shown now has set its
    // own buttons, and going on from the welcome page would move it on.
    if (!onWelcomePage())
        return;
    nextButton()->setEnabled(true);
    if (!error) {
        controller()->iaUserCreationController()->storeIAUserCredentialsToMvtUserCredentials();
        controller()->unlockSystemAndProceed();
        return;
    }
    // Each code shows its alert or is logged; the page stays, and Continue asks again.
    controller()->displayAlertOwingTo(
        static_cast<PVCannotUseMachineToMigrateErrorCode>(error->code()));
}

void PVSetupHost::pressedPrevious() {
    // Setup's own panes wait for the account being made: it is the person's whichever way they go.
    if (m_makingAccount)
        return;
    const bool fromWelcome = onWelcomePage();
    run(m_previousAction);
    if (fromWelcome)
        leaveFor(previousSetupPane);
}

void PVSetupHost::pressedAlternate() {
    if (m_makingAccount)
        return;
    const bool fromWelcome = onWelcomePage();
    run(m_alternateAction);
    if (!fromWelcome)
        return;
    controller()->skippingMigration();
    leaveFor(nextSetupPane);
}

void PVSetupHost::leaveFor(std::string_view pane) {
    controller()->ondraWillTransitionTo(pane);
    m_leftFor = std::string(pane);
    if (window())
        window()->hide();
    QCoreApplication::exit(0);
}

bool PVSetupHost::quitMigration() {
    leaveFor(nextSetupPane);
    return true;
}

bool PVSetupHost::restart() {
    // It may come on a worker that the main queue waits for: it only posts.
    MainQueue::post(weakly(this, [this] {
        PVLogging::info("Restarting: the window closes, and the launcher finishes the restart");
        m_restartRequested = true;
        if (window())
            window()->hide();
        QCoreApplication::exit(PVAssistantHost::restartStatus);
    }));
    return true;
}

} // namespace portavo
