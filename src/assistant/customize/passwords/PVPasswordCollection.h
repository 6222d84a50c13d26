#pragma once

#include "platform/base/queues/Observable.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace portavo {

class PVCustomizeTree_Client;
class PVMigrationCustomizePasswordCollectTableDelegate;
class PVMigrationCustomizePasswordCollectWindowController;
class PVUser_Client;

/// The customize view's password tab and its part of the accept sequence: administrators being
/// migrated (or made administrators) each get a password typed on the password sheet; standard
/// users all get one generated password, which the tab shows and a reminder repeats. The view
/// owns it and shows tab() while collectingPasswords is set. Main queue.
class PVPasswordCollection {
public:
    using Users = std::vector<std::shared_ptr<PVUser_Client>>;

    /// `collectingPasswords` is the view's, which shows the tab while it is set, and which must
    /// outlive this object. `updateAcceptActionAvailable` is the view's too, called whenever a
    /// password or a promotion may have changed whether Continue can be pressed.
    PVPasswordCollection(Observable<bool>& collectingPasswords,
                         std::function<void()> updateAcceptActionAvailable);
    ~PVPasswordCollection();
    PVPasswordCollection(const PVPasswordCollection&) = delete;
    PVPasswordCollection& operator=(const PVPasswordCollection&) = delete;

    /// The password tab; whoever installs it owns it.
    QWidget* tab() const { return m_tab; }

    /// The password tab is shown.
    Observable<bool>& collectingPasswords;
    const Users& adminUserPasswordList() const { return m_adminUsers; }
    const Users& standardUserPasswordList() const { return m_standardUsers; }
    const std::string& generatedStandardUserPassword() const { return m_generatedPassword; }
    const std::string& adminUserInstructions() const { return m_adminUserInstructions; }
    std::string standardUserInstructions() const;

    /// The view's suggestion for the standard users, which it makes anew each time it appears.
    void setGeneratedStandardUserPassword(std::string password) {
        m_generatedPassword = std::move(password);
    }

    /// Fills both lists from the tree's selection and shows the tab when either has a user;
    /// answers whether the tab is shown. Kept for the promotions that follow.
    bool setupPasswordCollection(const std::shared_ptr<PVCustomizeTree_Client>& tree,
                                 bool existingTokenAdmin);
    void setStandardUserPasswordInstructionsWithExistingTokenAdmin(bool existingTokenAdmin);
    /// The display names of the standard users being migrated.
    std::vector<std::string>
    getStandardUserNamesWeAreMigrating(const PVCustomizeTree_Client& tree) const;
    /// Reminds of the standard users' password over `window`; `then` runs when it is taken in.
    void remindToNoteDownPasswordForStandardUsers(const std::vector<std::string>& names,
                                                  QWidget* window, std::function<void()> then);

    // The rows' buttons
    void pressedPasswordButton(const std::shared_ptr<PVUser_Client>& user);
    void pressedPromoteToAdminButton(const std::shared_ptr<PVUser_Client>& user);

    PVMigrationCustomizePasswordCollectWindowController& passwordSheet() const {
        return *m_passwordSheet;
    }
    QLabel* adminUserInstructionsField() const { return m_adminUserInstructionsField; }
    QLabel* standardUserInstructionsField() const { return m_standardUserInstructionsField; }
    QWidget* adminUserTable() const;
    QWidget* standardUserTable() const;

private:
    void reloadTables();

    const std::function<void()> m_updateAcceptActionAvailable;
    std::weak_ptr<PVCustomizeTree_Client> m_tree;
    bool m_existingTokenAdmin = false;
    Users m_adminUsers;
    Users m_standardUsers;
    std::string m_generatedPassword;
    std::string m_adminUserInstructions;

    QPointer<QWidget> m_tab;
    QLabel* m_adminUserInstructionsField;
    QLabel* m_standardUserInstructionsField;
    std::unique_ptr<PVMigrationCustomizePasswordCollectTableDelegate> m_adminTable;
    std::unique_ptr<PVMigrationCustomizePasswordCollectTableDelegate> m_standardTable;
    std::unique_ptr<PVMigrationCustomizePasswordCollectWindowController> m_passwordSheet;
};

/// The names as one list in the English way: "Anna", "Anna and Ben", "Anna, Ben and Carla".
std::string localizedList(const std::vector<std::string>& names);

} // namespace portavo
