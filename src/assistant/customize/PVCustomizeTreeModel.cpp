/*
 * Mirrors a selection tree of nodes into Item rows that Qt views can index. setRoot builds the
 * rows and observes their nodes; a notice from a node is passed to the main queue, where the row
 * is looked up again by node pointer and is then either redrawn or has its children rebuilt. data
 * reads names, sizes and check states from the node when a view asks, so the rows hold no copies
 * of them. In the other direction, setData writes a tick into the node's userSelected.
 */
#include "assistant/customize/PVCustomizeTreeModel.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeNodeIcons.h"
#include "assistant/customize/PVCustomizeTablesByteCountFormatter.h"
#include "assistant/customize/PVNameInConflictImageTransformer.h"
#include "assistant/customize/PVValueTransformer.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/text/Localization.h"
#include "utils/PVSizeFormatter.h"

#include <QApplication>
#include <QPalette>

#include <functional>

namespace portavo {

using State = PVCustomizeTreeNodeState;

// One row, or the hidden root whose children are the top rows. Model indexes carry a raw pointer
// to an Item, so its address must not change while it is shown; holding children by unique_ptr
// ensures that when the vector grows. The observations are declared last and so are destroyed
// before the children and the node.
struct PVCustomizeTreeModel::Item {
    std::shared_ptr<Node> node;
    Item* parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;
    std::vector<Observation> observations;

