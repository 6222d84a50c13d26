/*
 * Runs a reusable sheet that takes a new password for one user at a time. collectPasswordForUser
 * resets the fields, stores the user and the callback, and shows the sheet. Pressing the button
 * checks the policy and then the repetition; a failure leaves the sheet open with a message, and
 * success goes to endSheet, which stores the password in the user before the callback runs. Edits
 * in the fields go through controlTextDidEndEditing, which keeps the button and the empty-field
 * message in step with the password field.
 */
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectWindowController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"
#include "platform/directory/PasswordPolicy.h"
#include "service/client/PVUser_Client.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace portavo {

PVMigrationCustomizePasswordCollectWindowController::
    PVMigrationCustomizePasswordCollectWindowController()
    : m_window(new PVSheetWindow) {
    m_window->setAccessibleName(qtext(localized("PASSWORDCOLLECT_SHEET_TITLE")));
    m_window->titleLabel()->setText(qtext(localized("PASSWORDCOLLECT_SHEET_TITLE")));

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Builds one labelled password field. The handler uses the button and the error label, which
    // are created further down, so nothing may end a field's editing before the constructor is
    // done. The window is the connection's context, so the handler goes with it.
    const auto makeField = [&](std::string_view labelKey) {
        auto* field = new QLineEdit;
        field->setEchoMode(QLineEdit::Password);
        field->setAccessibleName(qtext(localized(labelKey)));
        auto* label = new QLabel(qtext(localized(labelKey)));
        label->setBuddy(field);
        form->addRow(label, field);
        QObject::connect(field, &QLineEdit::editingFinished, m_window.data(),
                         [this] { controlTextDidEndEditing(); });
        return field;
    };
    m_passwordField = makeField("PASSWORDCOLLECT_PASSWORD_LABEL");
    m_verifyPasswordField = makeField("PASSWORDCOLLECT_VERIFY_LABEL");
    m_window->content()->addLayout(form);

    m_temporaryCheckBox = new QCheckBox(qtext(localized("PASSWORDCOLLECT_TEMPORARY_CHECKBOX")));
    m_temporaryCheckBox->setAccessibleName(m_temporaryCheckBox->text());
    m_window->content()->addWidget(m_temporaryCheckBox);

    m_errorLabel = plainLabel("");
    m_errorLabel->setAccessibleName(qtext(localized("PASSWORDCOLLECT_PROBLEM_ACCESSIBLE_NAME")));
    QPalette palette = m_errorLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_errorLabel->setPalette(palette);
    m_window->content()->addWidget(m_errorLabel);

    m_setPasswordButton = m_window->addButton(
        localized("PASSWORDCOLLECT_SET_PASSWORD_BUTTON"), [this] { pressedSetpassword(); }, true);
    // Typing enables the button at once; the rule below is that of a field ending its editing.
    QObject::connect(m_passwordField, &QLineEdit::textChanged, m_window.data(), [this] {
        // A list of unmet rules describes the password as it was when the button was pressed, so
        // the first change to the text hides it.
        m_policyPopover->hide();
        controlTextDidEndEditing();
    });

    // Beside the fields rather than floating over them, so that it never hides what is typed.
    m_policyPopover = new QFrame;
    m_policyPopover->setFrameShape(QFrame::StyledPanel);
    m_policyPopover->setAccessibleName(qtext(localized("PASSWORDCOLLECT_POLICY_TITLE")));
    auto* popoverLayout = new QVBoxLayout(m_policyPopover);
    popoverLayout->setContentsMargins(12, 10, 12, 10);
    auto* popoverTitle = plainLabel(localized("PASSWORDCOLLECT_POLICY_TITLE"));
    QFont bold = popoverTitle->font();
    bold.setBold(true);
    popoverTitle->setFont(bold);
    popoverLayout->addWidget(popoverTitle);
    m_policyLabel = plainLabel("");
    popoverLayout->addWidget(m_policyLabel);
    m_policyPopover->hide();
    // The error label must already be in the layout, because its index is where the list of rules
    // goes, directly above it.
    m_window->content()->insertWidget(m_window->content()->indexOf(m_errorLabel), m_policyPopover);

    // No Cancel: Escape and the window's close button do nothing.
    m_window->setEscapeAction({});
}

PVMigrationCustomizePasswordCollectWindowController::
    ~PVMigrationCustomizePasswordCollectWindowController() {
    // The window it was shown over may have deleted the sheet already; the pointer is then null
    // and the delete does nothing.
    delete m_window.data();
}

bool PVMigrationCustomizePasswordCollectWindowController::isShown() const {
    return m_window->isVisible();
}

