#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace portavo {

class PVPasswordCollection;
class PVUser_Client;

/// The rows of one table of the password tab: each user's name, whether it has a password, and
/// the row's buttons, which it passes to the tab. Rows cannot be selected. Main queue.
class PVMigrationCustomizePasswordCollectTableDelegate {
public:
    enum class Kind { Administrators, StandardUsers };

    /// `controller` must outlive the delegate.
    PVMigrationCustomizePasswordCollectTableDelegate(PVPasswordCollection& controller, Kind kind);

    /// The table; its parent owns it.
    QScrollArea* tableView() const { return m_table; }
    void reloadWithUsers(const std::vector<std::shared_ptr<PVUser_Client>>& users);
    /// The row's layout identifier, the same for every row.
    static std::string viewIdenfierForTableView(int row);

    void pressedPasswordButton(const std::shared_ptr<PVUser_Client>& user);
    void pressedPromoteToAdminButton(const std::shared_ptr<PVUser_Client>& user);

private:
    QWidget* makeRow(const std::shared_ptr<PVUser_Client>& user);

    PVPasswordCollection& m_controller;
    const Kind m_kind;
    QPointer<QScrollArea> m_table;
    QPointer<QVBoxLayout> m_rows;
};

} // namespace portavo
