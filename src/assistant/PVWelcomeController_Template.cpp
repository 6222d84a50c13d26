/*
 * Builds what the assistant shows around the current pane: a template view with title, text and
 * content, plus the host's left, right and alternate buttons. templateView() picks the texts by
 * m_currentPaneID, replaces the earlier template, has setupAllButtons() push the buttons to the
 * host and then puts the pane's view in. The button setup and the appearance calls read the same
 * pane id, so it must be set before they run. Without a host the setup functions return early and
 * the template is still built. Choices, titles and button states are appended to the pane stories
 * on the way.
 */
#include "assistant/PVWelcomeController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeView.h"
#include "platform/base/queues/Weakly.h"
#include "platform/directory/AccountAdministration.h"
#include "service/client/PVSystem_Client.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {

namespace {

/// The first user id of a person's account; lower ones are the system's.
constexpr std::uint32_t firstPersonUserID = 501;

/// The summary's title and line, for how the run ended: moved, moved with things to look at, or
/// not finished, because the daemon was lost or the request ended cancelled (by the person, or by
/// the engine on a problem that the summary lists).
std::pair<std::string_view, std::string_view> summaryKeys(PVWelcomeController& controller) {
    // The order decides: a lost or cancelled run counts as not finished even when it has problems
    // too. Cancelled with two errors gives SUMMARY_TITLE_NOT_FINISHED; finished with one warning
    // gives SUMMARY_TITLE_WITH_WARNINGS.
    if (controller.daemonCrashed() || controller.wasCanceled())
        return {"SUMMARY_TITLE_NOT_FINISHED", "SUMMARY_BODY_TEXT_NOT_FINISHED"};
    if (!controller.errors().empty() || !controller.warnings().empty())
        return {"SUMMARY_TITLE_WITH_WARNINGS", "SUMMARY_BODY_TEXT_WITH_WARNINGS"};
    return {"SUMMARY_TITLE", "SUMMARY_BODY_TEXT"};
}

} // namespace

// Makes the view on the first call and answers the same one afterwards, so the role is preselected
// just once.
PVWelcomeView* PVWelcomeController::welcomeView() {
    if (!m_welcomeView) {
        m_welcomeView = std::make_unique<PVWelcomeView>(
            m_isOriginatingAppOndra,
            weakly(this, [this](Role role) { pressedSomeRadioButton(role); }));
        // Checking a button from code does not run the role callback, so the default role and its
        // story entry are set by hand here. A role chosen before the view existed is kept and only
        // shown.
        if (m_finalOptionSelected == Role::None) {
            m_finalOptionSelected = Role::FromDralSources;
            m_paneStory += " | Selected as Target from dral (Default)";
        }
        m_welcomeView->select(m_finalOptionSelected);
    }
    return m_welcomeView.get();
}

// Each click adds an entry, while only the last role is kept. Clicking the Windows button and then
// the dral one leaves both entries in the story and FromDralSources in m_finalOptionSelected.
void PVWelcomeController::pressedSomeRadioButton(Role role) {
    m_finalOptionSelected = role;
    switch (role) {
    case Role::FromDralSources:
        m_paneStory += " | Selected as Target from dral";
        break;
    case Role::FromWindows:
        m_paneStory += " | Selected as Target from pc";
        break;
    case Role::ToAnotherDral:
        m_paneStory += " | Selected as Source ";
        break;
    case Role::None:
        m_paneStory += " | Error: Unknown button selection";
        break;
    }
}

