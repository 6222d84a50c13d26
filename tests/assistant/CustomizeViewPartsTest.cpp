// The customize view's parts that need no daemon: size texts, the outline's cells, the edit
// sheet, the quick items' width, the node dump and Continue on the password tab.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeTablesByteCountFormatter.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeEditViewController.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/customize/PVSizeTransformer.h"
#include "assistant/customize/PVTreeViewDelegate.h"
#include "platform/base/Log.h"
#include "service/client/tree/TreeFixtures.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeView>

#include <functional>

namespace portavo::test {
namespace {

using Node = PVCustomizeTreeNode_Client;
using State = PVCustomizeTreeNodeState;
using Type = PVCustomizeTreeNodeType;

class CustomizeViewParts : public ::testing::Test {
protected:
    CustomizeViewParts() {
        ensureApplication();
        PVMigrationCustomizeViewController::initialize();
    }
    static std::shared_ptr<Node> node(std::string name, Type type = Type::SettingsItem,
                                      bool selected = true) {
        return Node::create(std::move(name), type, selected, std::nullopt, std::uint64_t{1});
    }
};

TEST_F(CustomizeViewParts, SizeTransformersWriteShortfallsInRedAndTheSpecialValues) {
    struct Case {
        const char* transformer;
        std::optional<std::int64_t> value;
        std::string text;
        bool red;
    };
    const std::string remaining = localized("REM_SPACE");
    const std::string selected = localized("SEL_ITEMS");
    const std::string calculating = localized("CALCULATING");
    const std::vector<Case> cases = {
        {"PVSizeFreeSpaceTransformer", -5'000'000'000, remaining + "-5 GB", true},
        {"PVSizeFreeSpaceTransformer", 2'500'000'000, remaining + "2.5 GB", false},
        {"PVSizeFreeSpaceTransformer", PVSizeFormatter::nothingToShow, "", false},
        {"PVSizeFreeSpaceSoFarTransformer", PVSizeFormatter::stillCalculating,
         localized("REM_SPACE_SO_FAR") + calculating, false},
        {"PVSizeSelectedItemsTransformer", std::nullopt, selected + calculating, false},
        {"PVSizeTransformer", 1'000'000, "1 MB", false},
    };
    for (const Case& each : cases) {
        const auto transformer = PVValueTransformer::named<PVSizeTransformer>(each.transformer);
        ASSERT_NE(transformer, nullptr) << each.transformer;
        const PVStyledText styled = transformer->transformedValue(each.value);
        EXPECT_EQ(styled.text.toStdString(), each.text) << each.transformer;
        ASSERT_EQ(styled.colours.size(), each.red ? 1u : 0u) << each.text;
        if (each.red) {
            // Only the size after the prefix.
            EXPECT_EQ(styled.colours.front().from, qtext(remaining).size());
            EXPECT_EQ(styled.colours.front().length, styled.text.size() - qtext(remaining).size());
        }
        const bool right = std::string_view(each.transformer) == "PVSizeSelectedItemsTransformer";
        EXPECT_EQ(styled.alignment.has_value(), right) << each.transformer;
    }
}

TEST_F(CustomizeViewParts, TablesShowSizesFromTenMebibytesOnWithADash) {
    const PVCustomizeTablesByteCountFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(10'485'759), "");
    EXPECT_EQ(formatter.stringForObjectValue(std::nullopt), "");
    EXPECT_EQ(formatter.stringForObjectValue(10'485'760), "— 10.5 MB");
}

TEST_F(CustomizeViewParts, OutlineCellsByKindShareOnePrototypeAndDisabledRowsCannotBeSelected) {
    onMain([] {
        const auto root = node("__root", Type::Container);
        const auto folder = node("Documents", Type::HomeSubFolder);
        folder->extraInfo.set("Has something to say");
        const auto apps = node("USER_CHOICE_MIGRATE_APPS", Type::Applications);
        apps->displaysExtraInfo.set(false);
        const auto user = node("Anna", Type::User);
        const auto other = node("Ben", Type::User);
        other->enabled.set(false);
        for (const auto& child : {folder, apps, user, other})
            root->addChild(child);

        EXPECT_EQ(PVTreeViewDelegate::viewIdentiferAppropriateToItem(*folder), "NameOnlySmallCell");
        EXPECT_EQ(PVTreeViewDelegate::viewIdentiferAppropriateToItem(*apps), "NameOnlyCell");
        EXPECT_EQ(PVTreeViewDelegate::viewIdentiferAppropriateToItem(*user), "ExtraInfoCell");

        PVCustomizeTreeModel model;
        model.setRoot(root);
        QTreeView outline;
        PVTreeViewDelegate delegate;
        outline.setModel(&model);
        outline.setItemDelegate(&delegate);
        for (int row = 0; row < model.rowCount(); ++row)
            delegate.outlineViewHeightOfRowByItem(model.index(row, 0), &outline);
        EXPECT_EQ(delegate.prototypeCount(), 3u);
        EXPECT_EQ(&delegate.prototypeViewForIdentifier("ExtraInfoCell", &outline),
                  &delegate.prototypeViewForIdentifier("ExtraInfoCell", &outline));

        EXPECT_TRUE(PVTreeViewDelegate::outlineViewShouldSelectItem(model.indexOf(user)));
        EXPECT_FALSE(PVTreeViewDelegate::outlineViewShouldSelectItem(model.indexOf(other)));
        EXPECT_FALSE(model.flags(model.indexOf(other)) & Qt::ItemIsSelectable);
        // Fixed rows are named by the string table, people and folders as they are.
        EXPECT_EQ(model.indexOf(apps).data().toString(),
                  qtext(localized("USER_CHOICE_MIGRATE_APPS")));
        outline.setModel(nullptr);
    });
}

TEST_F(CustomizeViewParts, AnOutlineRowsTooltipShowsANameAsTyped) {
    onMain([] {
        const QString name = "<b>Ben</b> <font color=red>Lindqvist</font> & co";
        const QString extra = "<i>3 folders</i>";
        const auto root = node("__root", Type::Container);
        const auto user = node(name.toStdString(), Type::User);
        user->extraInfo.set(extra.toStdString());
        root->addChild(user);
        PVCustomizeTreeModel model;
        model.setRoot(root);
        const QModelIndex row = model.indexOf(user);
        EXPECT_EQ(row.data().toString(), name);
        // A tooltip draws what looks like markup as markup: what it draws is the name itself.
        QTextDocument drawn;
        drawn.setHtml(row.data(Qt::ToolTipRole).toString());
        EXPECT_EQ(drawn.toPlainText(), name + " — " + extra);
    });
}

TEST_F(CustomizeViewParts, EditSheetCancelAndEscapeRestoreEveryLeafAndOkKeepsTheChanges) {
    onMain([] {
        const auto group = node("USER_CHOICE_MIGRATE_DOCUMENTS_DATA", Type::EditableDataGroup);
        const auto inner = node("Anna", Type::User);
        const auto a = node("Desktop", Type::HomeSubFolder, true);
        const auto b = node("Movies", Type::HomeSubFolder, false);
        const auto c = node("Music", Type::HomeSubFolder, true);
        inner->addChild(a);
        inner->addChild(b);
        group->addChild(inner);
        group->addChild(c);

        PVMigrationCustomizeEditViewController sheet;
        // Escape and the close button are its Cancel.
        const std::vector<std::pair<std::string, std::function<void()>>> cancels = {
            {"Cancel", [&] { sheet.pressedCancel(); }},
            {"Escape", [&] { pressKey(*sheet.window(), Qt::Key_Escape); }},
            {"closed", [&] { sheet.window()->close(); }},
        };
        for (const auto& [way, cancel] : cancels) {
            SCOPED_TRACE(way);
            sheet.showForTreeNode(group, nullptr);
            // Leaves only, by identity.
            EXPECT_EQ(sheet.nodesWhichWereOff(), (std::set<const Node*>{b.get()}));
            a->userSelected.set(State::Off);
            b->userSelected.set(State::On);
            c->userSelected.set(State::Off);
            c->userSelected.set(State::On);
            cancel();
            EXPECT_EQ(a->userSelected.get(), State::On);
            EXPECT_EQ(b->userSelected.get(), State::Off);
            EXPECT_EQ(c->userSelected.get(), State::On);
            EXPECT_TRUE(sheet.nodesWhichWereOff().empty());
            EXPECT_EQ(sheet.treeNode(), nullptr);
            EXPECT_FALSE(sheet.window()->isVisible());
        }

        sheet.showForTreeNode(group, nullptr);
        a->userSelected.set(State::Off);
        sheet.pressedOk();
        EXPECT_EQ(a->userSelected.get(), State::Off);
    });
}

TEST_F(CustomizeViewParts, WithoutQuickItemsTheTableIsItsSpacingAndScrollerWide) {
    onMain([] {
        const auto view = PVMigrationCustomizeViewController::create({});
        view->recalculateQuickItemTableWidth();
        auto* table = view->quickItemsTable();
        const bool overlay = table->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr,
                                                       table->verticalScrollBar()) != 0;
        const int scroller = overlay ? 0 : table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        EXPECT_EQ(view->quickItemsTableWidth(), 18 + scroller);
    });
}

TEST_F(CustomizeViewParts, NodeDumpPrefixesTheRowsFromTheThirdLevelOn) {
    std::vector<std::string> lines;
    const auto observation = Log::observe([&](const LogLevel&, const std::string& line) {
        if (line.contains("Customize Space: "))
            lines.push_back(line);
    });
    onMain([&] {
        const auto root = node("__root", Type::Container);
        const auto child = node("Settings");
        const auto grandchild = node("Machine");
        const auto greatGrandchild = node("Deep");
        grandchild->addChild(greatGrandchild);
        child->addChild(grandchild);
        root->addChild(child);
        const auto view = PVMigrationCustomizeViewController::create({});
        view->dumpNodeSpaceCalculationsForDebugging(root, 0);
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].contains("Customize Space: Node \"__root\" - Selected: Yes"));
    EXPECT_TRUE(lines[1].contains("Customize Space: Node \"Settings\""));
    EXPECT_TRUE(lines[2].contains("Customize Space:     Child Node \"Machine\""));
    EXPECT_TRUE(lines[3].contains("Customize Space:     Child Node \"Deep\""));
    EXPECT_TRUE(lines[3].contains(", Value: 1/Local Value: ")) << lines[3];
}

TEST_F(CustomizeViewParts, OnThePasswordTabContinueWaitsForEveryAdministratorsPassword) {
    const auto source = DictionaryMirror::make(
        {}, {userDictionary("anna", "Anna", 501), userDictionary("ben", "Ben", 502)});
    onMain([&] {
        const auto view = PVMigrationCustomizeViewController::create({});
        view->customizationIsReady.set(true);
        view->collectingPasswords.set(true);
        ASSERT_EQ(view->viewModeTabIndex(), PVCustomizeViewModeTab::CollectingPasswords);
        // No administrator to type for, and none with a secure token here.
        view->updateAcceptActionAvailable();
        EXPECT_FALSE(view->acceptActionAvailable.get());

        view->setAdminUserPasswordList({source->user(0), source->user(1)});
        source->user(0)->setClearPassword("first");
        source->user(1)->setClearPassword("");
        view->updateAcceptActionAvailable();
        EXPECT_FALSE(view->acceptActionAvailable.get());
        source->user(1)->setClearPassword("second");
        view->updateAcceptActionAvailable();
        EXPECT_TRUE(view->acceptActionAvailable.get());

        // Not ready: never.
        view->customizationIsReady.set(false);
        EXPECT_FALSE(view->acceptActionAvailable.get());
    });
}

TEST_F(CustomizeViewParts, EachShowingSuggestsANewTwelveCharacterPassword) {
    onMain([] {
        const auto view = PVMigrationCustomizeViewController::create({});
        view->viewDidAppear();
        const std::string first = view->generatedStandardUserPassword();
        view->viewDidAppear();
        const std::string second = view->generatedStandardUserPassword();
        EXPECT_EQ(first.size(), 12u);
        EXPECT_EQ(second.size(), 12u);
        EXPECT_NE(first, second);
        for (const std::string& password : {first, second}) {
            EXPECT_TRUE(std::ranges::any_of(password, ::isdigit)) << password;
            EXPECT_TRUE(std::ranges::any_of(password, ::isupper)) << password;
            EXPECT_TRUE(std::ranges::any_of(password, ::islower)) << password;
        }
    });
}

TEST_F(CustomizeViewParts, WithoutASourceNothingIsBuiltButTheViewIsReady) {
    const auto view = onMain([] { return PVMigrationCustomizeViewController::create({}); });
    onMain([&] { view->setupForSystem(nullptr, {}); });
    EXPECT_TRUE(
        eventually([&] { return onMain([&] { return view->customizationIsReady.get(); }); }));
    onMain([&] {
        EXPECT_EQ(view->tree(), nullptr);
        EXPECT_EQ(view->customizeClient(), nullptr);
        EXPECT_EQ(view->viewModeTabIndex(), PVCustomizeViewModeTab::AdvancedTree);
        // Nothing to bring: Continue stays off.
        EXPECT_FALSE(view->acceptActionAvailable.get());
    });
}

TEST_F(CustomizeViewParts, ARightToLeftLayoutShowsTheMirroredArrow) {
    onMain([] {
        for (const auto& [direction, image] : {std::pair{Qt::LeftToRight, "transfer-arrow"},
                                               std::pair{Qt::RightToLeft, "transfer-arrow-rtl"}}) {
            QApplication::setLayoutDirection(direction);
            const auto view = PVMigrationCustomizeViewController::create({});
            view->awakeFromLayout();
            const auto* arrow =
                view->view()->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
            ASSERT_NE(arrow, nullptr);
            bool found = false;
            for (const QLabel* label : view->view()->findChildren<QLabel*>())
                found |= label->property("arrowImage").toString() == image;
            EXPECT_TRUE(found) << image;
        }
        QApplication::setLayoutDirection(Qt::LeftToRight);
    });
}

} // namespace
} // namespace portavo::test
