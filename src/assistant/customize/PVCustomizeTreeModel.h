#pragma once

#include "platform/base/queues/Observable.h"
#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace portavo {

/// The rows of a selection tree for an outline: the name with its check box and icon, and the
/// size. The check boxes set each node's userSelected; the rows follow the nodes' changes, which
/// may come on any thread and are shown on the main queue.
///
/// Main queue.
class PVCustomizeTreeModel : public QAbstractItemModel {
public:
    using Node = PVCustomizeTreeNode_Client;
    enum Column { NameColumn = 0, SizeColumn = 1, ColumnCount = 2 };
    /// The node of a row, as a QVariant of std::shared_ptr<Node>.
    static constexpr int NodeRole = Qt::UserRole + 1;
    static constexpr int ExtraInfoRole = Qt::UserRole + 2;

    explicit PVCustomizeTreeModel(QObject* parent = nullptr);
    ~PVCustomizeTreeModel() override;

    /// The children of `root` become the top rows; null shows nothing.
    void setRoot(std::shared_ptr<Node> root);
    std::shared_ptr<Node> root() const;
    static std::shared_ptr<Node> nodeOf(const QModelIndex& index);
    /// Invalid when the node has no row.
    QModelIndex indexOf(const std::shared_ptr<Node>& node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Item;
    Item* itemOf(const QModelIndex& index) const;
    QModelIndex indexOfItem(const Item* item, int column = 0) const;
    void load(Item& item) const;
    void watch(Item& item) const;
    /// The node's rows and values are read again; from the main queue.
    void reloadChildren(Item& item);
    void rowChanged(Item& item);
    /// Runs `change` on the main queue for the item's node, if it still has a row then.
    void onMain(const Node* node, std::function<void(Item&)> change) const;
    Item* findItem(const Node* node) const;

    std::unique_ptr<Item> m_root;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace portavo
