#pragma once

#include "assistant/source/PVArrayController.h"

#include <QPointer>

class QListWidget;

namespace portavo {

class PVSelectSourceDetailTableCellView;

/// Fills one of the chooser's detail tables from its backing data, a row view for each row, and
/// keeps the table's selection and the data's as one. Main queue.
class PVSelectSourceDetailTableDelegate {
public:
    explicit PVSelectSourceDetailTableDelegate(QListWidget* table);
    ~PVSelectSourceDetailTableDelegate();
    PVSelectSourceDetailTableDelegate(const PVSelectSourceDetailTableDelegate&) = delete;
    PVSelectSourceDetailTableDelegate& operator=(const PVSelectSourceDetailTableDelegate&) = delete;

    QListWidget* tableView() const;
    PVArrayController* backingData() const { return m_backingData; }
    /// The data must outlive the delegate, or be replaced first.
    void setBackingData(PVArrayController* data);

    /// The selected row's object; none without a selection.
    std::optional<PVSourceRowObject> selectedObject() const;
    Signal<> selectedObjectChanged;

    /// The row's view, null for a row that is not there.
    PVSelectSourceDetailTableCellView* viewForRow(std::size_t row) const;
    /// What the row needs to show whole, in points.
    int widthOfRow(std::size_t row) const;

private:
    void reloadData();
    void showSelection();

    QPointer<QListWidget> m_table;
    PVArrayController* m_backingData = nullptr;
    Observation m_arrangedObservation;
    Observation m_selectionObservation;
    bool m_applyingSelection = false;
};

} // namespace portavo