void PVMigrationCustomizePasswordCollectWindowController::collectPasswordForUser(
    const std::shared_ptr<PVUser_Client>& user, QWidget* overWindow,
    std::function<void()> callbackBlock) {
    m_overWindow = overWindow;
    m_user = user;
    // The short name is copied because the user is held only weakly, while the policy check needs
    // the name at each press.
    m_userShortName = user->shortNameForImport();
    m_temporaryCheckBox->setChecked(false);
    m_passwordField->clear();
    m_verifyPasswordField->clear();
    m_policyPopover->hide();
    // One callback is kept at a time, so a second call before the sheet has ended replaces the
    // first call's callback.
    m_callback = std::move(callbackBlock);

    m_instructionText = localized("PASSWORDCOLLECT_INSTRUCTIONS", user->longNameForImport());
    m_window->explanationLabel()->setText(qtext(m_instructionText));
    // Replaces any message left from before. The call after it finds the field empty, so it
    // disables the button and leaves this message standing.
    setErrorText(localized("PASSWORDCOLLECT_CANNOT_BE_EMPTY"));
    controlTextDidEndEditing();

    m_window->showOver(overWindow);
    m_passwordField->setFocus();
}

void PVMigrationCustomizePasswordCollectWindowController::pressedSetpassword() {
    // Ends the editing of the fields, as leaving them would.
    m_setPasswordButton->setFocus();
    const std::string password = m_passwordField->text().toStdString();
    const std::string verifyPassword = m_verifyPasswordField->text().toStdString();

    // The policy comes before the comparison, so a password that fails both shows the unmet rules
    // and not the mismatch.
    const auto items = passwordPolicy::evaluateForNewLocalUser(m_userShortName, password);
    if (!passwordPolicy::allSatisfied(items)) {
        std::string details;
        for (const auto& item : items) {
            if (item.satisfied)
                continue;
            // The line break goes before every rule but the first: unmet rules A and C become "•
            // A", a line break, "• C", with none at the end.
            if (!details.empty())
                details += "\n";
            details += "• " + item.description;
        }
        // In a later turn, after the focus has moved back to the field.
        QMetaObject::invokeMethod(
            m_window.data(),
            [this, details] {
                m_passwordField->setFocus();
                showPolicyPopover(details);
            },
            Qt::QueuedConnection);
        return;
    }
    if (password != verifyPassword) {
        // Both fields keep their text, so either one can be corrected without typing the other
        // again.
        setErrorText(localized("PASSWORDCOLLECT_MISMATCHED_PASSWORDS"));
        return;
    }
    setErrorText("");
    endSheet();
}

void PVMigrationCustomizePasswordCollectWindowController::controlTextDidEndEditing() {
    const bool empty = m_passwordField->text().isEmpty();
    m_setPasswordButton->setEnabled(!empty);
    // The message of an empty field would be wrong once something is typed.
    const std::string emptyMessage = localized("PASSWORDCOLLECT_CANNOT_BE_EMPTY");
    // Only the empty-field message is added or removed here. An empty field does not replace
    // another message, and typing does not remove one, so a mismatch message stays until something
    // else sets the text.
    if (empty && m_errorText.empty())
        setErrorText(emptyMessage);
    else if (!empty && m_errorText == emptyMessage)
        setErrorText("");
}

void PVMigrationCustomizePasswordCollectWindowController::setErrorText(std::string text) {
    // The text is kept beside the label because controlTextDidEndEditing compares it with the
    // localized empty-field message to see which one is showing. An empty string hides the label.
    m_errorText = std::move(text);
    m_errorLabel->setText(qtext(m_errorText));
    m_errorLabel->setVisible(!m_errorText.empty());
}

void PVMigrationCustomizePasswordCollectWindowController::showPolicyPopover(
    const std::string& details) {
    m_policyLabel->setText(qtext(details));
    m_policyPopover->show();
    // The list takes up room in the sheet's own layout, so the window is fitted again once it is
    // visible.
    m_window->fitToContent();
}

void PVMigrationCustomizePasswordCollectWindowController::endSheet() {
    m_policyPopover->hide();
    m_window->end();
    // The fields are read here, before they are cleared below. If the user no longer exists the
    // password is dropped, but the callback still runs.
    if (const auto user = m_user.lock()) {
        user->setClearPassword(m_passwordField->text().toStdString());
        user->setPasswordIsTemporary(m_temporaryCheckBox->isChecked());
    }
    // The sheet is reused, so the typed passwords must not stay in its fields. Clearing the first
    // also triggers its textChanged handler, which disables the button again.
    m_passwordField->clear();
    m_verifyPasswordField->clear();
    // The callback is taken out before it runs, so it runs once, and it may open the sheet again
    // without the new callback being lost.
    if (auto callback = std::exchange(m_callback, {}))
        callback();
}

} // namespace portavo