    // Found by a walk through the siblings and not stored, so nothing has to be renumbered when
    // rows change. The root answers 0 but never gets an index.
    int row() const {
        if (!parent)
            return 0;
        for (std::size_t at = 0; at < parent->children.size(); ++at) {
            if (parent->children[at].get() == this)
                return static_cast<int>(at);
        }
        return 0;
    }
};

namespace {

/// What a row brings when chosen. A chosen row's size counts only its chosen children, so an
/// unchosen one adds up what its children would bring; none while a part is not known yet.
std::optional<std::uint64_t> sizeWhenChosen(const PVCustomizeTreeNode_Client& node) {
    const auto children = node.childNodesCopy();
    if (node.userSelected.get() != State::Off || children.empty())
        return node.size.get();
    std::uint64_t total = 0;
    for (const auto& child : children) {
        // For example, an Off row whose children would bring 3 GB and 2 GB, beside a shut-off
        // child of 4 GB, adds up to 5 GB. The shut-off child is skipped before its size is asked
        // for, so an unknown size there does not make the total unknown.
        if (!child->enabled.get())
            continue;
        const auto size = sizeWhenChosen(*child);
        if (!size)
            return std::nullopt;
        total += *size;
    }
    // As the row's own sum counts it.
    if (node.canSelectOnlyParent.get() || node.accountForLocalNodeSize.get())
        total += node.localNodeSize.get().value_or(0);
    return total;
}

/// The text of a row: fixed rows are named by a key of the string table, users and folders by
/// what the source calls them.
std::string shownName(const PVCustomizeTreeNode_Client& node) {
    std::string name = node.name.get();
    if (std::holds_alternative<std::monostate>(node.representedObject.get()))
        return localized(name);
    return name;
}

QColor colourOf(const PVTextColor& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

/// The tree's colours are the standard ones of a light palette; here they follow the palette.
QColor shownColour(const PVTextColor& colour) {
    // Read at each call, so a changed palette takes effect the next time the colour is asked for.
    // A colour equal to none of the three standard ones is passed on unchanged.
    const QPalette palette = QApplication::palette();
    if (colour == PVTreeColors::controlText)
        return palette.color(QPalette::Text);
    if (colour == PVTreeColors::secondaryLabel)
        return palette.color(QPalette::PlaceholderText);
    if (colour == PVTreeColors::disabledControlText)
        return palette.color(QPalette::Disabled, QPalette::Text);
    return colourOf(colour);
}

Qt::CheckState checkStateOf(State state) {
    switch (state) {
    case State::On:
        return Qt::Checked;
    case State::Mixed:
        return Qt::PartiallyChecked;
    case State::Off:
        break;
    }
    return Qt::Unchecked;
}

} // namespace

PVCustomizeTreeModel::PVCustomizeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Changes still queued hold a raw pointer to the model; they test this flag first and do nothing
// once it is false or gone.
PVCustomizeTreeModel::~PVCustomizeTreeModel() {
    *m_alive = false;
}

void PVCustomizeTreeModel::setRoot(std::shared_ptr<Node> root) {
    // Views hold indexes that point at Items, so they must hear of the reset before the old rows
    // are freed.
    beginResetModel();
    m_root.reset();
    if (root) {
        m_root = std::make_unique<Item>();
        m_root->node = std::move(root);
        // Observed before its children are read, so that a change in between is not missed. If the
        // notice brings nothing new, reloadChildren finds the same nodes and returns.
        watch(*m_root);
        load(*m_root);
    }
    endResetModel();
}

std::shared_ptr<PVCustomizeTreeNode_Client> PVCustomizeTreeModel::root() const {
    return m_root ? m_root->node : nullptr;
}

std::shared_ptr<PVCustomizeTreeNode_Client> PVCustomizeTreeModel::nodeOf(const QModelIndex& index) {
    if (!index.isValid())
        return nullptr;
    // The index must come from this model and not from a proxy, because its internal pointer is
    // taken for an Item without a check.
    return static_cast<Item*>(index.internalPointer())->node;
}

QModelIndex PVCustomizeTreeModel::indexOf(const std::shared_ptr<Node>& node) const {
    const Item* item = findItem(node.get());
    return item && item != m_root.get() ? indexOfItem(item) : QModelIndex();
}

// Appends rows for the whole subtree, so the item must have no children yet; reloadChildren clears
// them first. It sends no row signals itself: the caller wraps it in a model reset or an
// insertion.
void PVCustomizeTreeModel::load(Item& item) const {
    for (auto& child : item.node->childNodesCopy()) {
        auto added = std::make_unique<Item>();
        added->node = std::move(child);
        added->parent = &item;
        watch(*added);
        load(*added);
        item.children.push_back(std::move(added));
    }
}

// Registers one observer for the list of children and others for values the row shows. They
// capture the node's address and not the Item, since the Item may be freed or rebuilt before the
// queued change runs; the address serves only as a key for findItem.
void PVCustomizeTreeModel::watch(Item& item) const {
    const Node* node = item.node.get();
    auto changed = [this, node] {
        onMain(node,
               [this](Item& row) { const_cast<PVCustomizeTreeModel*>(this)->rowChanged(row); });
    };
    Node& watched = *item.node;
    auto& observations = item.observations;
    observations.push_back(watched.childNodesDidChange.observe([this, node] {
        onMain(node,
               [this](Item& row) { const_cast<PVCustomizeTreeModel*>(this)->reloadChildren(row); });
    }));
    observations.push_back(watched.userSelected.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.size.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.sizeIsAvailable.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.name.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.enabled.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.userEditable.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.extraInfo.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.needsAttention.observe([changed](const auto&) { changed(); }));
    observations.push_back(watched.nameTextColor.observe([changed](const auto&) { changed(); }));
}

void PVCustomizeTreeModel::onMain(const Node* node, std::function<void(Item&)> change) const {
    // Always a later turn: a notice may come while the node is still in the middle of a change.
    Queue::main().async(
        [alive = std::weak_ptr<bool>(m_alive), this, node, change = std::move(change)] {
            const auto living = alive.lock();
            if (!living || !*living)
                return;
            if (Item* item = findItem(node))
                change(*item);
        });
}

PVCustomizeTreeModel::Item* PVCustomizeTreeModel::findItem(const Node* node) const {
    if (!m_root)
        return nullptr;
    // Searches depth first from the root, so a queued notice may cost a walk over the whole tree;
    // in return no map from node to row has to be kept in step.
    std::function<Item*(Item&)> search = [&](Item& item) -> Item* {
        if (item.node.get() == node)
            return &item;
        for (auto& child : item.children) {
            if (Item* found = search(*child))
                return found;
        }
        return nullptr;
    };
    return search(*m_root);
}

void PVCustomizeTreeModel::reloadChildren(Item& item) {
    const auto now = item.node->childNodesCopy();
    // Compared by identity and in order. Returning when nothing differs spares the view a removal,
    // which would lose the expanded state and selection of these rows.
    const bool same = now.size() == item.children.size() &&
                      std::ranges::equal(now, item.children, [](const auto& node, const auto& row) {
                          return node == row->node;
                      });
    if (same)
        return;
    const QModelIndex parent = &item == m_root.get() ? QModelIndex() : indexOfItem(&item);
    if (!item.children.empty()) {
        // Both ends of the range count: three children are rows 0 to 2. An empty list would give 0
        // to -1, which is why the removal and the insertion are each guarded.
        beginRemoveRows(parent, 0, static_cast<int>(item.children.size()) - 1);
        item.children.clear();
        endRemoveRows();
    }
    if (now.empty())
        return;
    beginInsertRows(parent, 0, static_cast<int>(now.size()) - 1);
    load(item);
    endInsertRows();
}

void PVCustomizeTreeModel::rowChanged(Item& item) {
    if (&item == m_root.get())
        return;
    emit dataChanged(indexOfItem(&item, NameColumn), indexOfItem(&item, SizeColumn));
    // An unchosen row shows what its children would bring.
    for (Item* above = item.parent; above && above != m_root.get(); above = above->parent)
        emit dataChanged(indexOfItem(above, SizeColumn), indexOfItem(above, SizeColumn));
}

PVCustomizeTreeModel::Item* PVCustomizeTreeModel::itemOf(const QModelIndex& index) const {
    // Qt names the top level with an invalid index, which here stands for the root Item; the
    // result is null while there is no tree.
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : m_root.get();
}

QModelIndex PVCustomizeTreeModel::indexOfItem(const Item* item, int column) const {
    if (!item || item == m_root.get())
        return {};
    return createIndex(item->row(), column, const_cast<Item*>(item));
}

QModelIndex PVCustomizeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Item* item = itemOf(parent);
    if (!item || row < 0 || column < 0 || column >= ColumnCount ||
        row >= static_cast<int>(item->children.size()))
        return {};
    return createIndex(row, column, item->children[static_cast<std::size_t>(row)].get());
}

QModelIndex PVCustomizeTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    // A top row's parent is the root, for which indexOfItem gives an invalid index. Other parents
    // are given in column 0, the only column that rowCount lets have children.
    return indexOfItem(static_cast<Item*>(child.internalPointer())->parent);
}

int PVCustomizeTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    const Item* item = itemOf(parent);
    return item ? static_cast<int>(item->children.size()) : 0;
}

int PVCustomizeTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant PVCustomizeTreeModel::data(const QModelIndex& index, int role) const {
    const auto node = nodeOf(index);
    if (!node)
        return {};
    if (role == NodeRole)
        return QVariant::fromValue(node);
    const bool sizeColumn = index.column() == SizeColumn;
    switch (role) {
    case Qt::DisplayRole: {
        if (!sizeColumn)
            return qtext(shownName(*node));
        // A row that cannot be chosen shows no size, but for custom files, which go with their
        // parent and count in its size. Nor does a row that is shut off, such as a PC user who
        // must log in on the PC first: nothing of it can be brought.
        if (!node->enabled.get())
            return {};
        const auto size = sizeWhenChosen(*node);
        // Tested before the unknown size below, so a row that cannot be chosen stays blank and
        // never says that it is calculating. Only an EditableDataGroup with a known size gets
        // past.
        if (node->selectionDisabled.get() &&
            (node->type.get() != PVCustomizeTreeNodeType::EditableDataGroup || !size))
            return {};
        if (!size)
            return qtext(localized("CALCULATING"));
        const std::string text = PVSizeFormatter::byteCountText(static_cast<std::int64_t>(
            std::min<std::uint64_t>(*size, std::numeric_limits<std::int64_t>::max())));
        // A size may be known while sizeIsAvailable is still false; the number is then wrapped in
        // the text for a size so far.
        return qtext(node->sizeIsAvailable.get() ? text : localized("CUSTOMIZE_SIZE_SO_FAR", text));
    }
    case Qt::ToolTipRole:
        return plainToolTip(data(index, Qt::AccessibleTextRole).toString());
    case Qt::AccessibleTextRole: {
        if (sizeColumn)
            return data(index, Qt::DisplayRole);
        std::string text = shownName(*node);
        if (const auto extra = node->extraInfo.get(); extra && node->displaysExtraInfo.get())
            text += " — " + *extra;
        return qtext(text);
    }
    case ExtraInfoRole:
        if (const auto extra = node->extraInfo.get(); extra && node->displaysExtraInfo.get())
            return qtext(*extra);
        return {};
    case Qt::CheckStateRole:
        if (sizeColumn || node->selectionDisabled.get())
            return {};
        return checkStateOf(node->userSelected.get());
    case Qt::DecorationRole:
        if (sizeColumn)
            return {};
        // If no transformer is found under this name, the row falls through to its usual icon.
        if (node->type.get() == PVCustomizeTreeNodeType::User && node->needsAttention.get()) {
            if (const auto conflict = PVValueTransformer::named<PVNameInConflictImageTransformer>(
                    "PVNameInConflictImageTransformer"))
                return conflict->transformedValue(true);
        }
        return customizeNodeIcon(node->image.get());
    case Qt::ForegroundRole:
        if (sizeColumn) {
            if (const auto colour = node->overrideSizeTextColor.get())
                return shownColour(*colour);
            return shownColour(node->sizeTextColor());
        }
        return shownColour(node->nameTextColor.get());
    case Qt::TextAlignmentRole:
        return sizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

bool PVCustomizeTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const auto node = nodeOf(index);
    if (!node || role != Qt::CheckStateRole || index.column() != NameColumn)
        return false;
    // The limits on ticking are kept in flags alone, so a call from code meets the same ones as a
    // click.
    if (!(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    // Unchecked gives Off unless the row is Mixed; from Mixed any wanted value gives On. Clearing
    // a mixed row therefore takes two steps, Mixed to On and then On to Off.
    const auto wanted = static_cast<Qt::CheckState>(value.toInt());
    // A mixed row that is clicked takes everything, as a check box does.
    const State state = wanted == Qt::Unchecked && node->userSelected.get() != State::Mixed
                            ? State::Off
                            : State::On;
    node->userSelected.set(state);
    // The observer set up in watch answers only in a later turn of the main queue; this signal
    // refreshes the clicked row at once, from its name to its size. The rows above are left to
    // rowChanged.
    emit dataChanged(index, index.siblingAtColumn(SizeColumn));
    return true;
}

Qt::ItemFlags PVCustomizeTreeModel::flags(const QModelIndex& index) const {
    const auto node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::NoItemFlags;
    if (node->enabled.get())
        flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the name cell can carry the check box, and a row that is shut off, not editable or
    // barred from selection gets none.
    if (index.column() == NameColumn && node->enabled.get() && node->userEditable.get() &&
        !node->selectionDisabled.get())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant PVCustomizeTreeModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return qtext(
        localized(section == NameColumn ? "CUSTOMIZE_COLUMN_NAME" : "CUSTOMIZE_COLUMN_SIZE"));
}

} // namespace portavo
