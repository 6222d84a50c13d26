#include "rig/setup/PVSetupHost.h"

#include "accounts/SetupAdministrator.h"
#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVCreateIAUser.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Queue.h"
#include "platform/base/Weakly.h"
#include "utils/PVLogging.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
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
    host->build();
    return host;
}

PVSetupHost::~PVSetupHost() {
    // Pages go before the panes that lent them their content.
    delete m_page.data();
    delete m_window.data();
}

void PVSetupHost::build() {
    m_window = new QWidget;
    m_window->setWindowTitle("Setup");
    m_window->setWindowIcon(assistantIcon("portavo"));
    m_window->setAccessibleName(m_window->windowTitle());
    m_window->setMinimumSize(720, 540);

    auto* frame = new QVBoxLayout(m_window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_pageArea = new QVBoxLayout;
    frame->addLayout(m_pageArea, 1);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frame->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 12, 16, 12);
    buttons->setSpacing(12);
    m_alternate = new QPushButton;
    m_previous = new QPushButton;
    m_next = new QPushButton;
    m_next->setDefault(true);
    m_alternate->hide();
    buttons->addWidget(m_alternate);
    buttons->addStretch();
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    frame->addLayout(buttons);

    QObject::connect(m_previous, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool) { pressedPrevious(); }));
    QObject::connect(m_next, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool) { pressedNext(); }));
    QObject::connect(m_alternate, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool) { pressedAlternate(); }));
    m_window->setTabOrder(m_alternate, m_previous);
    m_window->setTabOrder(m_previous, m_next);
}

void PVSetupHost::startAssistant(PVPaneFactory panes) {
    PVWelcomeController::prefetchPrimaryProgressClientValues();
    m_controller = PVWelcomeController::create({
        .host = weak_from_this(),
        .originatingApp = PVRequestOriginatingApplication::Ondra,
        .startUpMode = PVStartUpMode::Decide,
        // Setup shows its terms elsewhere; with them asked for, the request would wait on them.
        .shouldShowHWWarranty = false,
        // The account is made here first; its credentials follow.
        .mvtCredentials = std::nullopt,
        .panes = std::move(panes),
    });
    secondPartyHasNewTemplate();
}

// The page

void PVSetupHost::secondPartyHasNewTemplate() {
    if (m_pageQueued)
        return;
    m_pageQueued = true;
    Queue::main().async(weakly(this, [this] {
        m_pageQueued = false;
        showPage();
    }));
}

void PVSetupHost::showPage() {
    if (!m_controller || m_leftFor)
        return;
    m_controller->paneViewWillDisappear(m_shownPane);
    if (m_page) {
        m_pageArea->removeWidget(m_page);
        m_page->hide();
    }
    PVTemplateView* page = m_controller->templateView();
    if (!page)
        return;
    m_page = page;
    m_pageArea->addWidget(page);
    page->show();
    m_shownPane = m_controller->currentPaneID();
    m_controller->currentViewWillAppear();
    m_controller->currentViewDidAppear();
    if (m_next->isEnabled())
        m_next->setFocus();
}

bool PVSetupHost::onWelcomePage() const {
    return m_controller && m_controller->currentPaneID() == PVPaneIdentifier::Welcome;
}

// The buttons: setup answers three presses of the welcome page itself.

void PVSetupHost::pressedNext() {
    if (!onWelcomePage()) {
        if (Action run = m_nextAction)
            run();
        return;
    }
    if (m_makingAccount)
        return;
    const auto& account = m_controller->iaUserCreationController();
    if (!account || !account->shouldRequestIAUserCredentials()) {
        m_controller->unlockSystemAndProceed();
        return;
    }
    m_makingAccount = true;
    m_next->setEnabled(false);
    account->createIAUserWithCallbackBlock([weak = weak_from_this()](std::optional<Error> error) {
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
    m_next->setEnabled(true);
    if (!error) {
        m_controller->iaUserCreationController()->storeIAUserCredentialsToMvtUserCredentials();
        m_controller->unlockSystemAndProceed();
        return;
    }
    // Each code shows its alert or is logged; the page stays, and Continue asks again.
    m_controller->displayAlertOwingTo(
        static_cast<PVCannotUseMachineToMigrateErrorCode>(error->code()));
}

void PVSetupHost::pressedPrevious() {
    // Setup's own panes wait for the account being made: it is the person's whichever way they go.
    if (m_makingAccount)
        return;
    const bool fromWelcome = onWelcomePage();
    if (Action run = m_previousAction)
        run();
    if (fromWelcome)
        leaveFor(previousSetupPane);
}

void PVSetupHost::pressedAlternate() {
    if (m_makingAccount)
        return;
    const bool fromWelcome = onWelcomePage();
    if (Action run = m_alternateAction)
        run();
    if (!fromWelcome)
        return;
    m_controller->skippingMigration();
    leaveFor(nextSetupPane);
}

void PVSetupHost::leaveFor(std::string_view pane) {
    m_controller->ondraWillTransitionTo(pane);
    m_leftFor = std::string(pane);
    if (m_window)
        m_window->hide();
    QCoreApplication::exit(0);
}

bool PVSetupHost::quitMigration() {
    leaveFor(nextSetupPane);
    return true;
}

void PVSetupHost::setAssistantPreviousButtonTitle(const std::string& title) {
    m_previous->setText(qtext(title));
    m_previous->setAccessibleName(qtext(title));
}

void PVSetupHost::setAssistantPreviousButtonEnabled(bool enabled) {
    m_previous->setEnabled(enabled);
}

void PVSetupHost::setAssistantPreviousButtonAction(Action action) {
    m_previousAction = std::move(action);
}

void PVSetupHost::setAssistantNextButtonTitle(const std::string& title) {
    m_next->setText(qtext(title));
    m_next->setAccessibleName(qtext(title));
}

void PVSetupHost::setAssistantNextButtonEnabled(bool enabled) {
    m_next->setEnabled(enabled);
}

void PVSetupHost::setAssistantNextButtonAction(Action action) {
    m_nextAction = std::move(action);
}

void PVSetupHost::setAssistantAlternateButtonTitle(const std::string& title) {
    m_alternate->setText(qtext(title));
    m_alternate->setAccessibleName(qtext(title));
}

void PVSetupHost::setAssistantAlternateButtonHidden(bool hidden) {
    m_alternate->setHidden(hidden);
}

void PVSetupHost::setAssistantAlternateButtonAction(Action action) {
    m_alternateAction = std::move(action);
}

} // namespace portavo
