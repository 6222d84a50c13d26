#include "service/client/tree/PVCustomizeTreeNode_Client.h"

#include "platform/base/queues/Weakly.h"

#include <algorithm>

namespace portavo {

std::shared_ptr<PVCustomizeTreeNode_Client> PVCustomizeTreeNode_Client::create() {
    return std::shared_ptr<Node>(new Node);
}

std::shared_ptr<PVCustomizeTreeNode_Client> PVCustomizeTreeNode_Client::create(
    const std::string& name, Type type, bool selected, const std::optional<Icon>& image,
    std::optional<std::uint64_t> size, const PVRepresentedObject& representedObject) {
    auto node = create();
    node->name.set(name);
    node->type.set(type);
    node->representedObject.set(representedObject);
    node->userSelected.set(selected ? State::On : State::Off);
    node->image.set(image);
    node->displaysExtraInfo.set(true);
    if (size) {
        node->size.set(size);
        node->sizeIsAvailable.set(true);
    }
    node->observeSelf();
    return node;
}

void PVCustomizeTreeNode_Client::observeSelf() {
    m_selfObservations.push_back(userSelected.observe(
        weakly(this, [this](const State&) { changed("userSelected", this); })));
    m_selfObservations.push_back(localNodeSize.observe(weakly(
        this, [this](const std::optional<std::uint64_t>&) { changed("localNodeSize", this); })));
}

PVCustomizeTreeNode_Client::~PVCustomizeTreeNode_Client() {
    m_selfObservations.clear();
    // Nobody can be told of a change any more, and hopping to a queue from here could wait on
    // whoever drops the last reference: the children are let go in place.
    for (const auto& child : m_childNodes)
        child->m_parent.set({});
    m_childObservations.clear();
    m_childNodes.clear();
}

// Children

bool PVCustomizeTreeNode_Client::isLeaf() const {
    return childNodesCopy().empty();
}

std::vector<std::shared_ptr<PVCustomizeTreeNode_Client>>
PVCustomizeTreeNode_Client::childNodesCopy() const {
    // Also for an observer of a sort, whose notices go out on the queue itself.
    if (m_propertyQueue.isCurrent())
        return m_childNodes;
    return m_propertyQueue.sync([&] { return m_childNodes; });
}

std::shared_ptr<PVCustomizeTreeNode_Client>
PVCustomizeTreeNode_Client::childWithRepresentedObject(const PVRepresentedObject& object) const {
    for (const auto& child : childNodesCopy()) {
        if (child->representedObject.get() == object)
            return child;
    }
    return nullptr;
}

void PVCustomizeTreeNode_Client::addChild(const std::shared_ptr<Node>& child,
                                          bool andEvaluateState) {
    if (!child)
        return;
    m_propertyQueue.sync([&] {
        const Node* from = child.get();
        auto& observations = m_childObservations[from];
        observations.push_back(child->userSelected.observe(
            weakly(this, [this, from](const State&) { changed("userSelected", from); })));
        observations.push_back(child->size.observe(weakly(
            this, [this, from](const std::optional<std::uint64_t>&) { changed("size", from); })));
        observations.push_back(child->sizeIsAvailable.observe(
            weakly(this, [this, from](const bool&) { changed("sizeIsAvailable", from); })));
        child->m_parent.set(weak_from_this());
    });
    Queue::main().sync([&] { childNodesWillChange.announce(); });
    m_propertyQueue.sync([&] { m_childNodes.push_back(child); });
    Queue::main().async(weakly(this, [this, andEvaluateState] {
        childNodesDidChange.announce();
        if (andEvaluateState) {
            evaluateState();
            evaluateSize();
        }
    }));
}

void PVCustomizeTreeNode_Client::forgetChild(Node& child) {
    m_childObservations.erase(&child);
    child.m_parent.set({});
}

void PVCustomizeTreeNode_Client::removeChild(const std::shared_ptr<Node>& child) {
    if (!child)
        return;
    m_propertyQueue.sync([&] { forgetChild(*child); });
    Queue::main().sync([&] { childNodesWillChange.announce(); });
    m_propertyQueue.sync([&] { std::erase(m_childNodes, child); });
    Queue::main().async(weakly(this, [this] {
        childNodesDidChange.announce();
        evaluateSize();
        evaluateState();
    }));
}

void PVCustomizeTreeNode_Client::removeAllChildren() {
    Queue::main().sync([&] {
        childNodesWillChange.announce();
        // The children die outside the queue: a child's own teardown may use it.
        auto detached = m_propertyQueue.sync([&] {
            for (const auto& child : m_childNodes)
                forgetChild(*child);
            return std::exchange(m_childNodes, {});
        });
        childNodesDidChange.announce();
    });
}

void PVCustomizeTreeNode_Client::sortChildernUsingComparator(const Comparator& comparator) {
    m_propertyQueue.sync([&] {
        childNodesWillChange.announce();
        std::stable_sort(
            m_childNodes.begin(), m_childNodes.end(),
            [&](const auto& first, const auto& second) { return comparator(*first, *second) < 0; });
        childNodesDidChange.announce();
    });
}

// Selection

void PVCustomizeTreeNode_Client::changeSelectedStateOfAllChildrenTo(State state) {
    performingSelectionUpdates.set(true);
    for (const auto& child : childNodesCopy()) {
        if (child->enabled.get())
            child->userSelected.set(state);
    }
    performingSelectionUpdates.set(false);
}

PVCustomizeTreeNodeState PVCustomizeTreeNode_Client::nodeStateBasedOnChildren() const {
    bool someSelected = false;
    bool someOff = false;
    bool someMixed = false;
    for (const auto& child : childNodesCopy()) {
        if (child->selectionDisabled.get())
            continue;
        const State state = child->userSelected.get();
        someSelected |= state != State::Off;
        someOff |= state == State::Off;
        someMixed |= state == State::Mixed;
    }
    if (!someSelected)
        return State::Off;
    if (!someOff)
        return someMixed ? State::Mixed : State::On;
    return State::Mixed;
}

void PVCustomizeTreeNode_Client::evaluateState() {
    const State state = nodeStateBasedOnChildren();
    if (state == userSelected.get())
        return;
    Queue::main().async(weakly(this, [this, state] {
        performingSelectionUpdates.set(true);
        userSelected.set(state);
    }));
    if (state == State::Mixed) {
        for (const auto& child : childNodesCopy()) {
            if (child->selectWhenParentHasMixedState.get()) {
                Queue::main().async([weak = std::weak_ptr(child)] {
                    if (auto alive = weak.lock())
                        alive->userSelected.set(State::On);
                });
            }
        }
    }
    Queue::main().async(weakly(this, [this] {
        performingSelectionUpdates.set(false);
        evaluateSize();
    }));
}

void PVCustomizeTreeNode_Client::changed(std::string_view key, const Node* from) {
    if (key == "userSelected") {
        if (performingSelectionUpdates.get())
            return;
        if (from == this) {
            const State state = userSelected.get();
            if (state != State::Mixed) {
                changeSelectedStateOfAllChildrenTo(state);
            } else if (nodeStateBasedOnChildren() != State::Mixed) {
                // A checkbox cycled into mixed while the children are not: all on.
                Queue::main().async(weakly(this, [this] {
                    changeSelectedStateOfAllChildrenTo(State::On);
                    userSelected.set(State::On);
                    evaluateSize();
                }));
            }
        } else {
            evaluateState();
        }
    }
    Queue::main().async(weakly(this, [this] { evaluateSize(); }));
}

// Size

PVTextColor PVCustomizeTreeNode_Client::sizeTextColor() const {
    if (const auto color = overrideSizeTextColor.get())
        return *color;
    return sizeIsAvailable.get() ? PVTreeColors::controlText : PVTreeColors::secondaryLabel;
}

void PVCustomizeTreeNode_Client::evaluateSize() {
    const bool countsOwnContent = canSelectOnlyParent.get() || accountForLocalNodeSize.get();
    const auto children = childNodesCopy();
    if (children.empty()) {
        if (countsOwnContent)
            size.set(localNodeSize.get());
        if (selectedItemsStillSizing.get())
            selectedItemsStillSizing.set(false);
        return;
    }
    std::uint64_t total = 0;
    bool stillSizing = false;
    bool allAvailable = true;
    for (const auto& child : children) {
        if (child->userSelected.get() == State::Off) {
            if (!child->sizeIsAvailable.get())
                allAvailable = false;
        } else if (child->sizeIsAvailable.get() && !child->selectedItemsStillSizing.get()) {
            total += child->size.get().value_or(0);
        } else {
            stillSizing = true;
        }
    }
    if (sizeIsAvailable.get() != allAvailable)
        sizeIsAvailable.set(allAvailable);
    if (countsOwnContent &&
        (!allowMixedStateWhenAllChildrenSelected.get() || userSelected.get() != State::Mixed)) {
        if (allAvailable)
            total += localNodeSize.get().value_or(0);
        else
            stillSizing = true;
    }
    if (!stillSizing && size.get() != total)
        size.set(total);
    if (selectedItemsStillSizing.get() != stillSizing)
        selectedItemsStillSizing.set(stillSizing);
}

// A user row

void PVCustomizeTreeNode_Client::followExtraInfoOf(const std::shared_ptr<PVUser_Client>& user) {
    auto refresh = [weakUser = std::weak_ptr(user), this] {
        Queue::main().async(weakly(this, [this, weakUser] {
            if (const auto alive = weakUser.lock()) {
                extraInfo.set(alive->displayExtraInfo());
                extraInfoColor.set(alive->extraInfoColor());
            }
            evaluateSize();
        }));
    };
    // The extra text and its colour follow from these.
    std::vector<Observation> observations;
    for (const auto property :
         {PVUser::Property::UserConflictState, PVUser::Property::ShouldOverwriteConflictedShortName,
          PVUser::Property::Cryptwell, PVUser::Property::DontNeedToCopyUserHome,
          PVUser::Property::HomeDirIsRedirected})
        observations.push_back(user->observe(property, weakly(this, refresh)));
    m_userObservations.set(std::move(observations));
}

void PVCustomizeTreeNode_Client::stopFollowingUser() {
    m_userObservations.set({});
}

} // namespace portavo
