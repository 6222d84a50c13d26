#pragma once

#include "platform/base/Icon.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Queue.h"
#include "service/client/PVUser_Client.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace portavo {

/// The selection of a row.
enum class PVCustomizeTreeNodeState : std::int64_t { Mixed = -1, Off = 0, On = 1 };

/// The kind of a row. Where a tree sorts siblings, it sorts them by ascending kind.
enum class PVCustomizeTreeNodeType : std::uint64_t {
    Applications = 0,
    WindowsUserGroup = 1,
    User = 2,
    HomeSubFolder = 3,
    Container = 4,
    EditableDataGroup = 8,
    FileSystemRoot = 9,
    SettingsItem = 10,
};

class PVWindowsComponent;

/// What stands behind a row: a user mirror for a user row, a home-relative path for a home
/// sub-folder row, a component of a PC for its row, or nothing for a fixed row. Compared by
/// value.
using PVRepresentedObject =
    std::variant<std::monostate, std::string, std::shared_ptr<PVUser_Client>,
                 std::shared_ptr<PVWindowsComponent>>;

/// The colours a row is drawn in, as the view's standard ones.
namespace PVTreeColors {
inline constexpr PVTextColor controlText{0, 0, 0, 1};
inline constexpr PVTextColor secondaryLabel{0, 0, 0, 0.5};
inline constexpr PVTextColor disabledControlText{0, 0, 0, 0.25};
} // namespace PVTreeColors

/// One row of the tree of what to transfer. It keeps itself consistent with its children: a
/// selection set on it flows down to its enabled children, a change of a child flows up as on,
/// off or mixed, and its size follows its selected children.
///
/// The children are read and written only on propertyQueue; everyone else reads a snapshot.
/// Selections and sizes change on the main queue. Attaching or detaching one child waits for the
/// main queue, so it is done from a worker, or inline from the main queue itself.
class PVCustomizeTreeNode_Client : public std::enable_shared_from_this<PVCustomizeTreeNode_Client> {
public:
    using Node = PVCustomizeTreeNode_Client;
    using State = PVCustomizeTreeNodeState;
    using Type = PVCustomizeTreeNodeType;
    /// Negative, zero or positive as the first comes before, with or after the second.
    using Comparator = std::function<std::weak_ordering(const Node&, const Node&)>;

    /// A node with the defaults, which does not observe itself.
    static std::shared_ptr<Node> create();
    /// A configured node that follows its own selection and local size.
    static std::shared_ptr<Node> create(const std::string& name, Type type, bool selected,
                                        const std::optional<Icon>& image,
                                        std::optional<std::uint64_t> size,
                                        const PVRepresentedObject& representedObject = {});
    ~PVCustomizeTreeNode_Client();
    PVCustomizeTreeNode_Client(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    /// `size` is complete, not preliminary.
    Observable<bool> sizeIsAvailable{false};
    /// A selected child has no complete size yet, so `size` is held back.
    Observable<bool> selectedItemsStillSizing{false};
    Observable<bool> displaysExtraInfo{true};
    /// While true, the node ignores selection changes, its own and its children's.
    Observable<bool> performingSelectionUpdates{false};
    Observable<bool> userEditable{true};
    /// The node's own content counts in its size.
    Observable<bool> canSelectOnlyParent{false};
    /// As canSelectOnlyParent, for the size only.
    Observable<bool> accountForLocalNodeSize{false};
    /// While mixed, the node's own content does not count in its size.
    Observable<bool> allowMixedStateWhenAllChildrenSelected{false};
    /// Switched on whenever the parent becomes mixed.
    Observable<bool> selectWhenParentHasMixedState{false};
    /// The parent leaves it out when it takes its state from its children.
    Observable<bool> selectionDisabled{false};
    /// Only enabled children follow a selection set on the parent.
    Observable<bool> enabled{true};
    Observable<bool> needsAttention{false};
    Observable<std::optional<PVTextColor>> overrideSizeTextColor;
    Observable<std::string> name{std::string("new Child")};
    Observable<PVTextColor> nameTextColor{PVTreeColors::controlText};
    Observable<std::optional<std::string>> extraInfo;
    Observable<std::optional<PVTextColor>> extraInfoColor;
    /// Bytes; none while there is no size at all.
    Observable<std::optional<std::uint64_t>> size;
    /// Bytes of the node's own content apart from its children; none counts as 0.
    Observable<std::optional<std::uint64_t>> localNodeSize;
    Observable<State> userSelected{State::Off};
    Observable<std::uint64_t> textMode{1};
    Observable<Type> type{Type::SettingsItem};
    Observable<std::optional<Icon>> image{Icon{"everyone"}};
    Observable<PVRepresentedObject> representedObject;

    /// The notices of a change of the children. Those of attaching and detaching go out on the
    /// main queue; those of a sort on propertyQueue, where childNodesCopy() still answers.
    Signal<> childNodesWillChange;
    Signal<> childNodesDidChange;

    std::shared_ptr<Node> parent() const { return m_parent.get().lock(); }
    const Queue& propertyQueue() const { return m_propertyQueue; }

    bool isLeaf() const;
    /// Some size is there, perhaps a preliminary one.
    bool preliminarySizeIsAvailable() const { return size.get().has_value(); }
    /// Changes with sizeIsAvailable.
    PVTextColor sizeTextColor() const;
    std::vector<std::shared_ptr<Node>> childNodesCopy() const;
    /// None when no child stands for the object.
    std::shared_ptr<Node> childWithRepresentedObject(const PVRepresentedObject& object) const;

    /// Does nothing without a child.
    void addChild(const std::shared_ptr<Node>& child, bool andEvaluateState = true);
    void removeChild(const std::shared_ptr<Node>& child);
    /// From any queue.
    void removeAllChildren();
    void changeSelectedStateOfAllChildrenTo(State state);
    void sortChildernUsingComparator(const Comparator& comparator);

    State nodeStateBasedOnChildren() const;
    void evaluateState();
    void evaluateSize();

    /// Makes a user row follow its user's extra text and colour.
    void followExtraInfoOf(const std::shared_ptr<PVUser_Client>& user);
    void stopFollowingUser();

private:
    PVCustomizeTreeNode_Client() = default;
    void observeSelf();
    void changed(std::string_view key, const Node* from);
    /// On propertyQueue.
    void forgetChild(Node& child);

    const Queue m_propertyQueue = Queue::serial("TreeNode_Client Properties");
    Guarded<std::weak_ptr<Node>> m_parent;
    // Only on propertyQueue.
    std::vector<std::shared_ptr<Node>> m_childNodes;
    std::map<const Node*, std::vector<Observation>> m_childObservations;

    std::vector<Observation> m_selfObservations;
    Guarded<std::vector<Observation>> m_userObservations;
};

} // namespace portavo
