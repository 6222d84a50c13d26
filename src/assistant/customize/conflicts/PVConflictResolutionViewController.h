#pragma once

#include "assistant/customize/PVSheetWindow.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace portavo {

class PVUser_Client;

/// The name-conflict sheet: it walks through the users it is given, one at a time, and for each
/// lets the person keep both accounts (renaming the incoming one where the names clash) or
/// replace the account on this computer, writing the choice onto the user. Cancel puts back every
/// choice and name of all its users. Made once with the customize view and reused. Main queue.
class PVConflictResolutionViewController {
public:
    using Users = std::vector<std::shared_ptr<PVUser_Client>>;
    /// With whether the person cancelled.
    using Completion = std::function<void(bool cancelled)>;

    PVConflictResolutionViewController();
    ~PVConflictResolutionViewController();
    PVConflictResolutionViewController(const PVConflictResolutionViewController&) = delete;
    PVConflictResolutionViewController&
    operator=(const PVConflictResolutionViewController&) = delete;

    void showForConflictedUsers(Users users, Users nonAdmins, bool allowConflictedOverwrite,
                                QWidget* overWindow, Completion completionHandler);
    void nextUser();
    void saveRestoreState();
    void restoreUserState();
    void dismissWindow();

    // Actions
    /// `keepBoth` is the keep radio button's tag 1.
    void changedResolution(bool keepBoth);
    void pressedContinue();
    void pressedCancel();
    /// Whether the field may end its editing; a refusal keeps the focus there.
    bool textShouldEndEditing(QLineEdit* field);

    // The current user's texts, as they were when the user became current.
    std::string sequenceLabel() const { return m_texts.sequenceLabel; }
    std::string keepMessage() const { return m_texts.keepMessage; }
    std::string replaceUserTitle() const { return m_texts.replaceUserTitle; }
    std::string conflictDescription() const { return m_texts.conflictDescription; }
    /// Whether the current user may replace the account on this computer.
    bool allowOverwrite() const;

    std::shared_ptr<PVUser_Client> currentUser() const { return m_currentUser; }
    std::optional<std::string> problem() const { return m_problem; }
    bool allowRename() const { return m_allowRename; }
    bool showSequenceField() const { return m_showSequenceField; }
    std::uint64_t keepUserState() const { return m_keepUserState; }
    bool isShown() const;

    PVSheetWindow* window() const { return m_window.data(); }
    QRadioButton* keepUserRadioButton() const { return m_keepUserRadioButton; }
    QRadioButton* replaceUserRadioButton() const { return m_replaceUserRadioButton; }
    QLineEdit* shortNameField() const { return m_shortNameField; }
    QLineEdit* longNameField() const { return m_longNameField; }
    QCheckBox* preserveHomeCheckBox() const { return m_preserveHomeCheckBox; }
    QPushButton* continueButton() const { return m_continueButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private:
    struct Choices {
        bool shouldPreserveConflictedHomeDirectory = false;
        bool shouldOverwriteConflictedShortName = false;
    };

    struct Texts {
        std::string sequenceLabel;
        std::string keepMessage;
        std::string replaceUserTitle;
        std::string conflictDescription;
    };
    /// What changes with the current user. Replacing an account ends the conflict with it, so
    /// the texts are those of the conflict the user was shown for.
    Texts textsForCurrentUser() const;
    void setProblem(std::optional<std::string> problem);
    /// The texts and controls of the current user, which change with it.
    void refresh();
    std::shared_ptr<PVUser_Client> lastLocalUser() const;

    /// Owned here, and by the window it is shown over while it is shown.
    QPointer<PVSheetWindow> m_window;
    QPointer<QWidget> m_sheetWindow;
    Users m_initialUsers;
    Users m_remainingUsers;
    Users m_nonAdmins;
    std::shared_ptr<PVUser_Client> m_currentUser;
    bool m_allowConflictedOverwrite = false;
    std::uint64_t m_totalConflicts = 0;
    std::uint64_t m_position = 0;
    bool m_showSequenceField = false;
    bool m_allowRename = false;
    std::optional<std::string> m_problem;
    std::uint64_t m_keepUserState = 1;
    std::map<std::string, Choices> m_restoreState;
    Completion m_completionHandler;
    Texts m_texts;

    QLabel* m_sequenceField;
    QLabel* m_keepLabel;
    QLabel* m_replaceLabel;
    QRadioButton* m_keepUserRadioButton;
    QRadioButton* m_replaceUserRadioButton;
    QWidget* m_renameBox;
    QLineEdit* m_shortNameField;
    QLineEdit* m_longNameField;
    QCheckBox* m_preserveHomeCheckBox;
    QLabel* m_replaceUnavailableField;
    QLabel* m_problemField;
    QPushButton* m_continueButton;
    QPushButton* m_cancelButton;
};

} // namespace portavo
