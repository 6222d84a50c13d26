#pragma once

#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <QDialog>
#include <QPointer>
#include <QTreeView>

#include <memory>
#include <set>

class QWidget;

namespace portavo {

class PVCustomizeTreeModel;

/// The sheet that edits one row's subtree, as the quick items' Edit button opens it. Cancel puts
/// every leaf back as it was when the sheet opened. Made once with the customize view and reused.
/// Main queue.
class PVMigrationCustomizeEditViewController {
public:
    using Node = PVCustomizeTreeNode_Client;

    PVMigrationCustomizeEditViewController();
    ~PVMigrationCustomizeEditViewController();

    void showForTreeNode(const std::shared_ptr<Node>& node, QWidget* window);
    void recordNodesWhichAreOffInTree(const std::shared_ptr<Node>& node);
    void restoreNodeStates(const std::shared_ptr<Node>& node);
    void pressedOk();
    void pressedCancel();
    void dismissWindow();

    const std::shared_ptr<Node>& treeNode() const { return m_treeNode; }
    const std::set<const Node*>& nodesWhichWereOff() const { return m_nodesWhichWereOff; }
    QDialog* window() const { return m_window; }

private:
    std::shared_ptr<Node> m_treeNode;
    /// By identity: two leaves may be equal and yet be two rows.
    std::set<const Node*> m_nodesWhichWereOff;
    QPointer<QWidget> m_sheetWindow;
    QPointer<QDialog> m_window;
    QPointer<QTreeView> m_outline;
    std::unique_ptr<PVCustomizeTreeModel> m_model;
};

} // namespace portavo
