#pragma once

#include "assistant/customize/PVSheetWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace portavo {

class PVFDETableDelegate;

class PVUser;
class PVUser_Client;

/// The disk-encryption sheet: it collects, and checks with the daemon, the password of a user of
/// this computer who can unlock the disk or holds a secure token, or, when there is none, the
/// disk's own password, so that the accounts being migrated can be enabled for the disk. Made
/// once with the customize view and reused. Main queue; the checks hold it until the daemon
/// answers.
class PVFDEManagementViewController {
public:
    PVFDEManagementViewController();
    ~PVFDEManagementViewController();
    PVFDEManagementViewController(const PVFDEManagementViewController&) = delete;
    PVFDEManagementViewController& operator=(const PVFDEManagementViewController&) = delete;

    /// List the administrators with a secure token instead of the users who can unlock the disk.
    bool tokenOnlyMode = false;
    /// From the view; the sheet does not read it.
    bool simpleMode = false;

    /// `completionHandler` runs on Continue, never on Cancel.
    void showForIncomingUsers(std::vector<std::shared_ptr<PVUser_Client>> incomingUsers,
                              QWidget* overWindow, std::function<void()> completionHandler);
    void dismissWindow();
    void pressedContinue();
    void pressedCancel();
    /// Asks for the user's password until one is accepted or the prompt is cancelled.
    void pressedPasswordButton(const std::shared_ptr<PVUser>& user);
    void pressedAuthorizeDiskPassword();

    std::string instructionText() const;
    std::string passwordButtonLabel() const;
    bool diskPasswordOnly() const { return m_diskPasswordOnly; }
    bool collectingDiskPassword() const { return m_diskPasswordOnly; }
    bool continueEnabled() const { return m_continueEnabled; }
    /// The disk's password as typed.
    std::string fdePassword() const;
    const std::vector<std::shared_ptr<PVUser>>& userList() const { return m_userList; }
    const std::vector<std::shared_ptr<PVUser_Client>>& incomingUsers() const {
        return m_incomingUsers;
    }
    bool isShown() const;

    PVSheetWindow* window() const { return m_window.data(); }
    QLineEdit* diskPasswordField() const { return m_diskPasswordField; }
    QPushButton* authorizeButton() const { return m_authorizeButton; }
    QPushButton* continueButton() const { return m_continueButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QWidget* userTable() const;

private:
    void setContinueEnabled(bool enabled);
    void askPassword(const std::shared_ptr<PVUser>& user, bool afterRejection);

    /// Owned here, and by the window it is shown over while it is shown.
    QPointer<PVSheetWindow> m_window;
    std::unique_ptr<PVFDETableDelegate> m_table;
    QPointer<QWidget> m_sheetWindow;
    std::vector<std::shared_ptr<PVUser_Client>> m_incomingUsers;
    std::vector<std::shared_ptr<PVUser>> m_userList;
    bool m_diskPasswordOnly = false;
    bool m_continueEnabled = false;
    std::function<void()> m_completionHandler;

    QWidget* m_diskPasswordBox;
    QLineEdit* m_diskPasswordField;
    QPushButton* m_authorizeButton;
    QPushButton* m_continueButton;
    QPushButton* m_cancelButton;
};

} // namespace portavo
