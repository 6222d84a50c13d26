/*
 * Keeps a QListWidget and a PVArrayController in step in both directions. New arranged objects
 * rebuild the rows; a selection change in the data moves the table's current row and is then
 * announced to the row views. A new current row in the table is written back as a selection index,
 * unless m_applyingSelection shows that the delegate moved it itself. This relies on table rows
 * and arranged objects sharing one index.
 */
#include "assistant/source/PVSelectSourceDetailTableDelegate.h"

#include "assistant/source/PVSelectSourceDetailTableCellView.h"

#include <QListWidget>

namespace portavo {

PVSelectSourceDetailTableDelegate::PVSelectSourceDetailTableDelegate(QListWidget* table)
    : m_table(table) {
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(m_table, &QListWidget::currentRowChanged, m_table, [this](int row) {
        if (m_applyingSelection || !m_backingData)
            return;
        // Qt reports -1 when no row is current; that becomes no selection instead of a huge
        // unsigned index.
        m_backingData->setSelectionIndex(row < 0 ? std::nullopt
                                                 : std::optional(static_cast<std::size_t>(row)));
    });
}

PVSelectSourceDetailTableDelegate::~PVSelectSourceDetailTableDelegate() {
    if (!m_table)
        return;
    // The rows follow this delegate: they stop before it goes.
    for (int row = 0; row < m_table->count(); ++row)
        if (auto* cell = viewForRow(static_cast<std::size_t>(row)))
            cell->setTableDelegate(nullptr);
}

void PVSelectSourceDetailTableDelegate::setBackingData(PVArrayController* data) {
    if (data == m_backingData)
        return;
    m_backingData = data;
    m_arrangedObservation.end();
    m_selectionObservation.end();
    if (m_backingData) {
        m_arrangedObservation =
            m_backingData->arrangedObjectsChanged.observe([this] { reloadData(); });
        m_selectionObservation = m_backingData->selectionIndexesChanged.observe([this] {
            // The table moves before the announcement, so whoever follows selectedObjectChanged
            // already finds the right row current.
            showSelection();
            selectedObjectChanged.announce();
        });
    }
    reloadData();
}

QListWidget* PVSelectSourceDetailTableDelegate::tableView() const {
    return m_table;
}

std::optional<PVSourceRowObject> PVSelectSourceDetailTableDelegate::selectedObject() const {
    return m_backingData ? m_backingData->selectedObject() : std::nullopt;
}

PVSelectSourceDetailTableCellView*
PVSelectSourceDetailTableDelegate::viewForRow(std::size_t row) const {
    if (!m_table || row >= static_cast<std::size_t>(m_table->count()))
        return nullptr;
    return dynamic_cast<PVSelectSourceDetailTableCellView*>(
        m_table->itemWidget(m_table->item(static_cast<int>(row))));
}

int PVSelectSourceDetailTableDelegate::widthOfRow(std::size_t row) const {
    const auto* cell = viewForRow(row);
    return cell ? cell->neededWidth() : 0;
}

void PVSelectSourceDetailTableDelegate::reloadData() {
    if (!m_table)
        return;
    // Clearing and refilling can change the current row. Without the flag those changes would
    // overwrite the data's selection, which showSelection has yet to read.
    m_applyingSelection = true;
    m_table->clear();
    if (m_backingData) {
        for (const PVSourceRowObject& object : m_backingData->arrangedObjects()) {
            auto* cell = new PVSelectSourceDetailTableCellView(object);
            // Attaching also sets the row's selected flag from the data, so a rebuild needs no
            // announcement of its own to mark the new views.
            cell->setTableDelegate(this);
            auto* item = new QListWidgetItem(m_table);
            // As wide as the table: a longer name is cut in the cell, not by the table's edge.
            item->setSizeHint(QSize(0, cell->sizeHint().height()));
            item->setData(Qt::AccessibleTextRole, cell->accessibleName());
            m_table->setItemWidget(item, cell);
        }
    }
    m_applyingSelection = false;
    showSelection();
}

void PVSelectSourceDetailTableDelegate::showSelection() {
    if (!m_table)
        return;
    m_applyingSelection = true;
    const auto selected = m_backingData ? m_backingData->selectionIndex() : std::nullopt;
    m_table->setCurrentRow(selected ? static_cast<int>(*selected) : -1);
    if (!selected)
        m_table->clearSelection();
    m_applyingSelection = false;
}

} // namespace portavo
