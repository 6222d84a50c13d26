#pragma once

#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QTableWidget;

namespace portavo {

class PVMigrationCustomizeViewController;

/// A quick item's row: its check box, name and size, and for the documents and data an Edit
/// button that opens the edit sheet on that row.
class PVMigrationCustomizeEditCellView : public QWidget {
public:
    PVMigrationCustomizeEditCellView(const std::shared_ptr<PVCustomizeTreeNode_Client>& node,
                                     bool withEdit);
    void setController(std::weak_ptr<PVMigrationCustomizeViewController> controller) {
        m_controller = std::move(controller);
    }
    void pressedEdit();

private:
    std::weak_ptr<PVMigrationCustomizeViewController> m_controller;
};

/// Fills the quick-item table from the customize view's quickItems. Rows cannot be selected.
/// Main queue.
class PVMigrationCustomizeQuickItemTableDelegate {
public:
    using Node = PVCustomizeTreeNode_Client;

    PVMigrationCustomizeQuickItemTableDelegate(
        QTableWidget* table, std::weak_ptr<PVMigrationCustomizeViewController> controller);

    /// "EditCell" for an editable data group, else "StandardCell".
    static std::string viewIdenfierForTableView(const Node& node);
    static bool tableViewShouldSelectRow(int /*row*/) { return false; }
    QWidget* makeNewCellViewWithIdentifier(const std::string& identifier,
                                           const std::shared_ptr<Node>& node) const;
    /// The width the row's cell needs.
    int tableViewWidthOfRow(int row) const;
    /// Shows these rows.
    void reloadData(const std::vector<std::shared_ptr<Node>>& rows);

private:
    QTableWidget* m_table;
    std::weak_ptr<PVMigrationCustomizeViewController> m_controller;
};

} // namespace portavo
