#pragma once

#include "assistant/customize/PVSheetWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace portavo {

class PVUser_Client;

/// The sheet on which a password is typed, twice, for an account that is being migrated. It has
/// no Cancel, and neither Escape nor closing the window ends it: it ends only with a password
/// that meets the policy for new accounts and matches its repetition. Made once and reused.
/// Main queue.
class PVMigrationCustomizePasswordCollectWindowController {
public:
    PVMigrationCustomizePasswordCollectWindowController();
    ~PVMigrationCustomizePasswordCollectWindowController();
    PVMigrationCustomizePasswordCollectWindowController(
        const PVMigrationCustomizePasswordCollectWindowController&) = delete;
    PVMigrationCustomizePasswordCollectWindowController&
    operator=(const PVMigrationCustomizePasswordCollectWindowController&) = delete;

    /// When the sheet ends the user gets the password and the temporary flag, then the closure
    /// runs.
    void collectPasswordForUser(const std::shared_ptr<PVUser_Client>& user, QWidget* overWindow,
                                std::function<void()> callbackBlock);
    /// The confirm button.
    void pressedSetpassword();
    /// An entry field ended editing.
    void controlTextDidEndEditing();

    std::string errorText() const { return m_errorText; }
    std::string instructionText() const { return m_instructionText; }
    bool isShown() const;

    PVSheetWindow* window() const { return m_window.data(); }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* verifyPasswordField() const { return m_verifyPasswordField; }
    QCheckBox* temporaryCheckBox() const { return m_temporaryCheckBox; }
    QPushButton* setPasswordButton() const { return m_setPasswordButton; }
    /// The list of the policy's rules that the password does not meet, while it is shown.
    QFrame* policyPopover() const { return m_policyPopover; }

private:
    void setErrorText(std::string text);
    void showPolicyPopover(const std::string& details);
    void endSheet();

    /// Owned here, and by the window it is shown over while it is shown.
    QPointer<PVSheetWindow> m_window;
    QPointer<QWidget> m_overWindow;
    std::weak_ptr<PVUser_Client> m_user;
    std::string m_userShortName;
    std::string m_errorText;
    std::string m_instructionText;
    std::function<void()> m_callback;

    QLineEdit* m_passwordField;
    QLineEdit* m_verifyPasswordField;
    QCheckBox* m_temporaryCheckBox;
    QLabel* m_errorLabel;
    QPushButton* m_setPasswordButton;
    QFrame* m_policyPopover;
    QLabel* m_policyLabel;
};

} // namespace portavo
