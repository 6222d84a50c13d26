/*
 * Builds one password sheet on first use and reuses it for later images. showForSystem() stores
 * the image, sets the texts and empties the field; Unlock hands the typed text to the image, and
 * both buttons and Escape end in dismissWindow(). The image is held from the showing to the
 * dismissal. The result of a mount is not awaited here: a failed one appears as the reason when
 * the sheet is shown again for that image.
 */
#include "assistant/source/PVAuthenticatedMountWindowController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "utils/PVLogging.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace portavo {

using Controller = PVAuthenticatedMountWindowController;

Controller::PVAuthenticatedMountWindowController() = default;

Controller::~PVAuthenticatedMountWindowController() {
    m_lockedSystem.reset();
    if (m_window) {
        // The field is a raw pointer to a part of the sheet, so it is touched here only while the
        // QPointer still finds the sheet alive.
        if (m_field)
            m_field->clear();
        m_window->end();
        delete m_window.data();
    }
}

void Controller::buildWindow() {
    // The QPointer turns null if the sheet is destroyed from elsewhere, and the next showing then
    // builds a new one.
    if (m_window)
        return;
    m_window = new PVSheetWindow(m_sheetWindow ? m_sheetWindow->window() : nullptr);
    m_window->setAccessibleName(qtext(localized("AUTH_MOUNT_TITLE")));
    m_window->titleLabel()->setText(qtext(localized("AUTH_MOUNT_TITLE")));
    m_reasonLabel = plainLabel("");
    m_window->content()->addWidget(m_reasonLabel);
    m_field = new QLineEdit;
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(qtext(localized("AUTH_MOUNT_PASSWORD_FIELD")));
    m_window->content()->addWidget(m_field);
    m_window->addButton(localized("BUTTON_CANCEL"), [this] { pressedCancel(); });
    m_window->addButton(localized("AUTH_MOUNT_UNLOCK"), [this] { pressedUnlock(); }, true);
    m_window->setEscapeAction([this] { pressedCancel(); });
}

void Controller::showForSystem(const std::shared_ptr<PVSystem_Client_BLSparseBundle>& system,
                               QWidget* window) {
    m_lockedSystem = system;
    // Stored before buildWindow(), which takes a new sheet's parent from it.
    m_sheetWindow = window;
    buildWindow();
    const std::string name = system ? system->displayName() : std::string();
    m_window->explanationLabel()->setText(qtext(name.empty()
                                                    ? localized("AUTH_MOUNT_EXPLANATION_UNNAMED")
                                                    : localized("AUTH_MOUNT_EXPLANATION", name)));
    // Asked again after a mount that failed, it says why: a wrong password, or a busy image.
    const std::string reason = system && system->state() == PVSystemState::MountFailed
                                   ? localized(system->displayState().value_or(""))
                                   : std::string();
    m_reasonLabel->setText(qtext(reason));
    m_reasonLabel->setVisible(!reason.empty());
    // A reused sheet must not open with text from an earlier showing, so setPassword() has a
    // lasting effect only after this call.
    m_field->clear();
    m_window->fitToContent();
    m_window->showOver(window);
    m_field->setFocus();
}

void Controller::pressedUnlock() {
    // What was typed is taken from the field itself, never from a copy that outlives the sheet.
    const std::string typed = password();
    // Must come before dismissWindow(), which drops the image. Without an image the sheet just
    // closes.
    if (m_lockedSystem)
        m_lockedSystem->mountWithCredentials(typed);
    dismissWindow();
}

void Controller::pressedCancel() {
    dismissWindow();
}

void Controller::dismissWindow() {
    if (m_field)
        m_field->clear();
    if (m_window)
        m_window->end();
    m_lockedSystem.reset();
}

std::string Controller::password() const {
    return m_field ? m_field->text().toStdString() : std::string();
}

void Controller::setPassword(const std::string& password) {
    if (m_field)
        m_field->setText(qtext(password));
}

QWidget* Controller::window() const {
    return m_window;
}

std::string Controller::reason() const {
    // isVisibleTo() asks whether the label itself was hidden, so the answer does not depend on the
    // sheet being on screen.
    return m_reasonLabel && m_reasonLabel->isVisibleTo(m_window)
               ? m_reasonLabel->text().toStdString()
               : std::string();
}

bool Controller::isShown() const {
    return m_window && m_window->isVisible();
}

} // namespace portavo
