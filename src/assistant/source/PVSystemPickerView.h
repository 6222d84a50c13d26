#pragma once

#include "assistant/source/PVArrayController.h"

#include <QScrollArea>

#include <memory>
#include <vector>

namespace portavo {

class PVSelectSourceViewItem;

/// The grid of sources: one item for each row of its array controller, in rows that wrap with the
/// width. A click or the arrow keys select; the selection is the controller's. Main queue.
class PVSystemPickerView : public QScrollArea {
public:
    explicit PVSystemPickerView(PVArrayController& items);
    ~PVSystemPickerView() override;

    PVArrayController& items() const { return m_items; }
    /// The item of a row of the controller; null if there is none.
    PVSelectSourceViewItem* itemAt(std::size_t index) const;
    /// Whether the selection is being changed by a press of the mouse right now.
    bool isHandlingMouseDown() const { return m_handlingMouseDown; }
    /// The items' names, for a name that the daemon changed.
    void refreshItems();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void showSelection();
    /// Marks the item that the keyboard acts on: the selected one, or the first.
    void showFocus();
    void layOut();
    int columns() const;

    PVArrayController& m_items;
    QWidget* m_canvas;
    std::vector<std::unique_ptr<PVSelectSourceViewItem>> m_views;
    Observation m_arrangedObservation;
    Observation m_selectionObservation;
    bool m_handlingMouseDown = false;
};

} // namespace portavo
