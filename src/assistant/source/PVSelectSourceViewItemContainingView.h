#pragma once

#include <QWidget>

namespace portavo {

class PVSelectSourceViewItem;

/// The view of a grid item. It draws the item's selected look, and speaks for the item as one
/// element: the icon and the name are not read apart.
class PVSelectSourceViewItemContainingView : public QWidget {
public:
    explicit PVSelectSourceViewItemContainingView(PVSelectSourceViewItem* item);

    PVSelectSourceViewItem* item() const { return m_item; }
    /// "ICON_VOCALIS_DESC_FORMAT" with the system's name and the description of its icon.
    QString accessibilityDescription() const;
    void updateAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PVSelectSourceViewItem* m_item;
};

} // namespace portavo