// Answers the template for the current pane. A pane whose controller does not exist, and Unknown,
// build nothing: the earlier template stays and is answered again, or null if there was none.
// Otherwise the earlier template is deleted, so callers must not keep the pointer across calls.
PVTemplateView* PVWelcomeController::templateView() {
    using Layout = PVTemplateView::ContentLayout;
    // The common shape of the plain panes. Welcome and Done build their own template because they
    // use the layout with a symbol.
    const auto page = [&](std::string_view titleKey, const std::string& body, QWidget* content,
                          PVPaneProtocol* story) {
        // Deleting null does nothing, so the first pane needs no check.
        delete m_templateView.data();
        const std::string title = localized(titleKey);
        m_templateView = new PVTemplateView(title, body, Layout::Plain);
        if (story)
            story->updatePaneStory(fmt::format(" | Template with title: {}", title));
        setupAllButtons();
        m_templateView->setContentView(content);
    };

    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome: {
        delete m_templateView.data();
        const std::string title = localized("WELCOME_TITLE");
        m_templateView = new PVTemplateView(title, localized("WELCOME_DESCRIPTION"),
                                            Layout::WithSymbol, "welcome");
        m_paneStory += fmt::format(" | Template with title: {}", title);
        setupAllButtons();
        m_templateView->setContentView(welcomeView()->view());
        break;
    }
    case PVPaneIdentifier::SourceAwaitingSelection:
        if (const auto& pane = m_sourceAwaitingSelectionController)
            page("SOURCE_AWAITING_SELECTION_TITLE", {}, pane->view(), pane.get());
        break;
    case PVPaneIdentifier::SourceSelection:
        if (const auto& pane = m_sourceSelectionController)
            page("SOURCE_SELECTION_TITLE",
                 localized(m_finalModeSelected == PVMigrateMode::FromWindows
                               ? "SELECT_SOURCE_WINDOWS_HEADER"
                               : "SOURCE_SELECTION_DESCRIPTION"),
                 pane->view(), pane.get());
        break;
    case PVPaneIdentifier::Customize:
        if (const auto& pane = m_customizeDataController)
            page("CUSTOMIZATION_TITLE", localized("CUSTOMIZATION_DESCRIPTION"), pane->view(),
                 pane.get());
        break;
    case PVPaneIdentifier::Progress:
        if (const auto& pane = m_progressController)
            page("PROGRESS_TITLE", {}, pane->view(), pane.get());
        break;
    case PVPaneIdentifier::Summary:
        if (const auto& pane = m_summaryController) {
            // The ending is judged while the template is built, so title and body match the
            // daemon, cancel and problem state of this moment.
            const auto [title, body] = summaryKeys(*this);
            page(title, localized(body), pane->view(), pane.get());
        }
        break;
    case PVPaneIdentifier::Done:
        // The pane brings its own title, body and symbol, and no template title is written to a
        // story here.
        if (const auto& pane = m_doneController) {
            delete m_templateView.data();
            m_templateView = new PVTemplateView(pane->titleText(), pane->bodyText(),
                                                Layout::WithSymbol, pane->titleSymbol());
            setupAllButtons();
            m_templateView->setContentView(pane->view());
        }
        break;
    case PVPaneIdentifier::Update:
        if (const auto& pane = m_updateController)
            page("UPDATE_INSTALLING_TITLE", {}, pane->view(), pane.get());
        break;
    case PVPaneIdentifier::Restart:
        if (const auto& pane = m_restartController)
            page("MIGRATION_RESTART_TITLE", localized("MIGRATION_RESTART_HEADER"), pane->view(),
                 pane.get());
        break;
    case PVPaneIdentifier::Unknown:
        break;
    }
    if (m_templateView)
        m_templateView->setWantsExtraWideContent(true);
    return m_templateView;
}

std::string PVWelcomeController::buttonText(std::string_view key) const {
    return localized(key);
}

// The order shows in the story: an alternate entry (A.B.), if there is one, comes before the left
// (L.B.) and the right (R.B.).
void PVWelcomeController::setupAllButtons() {
    setupAlternateButton();
    setupLeftButton();
    setupRightButton();
}

