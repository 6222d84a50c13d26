/*
 * Builds one source's cell, an icon label over a name label, and keeps it in step with its system.
 * The constructor lays out the view and ends in refresh(), which redraws only when the name or the
 * icon differs from the last one shown. The setters store a flag and ask for a repaint; the view
 * reads the flags back through the item when it paints.
 */
#include "assistant/source/PVSelectSourceViewItem.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceViewItemContainingView.h"
#include "assistant/source/PVSourceIcons.h"
#include "service/client/PVSystem_Client.h"

#include <QLabel>
#include <QVBoxLayout>

namespace portavo {

PVSelectSourceViewItem::PVSelectSourceViewItem(std::shared_ptr<PVSystem_Client> system)
    : m_system(std::move(system)), m_view(new PVSelectSourceViewItemContainingView(this)) {
    m_view->setFixedSize(width, height);
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(8, 10, 8, 6);
    layout->setSpacing(6);
    m_mainImageView = new QLabel;
    m_mainImageView->setAlignment(Qt::AlignCenter);
    m_mainImageView->setFixedHeight(iconSize);
    m_mainTextField = plainLabel("");
    m_mainTextField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_mainImageView);
    // Stretch 1 gives the name the height that the icon leaves: 124 - 10 - 6 - 64 - 6 = 38 pixels.
    layout->addWidget(m_mainTextField, 1);
    m_hideSelectedState = false;
    refresh();
}

PVSelectSourceViewItem::~PVSelectSourceViewItem() {
    // The QPointer is null if a parent widget has already deleted the view, and deleting null does
    // nothing.
    delete m_view.data();
}

QWidget* PVSelectSourceViewItem::view() const {
    return m_view;
}

void PVSelectSourceViewItem::refresh() {
    // Systems change often while they mount: only a new name or a new icon is drawn again.
    const std::string name = m_system->displayName();
    std::string icon = sourceIconName(*m_system);
    // sourceIconName() never returns an empty string, so the first call gets past this test even
    // when the name is empty.
    if (name == m_shownName && icon == m_shownIcon)
        return;
    m_shownName = name;
    m_shownIcon = std::move(icon);
    // A long name is cut in the grid and read whole from the tooltip.
    const QFontMetrics metrics(m_mainTextField->font());
    // The text may take 2 * (132 - 20) = 224 pixels; cutting the middle keeps both ends of the
    // name.
    m_mainTextField->setText(metrics.elidedText(qtext(name), Qt::ElideMiddle, 2 * (width - 20)));
    m_mainTextField->setToolTip(plainToolTip(qtext(name)));
    m_mainImageView->setPixmap(
        sourcePixmap(*m_system, iconSize, m_view ? m_view->devicePixelRatioF() : 1.0));
    if (m_view)
        m_view->updateAccessibility();
}

void PVSelectSourceViewItem::setSelected(bool selected) {
    m_selected = selected;
    if (m_view)
        m_view->update();
}

void PVSelectSourceViewItem::setShowsFocus(bool shows) {
    if (shows == m_showsFocus)
        return;
    m_showsFocus = shows;
    if (m_view)
        m_view->update();
}

void PVSelectSourceViewItem::setHideSelectedState(bool hide) {
    m_hideSelectedState = hide;
    if (m_view)
        m_view->update();
}

} // namespace portavo
