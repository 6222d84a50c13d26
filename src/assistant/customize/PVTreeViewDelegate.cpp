/*
 * Sizes and styles the outline's rows by the kind of cell that suits each node. A node gives an
 * identifier, the identifier gives a cached prototype, and the prototype gives the font and the
 * height. sizeHint and initStyleOption both go this way, so the measured row and the drawn text
 * agree. An index without a node keeps the base class's treatment.
 */
#include "assistant/customize/PVTreeViewDelegate.h"

#include "assistant/customize/PVCustomizeTreeModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTreeView>

namespace portavo {
namespace {

// Added once to a row's height, not once per line or side.
constexpr int rowPadding = 8;

} // namespace

// With a line spacing of 17, one line gives max(17, 18) + 8 = 26 and two lines give 34 + 8 = 42.
// The second line counts only if the node has extra information now.
int PVTreeViewDelegate::Prototype::fittingHeight(const Node& node) const {
    const QFontMetrics metrics(font);
    int lines = 1;
    if (extraInfoLine && node.extraInfo.get())
        lines = 2;
    // The icon stands beside the first line, and is never cut.
    return std::max(lines * metrics.lineSpacing(), 18) + rowPadding;
}

PVTreeViewDelegate::PVTreeViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

bool PVTreeViewDelegate::outlineViewShouldSelectItem(const QModelIndex& item) {
    const auto node = PVCustomizeTreeModel::nodeOf(item);
    return !node || node->enabled.get();
}

std::string PVTreeViewDelegate::viewIdentiferAppropriateToItem(const Node& node) {
    // Tested first, so a home's subfolder gets the small cell even if it displays extra
    // information.
    if (node.type.get() == PVCustomizeTreeNodeType::HomeSubFolder)
        return "NameOnlySmallCell";
    return node.displaysExtraInfo.get() ? "ExtraInfoCell" : "NameOnlyCell";
}

const PVTreeViewDelegate::Prototype&
PVTreeViewDelegate::prototypeViewForIdentifier(const std::string& identifier,
                                               const QTreeView* outline) {
    // The identifier is the only key, so the font comes from the outline of the first call.
    // References stay valid as the cache grows, since a map does not move its entries.
    const auto found = m_prototypeCellViews.find(identifier);
    if (found != m_prototypeCellViews.end())
        return found->second;
    Prototype prototype{.font = outline ? outline->font() : QApplication::font()};
    if (identifier == "NameOnlySmallCell")
        prototype.font.setPointSizeF(prototype.font.pointSizeF() * 0.92);
    prototype.extraInfoLine = identifier == "ExtraInfoCell";
    return m_prototypeCellViews.emplace(identifier, prototype).first->second;
}

int PVTreeViewDelegate::outlineViewHeightOfRowByItem(const QModelIndex& item,
                                                     const QTreeView* outline) {
    const auto node = PVCustomizeTreeModel::nodeOf(item);
    if (!node)
        return 0;
    return prototypeViewForIdentifier(viewIdentiferAppropriateToItem(*node), outline)
        .fittingHeight(*node);
}

QSize PVTreeViewDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const auto* outline = qobject_cast<const QTreeView*>(option.widget);
    // The taller of the two wins; an index without a node yields 0 here and so keeps the base
    // height. The const_cast is needed because the lookup may fill the cache.
    size.setHeight(std::max(
        size.height(),
        const_cast<PVTreeViewDelegate*>(this)->outlineViewHeightOfRowByItem(index, outline)));
    return size;
}

void PVTreeViewDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const auto node = PVCustomizeTreeModel::nodeOf(index);
    if (!node)
        return;
    const auto* outline = qobject_cast<const QTreeView*>(option->widget);
    const std::string identifier = viewIdentiferAppropriateToItem(*node);
    const Prototype& prototype =
        const_cast<PVTreeViewDelegate*>(this)->prototypeViewForIdentifier(identifier, outline);
    // Set after the base class has filled the option, which would otherwise put its own font back.
    option->font = prototype.font;
    if (index.column() != PVCustomizeTreeModel::NameColumn || !prototype.extraInfoLine)
        return;
    const QString extra = index.data(PVCustomizeTreeModel::ExtraInfoRole).toString();
    // A line separator breaks the line within the one display text, so the style draws name and
    // extra information together.
    if (!extra.isEmpty())
        option->text += QChar::LineSeparator + extra;
}

} // namespace portavo
