/*
 * Paints the outline of a selected or focused grid item and presents the item to assistive tools
 * as a single element. Nothing about the state is kept here: painting and descriptions ask the
 * item each time, so a change shows once the item calls update() or updateAccessibility().
 */
#include "assistant/source/PVSelectSourceViewItemContainingView.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "service/client/PVSystem_Client.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace portavo {
namespace {

/// Speaks for a grid item as one group with the item's description, and no children of its own.
class ItemAccessibility final : public QAccessibleWidget {
public:
    explicit ItemAccessibility(PVSelectSourceViewItemContainingView* view)
        : QAccessibleWidget(view, QAccessible::Grouping), m_view(view) {}

    // The view does have two label children; these three overrides hide them, so the name isn't
    // offered a second time.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // With no children to offer, the group itself is what has the focus. The cast is needed
    // because the method is const but must return a non-const interface.
    QAccessibleInterface* focusChild() const override {
        return const_cast<ItemAccessibility*>(this);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name || kind == QAccessible::Description)
            return m_view->accessibilityDescription();
        return QAccessibleWidget::text(kind);
    }

private:
    PVSelectSourceViewItemContainingView* m_view;
};

// Qt asks this factory about objects of other classes too; null leaves those to the other
// factories.
QAccessibleInterface* itemAccessibility(const QString&, QObject* object) {
    auto* view = dynamic_cast<PVSelectSourceViewItemContainingView*>(object);
    return view ? new ItemAccessibility(view) : nullptr;
}

} // namespace

// The item deletes this view in its own destructor, so the plain m_item pointer stays valid for
// the view's whole life.
PVSelectSourceViewItemContainingView::PVSelectSourceViewItemContainingView(
    PVSelectSourceViewItem* item)
    : m_item(item) {
    // The factory list is shared by the whole process, while a view is built for each item;
    // without the flag every new item would add the factory again.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(itemAccessibility); });
    setAttribute(Qt::WA_Hover);
}

QString PVSelectSourceViewItemContainingView::accessibilityDescription() const {
    const auto& system = m_item->representedObject();
    return qtext(localized("ICON_VOCALIS_DESC_FORMAT", system->displayName(),
                           system->accessibilityDescription().value_or("")));
}

void PVSelectSourceViewItemContainingView::updateAccessibility() {
    setAccessibleName(accessibilityDescription());
    setAccessibleDescription(accessibilityDescription());
}

void PVSelectSourceViewItemContainingView::paintEvent(QPaintEvent*) {
    const bool selected = m_item->shouldDrawSelected();
    const bool focused = m_item->shouldDrawFocus();
    if (!selected && !focused)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = palette().color(QPalette::Highlight);
    QPainterPath outline;
    // The pen is centred on the path, so a 2.5 pixel line reaches 1.25 pixels outside it; the
    // inset of 2 keeps it from being clipped at the widget's edge.
    outline.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    if (selected) {
        QColor fill = highlight;
        fill.setAlphaF(0.22);
        painter.fillPath(outline, fill);
    }
    // The focus shows as a heavier line; on an item not yet chosen, a dashed one.
    QPen pen(highlight, focused ? 2.5 : 1.5);
    if (focused && !selected)
        pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.drawPath(outline);
}

} // namespace portavo
