/*
 * Fills a one-column table with a cell widget for each quick item. reloadData gets an identifier
 * from the node's type, and makeNewCellViewWithIdentifier turns it into a cell with or without the
 * Edit button. A change of the check box is written straight to the node's userSelected, while a
 * press on Edit goes to the view controller. Cells read their node once, when built, so later
 * changes to it show after the next reloadData.
 */
#include "assistant/customize/PVMigrationCustomizeQuickItemTableDelegate.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeTablesByteCountFormatter.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace portavo {

using State = PVCustomizeTreeNodeState;

PVMigrationCustomizeEditCellView::PVMigrationCustomizeEditCellView(
    const std::shared_ptr<PVCustomizeTreeNode_Client>& node, bool withEdit) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    const std::string name = localized(node->name.get());
    auto* box = new QCheckBox(qtext(name));
    box->setAccessibleName(box->text());
    // Whatever is not Off shows as checked. This comes before the connection below, so that
    // showing a node never writes to it: a state other than On and Off would otherwise be replaced
    // by On.
    box->setChecked(node->userSelected.get() != State::Off);
    box->setEnabled(node->userEditable.get());
    QObject::connect(box, &QCheckBox::toggled, box,
                     [node](bool on) { node->userSelected.set(on ? State::On : State::Off); });
    layout->addWidget(box);
    auto* size =
        plainLabel(PVCustomizeTablesByteCountFormatter().stringForObjectValue(node->size.get()));
    size->setWordWrap(false);
    layout->addWidget(size);
    layout->addStretch();
    if (withEdit) {
        auto* edit = new QPushButton(qtext(localized("CUSTOMIZE_EDIT_BUTTON")));
        edit->setAccessibleName(qtext(localized("CUSTOMIZE_EDIT_BUTTON_NAME", name)));
        QObject::connect(edit, &QPushButton::clicked, this, [this] { pressedEdit(); });
        layout->addWidget(edit);
    }
}

void PVMigrationCustomizeEditCellView::pressedEdit() {
    // The pointer is empty until setController is called and expires with the view controller; in
    // both cases the press does nothing.
    if (const auto controller = m_controller.lock())
        controller->pressedEdit();
}

// The view controller owns this delegate, so it is held weakly here; a shared pointer would keep
// both alive for ever.
PVMigrationCustomizeQuickItemTableDelegate::PVMigrationCustomizeQuickItemTableDelegate(
    QTableWidget* table, std::weak_ptr<PVMigrationCustomizeViewController> controller)
    : m_table(table), m_controller(std::move(controller)) {
    m_table->setColumnCount(1);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setShowGrid(false);
}

std::string PVMigrationCustomizeQuickItemTableDelegate::viewIdenfierForTableView(const Node& node) {
    return node.type.get() == PVCustomizeTreeNodeType::EditableDataGroup ? "EditCell"
                                                                         : "StandardCell";
}

QWidget* PVMigrationCustomizeQuickItemTableDelegate::makeNewCellViewWithIdentifier(
    const std::string& identifier, const std::shared_ptr<Node>& node) const {
    auto* cell = new PVMigrationCustomizeEditCellView(node, identifier == "EditCell");
    if (identifier == "EditCell")
        cell->setController(m_controller);
    return cell;
}

int PVMigrationCustomizeQuickItemTableDelegate::tableViewWidthOfRow(int row) const {
    // A row without a cell widget gives 0, which leaves the maximum taken by
    // recalculateQuickItemTableWidth unchanged.
    QWidget* cell = m_table->cellWidget(row, 0);
    return cell ? cell->sizeHint().width() : 0;
}

void PVMigrationCustomizeQuickItemTableDelegate::reloadData(
    const std::vector<std::shared_ptr<Node>>& rows) {
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const int row = static_cast<int>(at);
        m_table->setCellWidget(
            row, 0, makeNewCellViewWithIdentifier(viewIdenfierForTableView(*rows[at]), rows[at]));
        // The table does not fit its rows to cell widgets by itself, so the height is read from
        // the cell, which must have been set first.
        m_table->setRowHeight(row, m_table->cellWidget(row, 0)->sizeHint().height());
    }
}

} // namespace portavo
