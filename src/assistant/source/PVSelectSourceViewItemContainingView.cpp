#include "assistant/source/PVSelectSourceViewItemContainingView.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "service/client/PVSystem_Client.h"

#include <QPainter>
#include <QPainterPath>

namespace portavo {

PVSelectSourceViewItemContainingView::PVSelectSourceViewItemContainingView(
    PVSelectSourceViewItem* item)
    : m_item(item) {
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
    if (!m_item->shouldDrawSelected())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.22);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawPath(outline);
}

} // namespace portavo
