// The customize view of a Windows PC, in a shown window against a real daemon: the PC's users
// and components come from a small profile, and the view's customize client is the tree's sizing
// bridge. The screenshots script draws the PC's selection tree.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "engine/PVMigrationRequest.h"
#include "platform/base/Localization.h"
#include "platform/system/Environment.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/tree/PVWindowsCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"
#include "windows/steps/PVWindowsUtilities.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTreeView>

namespace portavo::test {
namespace {

using State = PVCustomizeTreeNodeState;

class WindowsCustomizeView : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        PVSystemScanner_Client::sharedScannerClient();
        PVMigrationCustomizeViewController::initialize();
    }
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            if (m_view)
                m_view->pressedBackButton();
            m_view.reset();
            delete m_window;
        });
        settle();
    }

    /// A PC as its agent describes it: Anna with her documents, pictures and two mail
    /// accounts, Ben who must log in on the PC first, shared folders on C: and a second disk.
    std::shared_ptr<WindowsMirror> pc() {
        const Array anna{
            pcComponent("Documents", 1, "Documents", 24'000'000),
            pcComponent("Pictures", 2, "Pictures", 98'000'000),
            pcComponent("Desktop", 3, "Desktop", 1'200'000),
            pcComponent("MailAccounts", 4, "Mail", std::nullopt,
                        {pcComponent("MailAccount", 5, "anna@example.org", 3'100'000),
                         pcComponent("MailAccount", 6, "Anna’s club newsletter archive", 450'000)},
                        true),
            pcComponent("Bookmarks", 7, "Bookmarks", 200'000),
            pcComponent("UserSettings", 8, "Settings", 1'000'000),
        };
        const Array components{
            pcComponent("UsersShared", 10, "Public", 6'400'000),
            pcComponent("OtherDisk", 20, "Backup Drive", 520'000'000,
                        {pcComponent("FolderGrouping", 21, "Family Videos", 480'000'000),
                         pcComponent("FolderGrouping", 22, "Scans", 40'000'000)}),
        };
        return WindowsMirror::make(
            {{"driveLetter", Value("C:")}, {"volumeName", Value("Anna’s PC")}},
            {pcUserDictionary("anna", "Anna Lindqvist", "S-1-5-21-1001", anna),
             pcUserDictionary("ben", "Ben Lindqvist", "S-1-5-21-1002",
                              {pcComponent("Documents", 30, "Documents", 8'000'000)}, false)},
            components);
    }
    void open(const std::shared_ptr<WindowsMirror>& source) {
        onMain([&] {
            m_view = PVMigrationCustomizeViewController::create({});
            m_window = new QWidget;
            m_window->resize(760, 520);
            m_view->installCustomizeViewInSuperview(m_window);
            m_window->show();
            m_view->setupForSystem(source, {});
        });
        ASSERT_TRUE(eventually(
            [&] { return onMain([&] { return m_view->customizationIsReady.get(); }); }, 60s));
        settle();
    }
    /// The outline's rows as shown, each indented by its depth.
    std::vector<std::string> shownRows() {
        return onMain([&] {
            std::vector<std::string> rows;
            const QAbstractItemModel* model = m_view->outlineView()->model();
            std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent,
                                                                    int depth) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    const QModelIndex index = model->index(row, 0, parent);
                    rows.push_back(std::string(2 * depth, ' ') +
                                   index.data(Qt::DisplayRole).toString().toStdString());
                    if (m_view->outlineView()->isExpanded(index))
                        walk(index, depth + 1);
                }
            };
            walk({}, 0);
            return rows;
        });
    }
    QMessageBox* shownAlert() {
        return onMain([&]() -> QMessageBox* {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    return box;
            for (auto* box : m_window->findChildren<QMessageBox*>())
                if (box->isVisible())
                    return box;
            return nullptr;
        });
    }
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            QApplication::processEvents();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                m_window->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }

    std::shared_ptr<PVMigrationCustomizeViewController> m_view;
    QWidget* m_window = nullptr;
};

