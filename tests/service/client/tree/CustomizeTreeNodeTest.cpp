#include "service/client/tree/TreeFixtures.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;

std::shared_ptr<Node> node(std::string name, bool selected = true,
                           std::optional<std::uint64_t> size = std::nullopt) {
    return Node::create(std::move(name), Type::SettingsItem, selected, Icon{"x"}, size);
}

TEST(CustomizeTreeNode, TakesItsStateFromTheChildrenThatCount) {
    struct Case {
        std::vector<State> children;
        std::vector<bool> disabled;
        State expected;
    };
    const std::vector<Case> cases{
        {{}, {}, State::Off},
        {{State::On, State::On}, {}, State::On},
        {{State::On, State::Mixed}, {}, State::Mixed},
        {{State::Off, State::Off}, {}, State::Off},
        {{State::On, State::Off}, {}, State::Mixed},
        {{State::On, State::Off}, {false, true}, State::On},
        {{State::On, State::On}, {true, true}, State::Off},
    };
    for (const auto& testCase : cases) {
        auto parent = node("parent");
        for (std::size_t index = 0; index < testCase.children.size(); ++index) {
            auto child = Node::create();
            child->userSelected.set(testCase.children[index]);
            child->selectionDisabled.set(index < testCase.disabled.size() &&
                                         testCase.disabled[index]);
            parent->addChild(child, false);
        }
        EXPECT_EQ(parent->nodeStateBasedOnChildren(), testCase.expected)
            << testCase.children.size();
    }
}

TEST(CustomizeTreeNode, ASelectionFlowsDownToEnabledChildrenAndUpAsMixed) {
    auto parent = node("parent");
    auto child = node("child");
    auto grandchild = node("grandchild");
    auto disabled = node("disabled");
    disabled->enabled.set(false);
    child->addChild(grandchild);
    parent->addChild(child);
    parent->addChild(disabled);
    drainMainQueue();

    Queue::main().sync([&] { parent->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(child->userSelected.get(), State::Off);
    EXPECT_EQ(grandchild->userSelected.get(), State::Off);
    EXPECT_EQ(disabled->userSelected.get(), State::On);
    // A selection pushed down is not taken back up, even where a child kept its own.
    EXPECT_EQ(parent->userSelected.get(), State::Off);

    Queue::main().sync([&] { grandchild->userSelected.set(State::On); });
    drainMainQueue();
    EXPECT_EQ(child->userSelected.get(), State::On);
    EXPECT_EQ(parent->userSelected.get(), State::On);

    // Cycling a childless row into mixed turns it back on.
    auto leaf = node("leaf", false);
    Queue::main().sync([&] { leaf->userSelected.set(State::Mixed); });
    drainMainQueue();
    EXPECT_EQ(leaf->userSelected.get(), State::On);
}

TEST(CustomizeTreeNode, AMixedParentSwitchesItsAlwaysOnChildrenBackOn) {
    auto parent = node("user");
    auto library = node("Library");
    library->selectWhenParentHasMixedState.set(true);
    auto downloads = node("Downloads");
    parent->addChild(library);
    parent->addChild(downloads);
    drainMainQueue();

    Queue::main().sync([&] { library->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(parent->userSelected.get(), State::Mixed);
    EXPECT_EQ(library->userSelected.get(), State::On);
    Queue::main().sync([&] { downloads->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(parent->userSelected.get(), State::Mixed);
    EXPECT_EQ(library->userSelected.get(), State::On);
}

TEST(CustomizeTreeNode, SizeFollowsTheSelectedChildrenAndWaitsForTheirFinalSizes) {
    auto parent = node("parent");
    auto sized = node("sized", true, 100);
    auto pending = node("pending");
    auto unselectedPending = node("unselected", false);
    parent->addChild(sized);
    parent->addChild(pending);
    drainMainQueue();
    // The size stays as it was before the unsized child came.
    EXPECT_TRUE(parent->selectedItemsStillSizing.get());
    EXPECT_EQ(parent->size.get(), 100u);

    Queue::main().sync([&] {
        pending->size.set(50);
        pending->sizeIsAvailable.set(true);
    });
    drainMainQueue();
    EXPECT_EQ(parent->size.get(), 150u);
    EXPECT_TRUE(parent->sizeIsAvailable.get());

    // A preliminary size is a size, but not a complete one.
    Queue::main().sync([&] { pending->sizeIsAvailable.set(false); });
    drainMainQueue();
    EXPECT_TRUE(pending->preliminarySizeIsAvailable());
    EXPECT_EQ(parent->size.get(), 150u);
    EXPECT_TRUE(parent->selectedItemsStillSizing.get());
    Queue::main().sync([&] { pending->sizeIsAvailable.set(true); });

    // An unselected child without a size makes the total incomplete but holds nothing back.
    parent->addChild(unselectedPending);
    drainMainQueue();
    EXPECT_FALSE(parent->sizeIsAvailable.get());
    EXPECT_FALSE(parent->selectedItemsStillSizing.get());
    EXPECT_EQ(parent->size.get(), 150u);
    Queue::main().sync([&] { sized->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(parent->size.get(), 50u);
}

TEST(CustomizeTreeNode, OwnContentCountsUnlessTheNodeIsMixedAndSaysSo) {
    auto leaf = node("leaf");
    leaf->accountForLocalNodeSize.set(true);
    Queue::main().sync([&] { leaf->evaluateSize(); });
    EXPECT_FALSE(leaf->size.get());
    Queue::main().sync([&] { leaf->localNodeSize.set(7); });
    drainMainQueue();
    EXPECT_EQ(leaf->size.get(), 7u);

    auto applications = node("applications");
    applications->accountForLocalNodeSize.set(true);
    applications->allowMixedStateWhenAllChildrenSelected.set(true);
    auto first = node("first", true, 10);
    auto second = node("second", true, 20);
    applications->addChild(first);
    applications->addChild(second);
    Queue::main().sync([&] { applications->localNodeSize.set(1000); });
    drainMainQueue();
    EXPECT_EQ(applications->size.get(), 1030u);
    Queue::main().sync([&] { second->userSelected.set(State::Off); });
    drainMainQueue();
    EXPECT_EQ(applications->userSelected.get(), State::Mixed);
    EXPECT_EQ(applications->size.get(), 10u);
}

TEST(CustomizeTreeNode, AnObserverOfASortMayReadTheChildren) {
    auto parent = node("parent");
    for (auto type : {Type::SettingsItem, Type::User, Type::Applications})
        parent->addChild(Node::create("row", type, true, std::nullopt, std::nullopt), false);
    std::vector<Type> seen;
    Observation observation = parent->childNodesDidChange.observe([&] {
        for (const auto& child : parent->childNodesCopy())
            seen.push_back(child->type.get());
    });
    parent->sortChildernUsingComparator([](const Node& first, const Node& second) {
        return first.type.get() <=> second.type.get();
    });
    EXPECT_EQ(seen, (std::vector{Type::Applications, Type::User, Type::SettingsItem}));
    EXPECT_TRUE(parent->childWithRepresentedObject(PVRepresentedObject{}));
    EXPECT_FALSE(parent->childWithRepresentedObject(std::string("Downloads/")));

    parent->removeChild(parent->childNodesCopy().front());
    EXPECT_EQ(parent->childNodesCopy().size(), 2u);
    parent->removeAllChildren();
    EXPECT_TRUE(parent->isLeaf());
}

} // namespace
} // namespace portavo::test
