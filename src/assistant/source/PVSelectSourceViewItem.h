#pragma once

#include "platform/base/queues/Observable.h"

#include <QPointer>

#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QWidget;

namespace portavo {

class PVSystem_Client;
class PVSelectSourceViewItemContainingView;

/// One source in the chooser's grid: its icon over its name. Main queue.
class PVSelectSourceViewItem {
public:
    /// Builds its view from the item layout.
    explicit PVSelectSourceViewItem(std::shared_ptr<PVSystem_Client> system);
    ~PVSelectSourceViewItem();
    PVSelectSourceViewItem(const PVSelectSourceViewItem&) = delete;
    PVSelectSourceViewItem& operator=(const PVSelectSourceViewItem&) = delete;

    static constexpr int width = 132;
    static constexpr int height = 124;
    static constexpr int iconSize = 64;

    const std::shared_ptr<PVSystem_Client>& representedObject() const { return m_system; }
    QWidget* view() const;
    QLabel* mainTextField() const { return m_mainTextField; }
    QLabel* mainImageView() const { return m_mainImageView; }
    /// Takes the name and icon again from the system.
    void refresh();

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    /// Set while the chooser has lifted the item's picture out of the grid.
    bool hideSelectedState() const { return m_hideSelectedState; }
    void setHideSelectedState(bool hide);
    bool shouldDrawSelected() const { return m_selected && !m_hideSelectedState; }
    /// Set on the item that the keyboard acts on while the grid has the focus.
    bool showsFocus() const { return m_showsFocus; }
    void setShowsFocus(bool shows);
    bool shouldDrawFocus() const { return m_showsFocus && !m_hideSelectedState; }

private:
    std::shared_ptr<PVSystem_Client> m_system;
    QPointer<PVSelectSourceViewItemContainingView> m_view;
    QLabel* m_mainTextField;
    QLabel* m_mainImageView;
    bool m_selected = false;
    bool m_hideSelectedState = false;
    bool m_showsFocus = false;
    std::string m_shownName;
    /// Empty until the first refresh.
    std::string m_shownIcon;
};

} // namespace portavo