// The title and the enabled state are set for each known pane, but the action only where `install`
// stays true. Update is the mixed case: its button is disabled and still gets the action.
void PVWelcomeController::setupLeftButton() {
    const auto host = this->host();
    if (!host)
        return;
    std::string key = "BUTTON_BACK";
    bool enabled = true;
    bool install = true;
    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome:
        key = m_isOriginatingAppOndra ? "BUTTON_BACK" : "BUTTON_QUIT_MIGRATION";
        break;
    case PVPaneIdentifier::SourceSelection:
    case PVPaneIdentifier::Customize:
    case PVPaneIdentifier::SourceAwaitingSelection:
        break;
    case PVPaneIdentifier::Progress:
    case PVPaneIdentifier::Summary:
    case PVPaneIdentifier::Done:
    case PVPaneIdentifier::Restart:
        // No new action is installed for these panes. One set for an earlier pane is not cleared
        // here, so the disabled state is what keeps the button from being used.
        enabled = false;
        install = false;
        break;
    case PVPaneIdentifier::Update:
        enabled = false;
        break;
    case PVPaneIdentifier::Unknown:
        return;
    }
    const std::string title = buttonText(key);
    host->setAssistantPreviousButtonTitle(title);
    host->setAssistantPreviousButtonEnabled(enabled);
    if (install)
        host->setAssistantPreviousButtonAction(weakly(this, [this] { pressedLeftButton(); }));
    // Restart is noted as [N] in place of title and state; other panes give both, as in [title][0]
    // for Update.
    updateCurrentPaneStoryWith(m_currentPaneID == PVPaneIdentifier::Restart
                                   ? std::string(" | L.B. [N]")
                                   : fmt::format(" | L.B. [{}][{}]", title, enabled ? 1 : 0));
}

// Sets the title and the action for each known pane. `enabled` has three states: true and false
// are passed to the host, none leaves the host's button as it is.
void PVWelcomeController::setupRightButton() {
    const auto host = this->host();
    if (!host)
        return;
    std::string key = "BUTTON_CONTINUE";
    std::optional<bool> enabled = true;
    switch (m_currentPaneID.load()) {
    case PVPaneIdentifier::Welcome:
    case PVPaneIdentifier::SourceSelection:
    case PVPaneIdentifier::Customize:
    case PVPaneIdentifier::Summary:
        break;
    case PVPaneIdentifier::Progress:
        // While the migration runs, the button that otherwise continues is the one that cancels.
        key = "BUTTON_CANCEL";
        break;
    case PVPaneIdentifier::Done:
        // Continue appears only when both hold: the originating flag is set and there is no
        // administrator among the persons' accounts. With the flag set and one such administrator,
        // or without the flag, it is Done.
        key = m_isOriginatingAppOndra && !hasAdminUsers() ? "BUTTON_CONTINUE" : "BUTTON_DONE";
        // The host's state is left alone, and the story entry below records 1 for it.
        enabled.reset();
        break;
    case PVPaneIdentifier::SourceAwaitingSelection:
    case PVPaneIdentifier::Update:
        // These panes start with the button off; enableRightButton() can turn it on later.
        enabled = false;
        break;
    case PVPaneIdentifier::Restart:
        key = "RESTART_BUTTON";
        break;
    case PVPaneIdentifier::Unknown:
        return;
    }
    const std::string title = buttonText(key);
    host->setAssistantNextButtonTitle(title);
    if (enabled)
        host->setAssistantNextButtonEnabled(*enabled);
    host->setAssistantNextButtonAction(weakly(this, [this] { pressedRightButton(); }));
    updateCurrentPaneStoryWith(
        fmt::format(" | R.B. [{}][{}]", title, enabled.value_or(true) ? 1 : 0));
}

