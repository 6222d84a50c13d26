#pragma once

#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <QStyledItemDelegate>

#include <map>
#include <memory>
#include <string>

class QTreeView;

namespace portavo {

/// Draws the rows of the selection outline: a small row for a folder of a home, a row with the
/// extra information beneath the name where a node shows one, a plain row otherwise. Row heights
/// come from one cached prototype cell per kind. Main queue.
class PVTreeViewDelegate : public QStyledItemDelegate {
public:
    using Node = PVCustomizeTreeNode_Client;

    /// What a prototype cell knows of its kind: the font of its name and whether it has a second
    /// line for the extra information.
    struct Prototype {
        QFont font;
        bool extraInfoLine = false;
        /// The cell's height for a node.
        int fittingHeight(const Node& node) const;
    };

    explicit PVTreeViewDelegate(QObject* parent = nullptr);

    /// A row of a disabled node cannot be selected; anything else can.
    static bool outlineViewShouldSelectItem(const QModelIndex& item);
    /// "NameOnlySmallCell", "ExtraInfoCell" or "NameOnlyCell".
    static std::string viewIdentiferAppropriateToItem(const Node& node);
    /// Made and kept the first time it is asked for.
    const Prototype& prototypeViewForIdentifier(const std::string& identifier,
                                                const QTreeView* outline);
    int outlineViewHeightOfRowByItem(const QModelIndex& item, const QTreeView* outline);
    std::size_t prototypeCount() const { return m_prototypeCellViews.size(); }

    // QStyledItemDelegate
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    mutable std::map<std::string, Prototype, std::less<>> m_prototypeCellViews;
};

} // namespace portavo
