#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace portavo {

class PVFDEManagementViewController;
class PVUser;

/// The rows of the disk-encryption sheet: each user of this computer whose password may be
/// typed, with its password button, which it passes to the sheet. Main queue.
class PVFDETableDelegate {
public:
    /// `sheet` must outlive the delegate.
    explicit PVFDETableDelegate(PVFDEManagementViewController& sheet);

    QScrollArea* tableView() const { return m_table; }
    /// The sheet's label of the rows' buttons.
    std::string passwordButtonLabel() const;
    void reloadWithUsers(const std::vector<std::shared_ptr<PVUser>>& users);
    void pressedPasswordButton(const std::shared_ptr<PVUser>& user);

private:
    PVFDEManagementViewController& m_fdeManagementViewController;
    QPointer<QScrollArea> m_table;
    QPointer<QVBoxLayout> m_rows;
};

} // namespace portavo