TEST_F(WindowsCustomizeView, ShowsThePCsTreeOpenAndAsksToLogInFirst) {
    open(pc());
    const auto tree = onMain(
        [&] { return std::dynamic_pointer_cast<PVWindowsCustomizeTree_Client>(m_view->tree()); });
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(m_view->windowsUsersNeedLoginToTransfer());

    // Everything is open at once, in the tree's order.
    const std::vector<std::string> rows = shownRows();
    const std::vector<std::string> expected{
        localized("USER_CHOICE_MIGRATE_USERS"),
        "  Anna Lindqvist",
        "    " + localized("USER_CHOICE_MIGRATE_DOCUMENTS"),
        "    " + localized("USER_CHOICE_MIGRATE_PICTURES"),
        "    " + localized("USER_CHOICE_MIGRATE_DESKTOP"),
        "    " + localized("USER_CHOICE_MIGRATE_MAIL_ACCOUNTS"),
        "      anna@example.org",
        "      Anna’s club newsletter archive",
        "    " + localized("USER_CHOICE_MIGRATE_BOOKMARKS"),
        "    " + localized("USER_CHOICE_MIGRATE_USER_SETTINGS"),
        "  Ben Lindqvist",
        "    " + localized("USER_CHOICE_MIGRATE_DOCUMENTS"),
        localized("USER_CHOICE_MIGRATE_OTHER_FILES_ON_X", "C:"),
        "  " + localized("USER_CHOICE_MIGRATE_USERS_SHARED"),
        localized("FILES_FROM_X", "Backup Drive"),
        "  Family Videos",
        "  Scans",
    };
    EXPECT_EQ(rows, expected);
    // No key or placeholder is shown.
    for (const auto& row : rows) {
        EXPECT_FALSE(QString::fromStdString(row).contains(QRegularExpression("[A-Z]+_[A-Z_]+")))
            << row;
        EXPECT_FALSE(row.contains("{}")) << row;
    }

    // Some of Anna's things are chosen: Continue may be pressed.
    EXPECT_TRUE(
        eventually([&] { return onMain([&] { return m_view->acceptActionAvailable.get(); }); }));
    screenshot("windows-selection-tree");

    // Shown, the view says that Ben must log in on the PC first.
    onMain([&] { m_view->viewDidAppear(); });
    ASSERT_TRUE(eventually([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(onMain([&] { return shownAlert()->text().toStdString(); }),
              localized("LOGIN_TO_TRANSFER_SHEET_TITLE"));

    // With nothing chosen at the top, Continue is off.
    onMain([&] { PVAlert::closeAllWithoutActions(); });
    for (const auto& row : onMain([&] { return tree->root.get()->childNodesCopy(); }))
        onMain([&] { row->userSelected.set(State::Off); });
    settle();
    EXPECT_TRUE(
        eventually([&] { return !onMain([&] { return m_view->acceptActionAvailable.get(); }); }));
}

TEST_F(WindowsCustomizeView, AUserBroughtOverBeforeStartsOffButMayBeChosen) {
    // Nora's account came from Anna's account on this PC in an earlier migration.
    ASSERT_TRUE(PVWindowsUtilities::markUser("nora", "S-1-5-21-1001"));
    LogCapture log;
    open(pc());
    const auto tree = onMain(
        [&] { return std::dynamic_pointer_cast<PVWindowsCustomizeTree_Client>(m_view->tree()); });
    ASSERT_NE(tree, nullptr);
    const auto anna = tree->users()->childNodesCopy().at(0);
    EXPECT_EQ(anna->name.get(), "Anna Lindqvist");
    EXPECT_EQ(anna->userSelected.get(), State::Off);
    EXPECT_TRUE(anna->userEditable.get());
    EXPECT_TRUE(log.contains("anna has already been transferred as nora (S-1-5-21-1001)"));
    onMain([&] { anna->userSelected.set(State::On); });
    settle();
    const auto request = onMain([&] { return tree->migrationRequest(); });
    ASSERT_EQ(request->usersToTransfer().size(), 1u);
    EXPECT_EQ(request->usersToTransfer()[0]->get().oldShortName, "anna");
}

} // namespace
} // namespace portavo::test