// Shows the button in two cases and hides it in the others. Since the host keeps its button from
// pane to pane, the hiding branch at the end must run whenever neither case applies, or the title
// of an earlier pane would stay.
void PVWelcomeController::setupAlternateButton() {
    const auto host = this->host();
    if (!host)
        return;
    const auto show = [&](std::string_view key) {
        const std::string title = buttonText(key);
        host->setAssistantAlternateButtonTitle(title);
        host->setAssistantAlternateButtonHidden(false);
        host->setAssistantAlternateButtonAction(weakly(this, [this] { pressedAlternateButton(); }));
        updateCurrentPaneStoryWith(fmt::format(" | A.B. [{}][1]", title));
    };
    if (m_currentPaneID == PVPaneIdentifier::Welcome && m_isOriginatingAppOndra) {
        show("WELCOME_BUTTON_SKIP_MIGRATION");
        return;
    }
    // Only the progress pane offers the connection details: elsewhere the button would do
    // nothing.
    if (m_currentPaneID == PVPaneIdentifier::Progress &&
        m_finalOptionSelected == Role::FromDralSources && !m_isProceedingToProgressPanePostReboot &&
        m_sourceSelectionController) {
        // With no source selected, or one that is not a network system, control falls through to
        // the hiding below.
        const auto source = m_sourceSelectionController->finalSystemSelected();
        if (source && source->isNetworkSystem()) {
            m_shouldSetupForAlternateButton = true;
            show("CONN_DETS_BUTTON_TITLE");
            return;
        }
    }
    host->setAssistantAlternateButtonTitle("");
    host->setAssistantAlternateButtonHidden(true);
}

void PVWelcomeController::pressedAlternateButton() {
    if (m_currentPaneID != PVPaneIdentifier::Progress)
        return;
    if (!m_progressController) {
        PVLogging::error("ERROR: Progress Pane: Alternate button pressed: Progress controller is "
                         "nil");
        return;
    }
    m_progressController->displayConnectionDetailsSheet();
}

// Changes the state only, not the title or action, and notes it even without a host. Its entry has
// one bracket, " | R.B. [1]", where setupRightButton() writes two.
void PVWelcomeController::enableRightButton(bool enabled) {
    if (const auto host = this->host())
        host->setAssistantNextButtonEnabled(enabled);
    updateCurrentPaneStoryWith(fmt::format(" | R.B. [{}]", enabled ? 1 : 0));
}

// No text clears the body, the same as an empty string; without a template the call is dropped.
void PVWelcomeController::updateBodyText(const std::optional<std::string>& text) {
    if (m_templateView)
        m_templateView->setBodyText(text.value_or(""));
}

// The name goes on the top-level window. Qt's window() answers the widget itself while it has no
// parent, so the template must already sit in the window for the name to land there.
void PVWelcomeController::updateWindowIdentifierWithPaneID(PVPaneIdentifier pane) {
    if (m_templateView)
        m_templateView->window()->setObjectName(qtext(paneName(pane)));
}

// Both conditions must hold for the same user: an administrator with uid 500 does not count, one
// with uid 501 does.
bool PVWelcomeController::hasAdminUsers() {
    return std::ranges::any_of(AccountAdministration::shared()->localUsers(), [](const auto& user) {
        return user.uid >= firstPersonUserID && user.isAdministrator;
    });
}

// The pane is passed in rather than read from m_currentPaneID, so the one being left can be told
// even after the current id has moved on.
void PVWelcomeController::paneViewWillDisappear(PVPaneIdentifier shown) {
    if (PVPaneProtocol* pane = controllerOf(shown))
        pane->viewWillDisappear();
}

// Welcome is handled here directly and gets only a story entry; other panes hear it through their
// controller, if there is one.
void PVWelcomeController::currentViewWillAppear() {
    if (m_currentPaneID == PVPaneIdentifier::Welcome) {
        m_paneStory += " | View appearing";
        return;
    }
    if (PVPaneProtocol* pane = controllerOf(m_currentPaneID))
        pane->viewWillAppear();
}

// For Welcome the buttons are set up again, although templateView() did so already; a host that
// arrived in between gets them now.
void PVWelcomeController::currentViewDidAppear() {
    if (m_currentPaneID == PVPaneIdentifier::Welcome) {
        updateWindowIdentifierWithPaneID(paneID());
        setupAllButtons();
        return;
    }
    if (PVPaneProtocol* pane = controllerOf(m_currentPaneID))
        pane->viewDidAppear();
}

} // namespace portavo
