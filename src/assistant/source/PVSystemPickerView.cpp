/*
 * Shows the rows of an array controller as a wrapping grid of items in a scroll area. Keys and
 * mouse presses set the controller's selection index and leave the marking to the two observations
 * made in the constructor: changed rows lead to rebuild(), a changed selection to showSelection().
 * The focus mark follows the selection too, so showSelection() and both focus events end in
 * showFocus().
 */
#include "assistant/source/PVSystemPickerView.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "service/client/PVSystem_Client.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace portavo {
namespace {

constexpr int spacing = 12;

} // namespace

PVSystemPickerView::PVSystemPickerView(PVArrayController& items)
    : m_items(items), m_canvas(new QWidget) {
    setWidget(m_canvas);
    // The canvas keeps the size that layOut() works out; a resizable one would be stretched to the
    // viewport instead.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_canvas->setAutoFillBackground(false);
    setAccessibleName(qtext(localized("SELECT_SOURCE_GRID_ACCESSIBLE_NAME")));
    m_arrangedObservation = m_items.arrangedObjectsChanged.observe([this] { rebuild(); });
    m_selectionObservation = m_items.selectionIndexesChanged.observe([this] { showSelection(); });
    rebuild();
}

PVSystemPickerView::~PVSystemPickerView() = default;

PVSelectSourceViewItem* PVSystemPickerView::itemAt(std::size_t index) const {
    return index < m_views.size() ? m_views[index].get() : nullptr;
}

void PVSystemPickerView::refreshItems() {
    for (const auto& item : m_views)
        item->refresh();
}

void PVSystemPickerView::rebuild() {
    // Items of systems still listed stay, with their state: only new ones are made.
    std::vector<std::unique_ptr<PVSelectSourceViewItem>> kept;
    for (const PVSourceRowObject& row : m_items.arrangedObjects()) {
        const auto system = systemOf(row);
        if (!system)
            continue;
        // Items already moved into kept leave null pointers in m_views, so the pointer is tested
        // before it is used. A system listed twice that had one item therefore gets a new one for
        // its second row.
        auto found = std::ranges::find_if(
            m_views, [&](const auto& item) { return item && item->representedObject() == system; });
        if (found != m_views.end()) {
            kept.push_back(std::move(*found));
            kept.back()->refresh();
        } else {
            kept.push_back(std::make_unique<PVSelectSourceViewItem>(system));
            QWidget* view = kept.back()->view();
            view->setParent(m_canvas);
            view->installEventFilter(this);
            view->show();
        }
    }
    // What is still in the old vector belongs to systems that left the list, and is destroyed
    // here.
    m_views = std::move(kept);
    layOut();
    showSelection();
}

void PVSystemPickerView::showSelection() {
    const auto selected = m_items.selectionIndex();
    for (std::size_t index = 0; index < m_views.size(); ++index)
        m_views[index]->setSelected(selected == index);
    PVSelectSourceViewItem* chosen = selected ? itemAt(*selected) : nullptr;
    if (chosen)
        ensureWidgetVisible(chosen->view());
    // The grid keeps the focus while the arrow keys move: it says which source is selected.
    setAccessibleDescription(chosen ? chosen->view()->accessibleName() : QString());
    showFocus();
}

void PVSystemPickerView::showFocus() {
    // With nothing selected the first item gets the mark, the one that Space, Left, Right and Down
    // then select.
    const std::size_t focused = m_items.selectionIndex().value_or(0);
    for (std::size_t index = 0; index < m_views.size(); ++index)
        m_views[index]->setShowsFocus(hasFocus() && index == focused);
}

void PVSystemPickerView::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    showFocus();
}

void PVSystemPickerView::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    showFocus();
}

// An item takes its width and one gap, and one more gap is kept for the edge. If items were 100
// wide, a viewport of 350 would give (350 - 12) / 112 = 3. The result is at least one, as layOut()
// divides by it.
int PVSystemPickerView::columns() const {
    const int available = viewport()->width() - spacing;
    return std::max(1, available / (PVSelectSourceViewItem::width + spacing));
}

void PVSystemPickerView::layOut() {
    const int perRow = columns();
    // Rounds up: 7 items at 3 per row give (7 + 2) / 3 = 3 rows, and an empty grid gives none.
    const int rows = (static_cast<int>(m_views.size()) + perRow - 1) / perRow;
    const int used = perRow * PVSelectSourceViewItem::width + (perRow - 1) * spacing;
    // A short list is centred, as a longer one fills the rows.
    const int inRow = std::min(perRow, static_cast<int>(m_views.size()));
    const int rowWidth = inRow * PVSelectSourceViewItem::width + std::max(0, inRow - 1) * spacing;
    const int left = std::max(0, (viewport()->width() - rowWidth) / 2);
    for (std::size_t index = 0; index < m_views.size(); ++index) {
        const int column = static_cast<int>(index) % perRow;
        const int row = static_cast<int>(index) / perRow;
        m_views[index]->view()->move(left + column * (PVSelectSourceViewItem::width + spacing),
                                     spacing + row * (PVSelectSourceViewItem::height + spacing));
    }
    m_canvas->resize(std::max(viewport()->width(), used),
                     spacing + rows * (PVSelectSourceViewItem::height + spacing));
}

void PVSystemPickerView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layOut();
}

bool PVSystemPickerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress)
        return QScrollArea::eventFilter(watched, event);
    for (std::size_t index = 0; index < m_views.size(); ++index) {
        if (m_views[index]->view() != watched)
            continue;
        setFocus(Qt::MouseFocusReason);
        // The flag is up just while setSelectionIndex() runs, so that code called from there can
        // tell a press from a key.
        m_handlingMouseDown = true;
        m_items.setSelectionIndex(index);
        m_handlingMouseDown = false;
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void PVSystemPickerView::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(m_views.size());
    if (count == 0) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    const auto selected = m_items.selectionIndex();
    // No selection counts as -1, so that Right begins at index 0 without a case of its own.
    const int current = selected ? static_cast<int>(*selected) : -1;
    int next = 0;
    switch (event->key()) {
    case Qt::Key_Right:
        next = current + 1;
        break;
    case Qt::Key_Left:
        next = current < 0 ? 0 : current - 1;
        break;
    case Qt::Key_Down:
        next = current < 0 ? 0 : current + columns();
        break;
    case Qt::Key_Up:
        next = current - columns();
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    case Qt::Key_Space:
        // Chooses the item that shows the focus.
        next = current < 0 ? 0 : current;
        break;
    default:
        QScrollArea::keyPressEvent(event);
        return;
    }
    // A step outside the list is dropped, not clamped: with 7 items in rows of 3, Down from index
    // 4 gives 7 and the selection stays. The key is accepted even then, so it does not go on to
    // the parent widget.
    if (next >= 0 && next < count && next != current)
        m_items.setSelectionIndex(static_cast<std::size_t>(next));
    event->accept();
}

} // namespace portavo
