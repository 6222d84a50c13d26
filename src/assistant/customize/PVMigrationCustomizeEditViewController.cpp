/*
 * Runs a reusable dialog that edits a node's subtree in place. showForTreeNode records which
 * leaves are off and then hands the node to the tree model, whose check boxes write straight into
 * the nodes. OK therefore only closes the dialog, while Cancel, Escape and closing the window
 * first write the recorded states back. Both ways end in dismissWindow, which lets go of the node
 * and empties the model.
 */
#include "assistant/customize/PVMigrationCustomizeEditViewController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVTreeViewDelegate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace portavo {

using State = PVCustomizeTreeNodeState;

PVMigrationCustomizeEditViewController::PVMigrationCustomizeEditViewController()
    : m_window(new QDialog), m_model(std::make_unique<PVCustomizeTreeModel>()) {
    m_window->setObjectName("PVMigrationCustomizeEditView");
    m_window->setWindowTitle(qtext(localized("CUSTOMIZE_EDIT_TITLE")));
    m_window->setAccessibleName(m_window->windowTitle());
    m_window->setMinimumSize(420, 360);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(plainLabel(localized("CUSTOMIZE_EDIT_EXPLANATION")));
    m_outline = new QTreeView;
    m_outline->setModel(m_model.get());
    // The view does not take ownership of a delegate, so the view is made its parent to have it
    // freed.
    m_outline->setItemDelegate(new PVTreeViewDelegate(m_outline));
    m_outline->setAccessibleName(qtext(localized("CUSTOMIZE_OUTLINE_NAME")));
    // Otherwise the header would stretch the size column too; the name column is to take the spare
    // width.
    m_outline->header()->setStretchLastSection(false);
    m_outline->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_outline->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(m_outline, 1);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok =
        buttons->addButton(qtext(localized("BUTTON_OK")), QDialogButtonBox::AcceptRole);
    QPushButton* cancel =
        buttons->addButton(qtext(localized("BUTTON_CANCEL")), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    ok->setAccessibleName(ok->text());
    cancel->setAccessibleName(cancel->text());
    layout->addWidget(buttons);
    QObject::connect(ok, &QPushButton::clicked, m_window, [this] { pressedOk(); });
    QObject::connect(cancel, &QPushButton::clicked, m_window, [this] { pressedCancel(); });
    // Escape and closing the window are Cancel: the person changed their mind.
    QObject::connect(m_window, &QDialog::rejected, m_window, [this] {
        // After OK or Cancel the node is already forgotten, so a rejection that follows restores
        // nothing.
        if (m_treeNode)
            pressedCancel();
    });
}

PVMigrationCustomizeEditViewController::~PVMigrationCustomizeEditViewController() {
    // The dialog may have been given a parent that deleted it already; the QPointer is then null
    // and the delete does nothing. Deleting it here also removes the view before the model it
    // shows.
    delete m_window.data();
}

void PVMigrationCustomizeEditViewController::showForTreeNode(const std::shared_ptr<Node>& node,
                                                             QWidget* window) {
    if (!node)
        return;
    m_treeNode = node;
    m_nodesWhichWereOff.clear();
    recordNodesWhichAreOffInTree(node);
    m_sheetWindow = window;
    m_model->setRoot(node);
    m_outline->expandToDepth(0);
    if (window) {
        m_window->setParent(window, Qt::Sheet | Qt::Dialog);
        m_window->setWindowModality(Qt::WindowModal);
    }
    m_window->open();
}

void PVMigrationCustomizeEditViewController::recordNodesWhichAreOffInTree(
    const std::shared_ptr<Node>& node) {
    if (node->isLeaf()) {
        if (node->userSelected.get() == State::Off)
            m_nodesWhichWereOff.insert(node.get());
        return;
    }
    for (const auto& child : node->childNodesCopy())
        recordNodesWhichAreOffInTree(child);
}

void PVMigrationCustomizeEditViewController::restoreNodeStates(const std::shared_ptr<Node>& node) {
    if (node->isLeaf()) {
        // A leaf that is not in the set goes back to On. With A on and B off at the start,
        // flipping both and cancelling gives A on and B off again.
        node->userSelected.set(m_nodesWhichWereOff.contains(node.get()) ? State::Off : State::On);
        return;
    }
    // A row with children takes its state from its leaves, through the tree.
    for (const auto& child : node->childNodesCopy())
        restoreNodeStates(child);
}

void PVMigrationCustomizeEditViewController::pressedOk() {
    dismissWindow();
}

void PVMigrationCustomizeEditViewController::pressedCancel() {
    // Must come before dismissWindow, which drops the node whose leaves are restored.
    if (m_treeNode)
        restoreNodeStates(m_treeNode);
    m_nodesWhichWereOff.clear();
    dismissWindow();
}

void PVMigrationCustomizeEditViewController::dismissWindow() {
    m_sheetWindow = nullptr;
    m_treeNode = nullptr;
    m_model->setRoot(nullptr);
    if (m_window->isVisible())
        m_window->hide();
}

} // namespace portavo
