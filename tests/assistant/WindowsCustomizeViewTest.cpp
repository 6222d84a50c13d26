// The customize view of a Windows PC, in a shown window against a real daemon: the PC's users
// and components come from a small profile, and the view's customize client is the tree's sizing
// bridge. The screenshots script draws the PC's selection tree.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/customize/PVCustomizeDataController.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/host/PVAssistantHost.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Preferences.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/PC.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/tree/PVWindowsCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "support/PCAgent.h"
#include "utils/PVSizeFormatter.h"
#include "windows/steps/PVWindowsUtilities.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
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
    /// The size that the outline shows beside the row.
    std::string shownSize(const std::shared_ptr<PVCustomizeTreeNode_Client>& row) {
        return onMain([&] {
            const auto* model = m_view->outlineModel();
            const QModelIndex name = model->indexOf(row);
            return model->index(name.row(), PVCustomizeTreeModel::SizeColumn, name.parent())
                .data(Qt::DisplayRole)
                .toString()
                .toStdString();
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

    // Ben's data cannot be brought, so no size is shown for him; the other disk, not chosen,
    // shows what its parts would bring.
    const auto ben = tree->users()->childNodesCopy().at(1);
    EXPECT_EQ(shownSize(ben), "");
    const auto disk = tree->otherDiskNodes().at(0);
    EXPECT_EQ(shownSize(disk), PVSizeFormatter::byteCountText(520'000'000));
    onMain([&] { disk->childNodesCopy().at(1)->userSelected.set(State::On); });
    settle();
    EXPECT_EQ(shownSize(disk), PVSizeFormatter::byteCountText(40'000'000));
    onMain([&] { disk->childNodesCopy().at(1)->userSelected.set(State::Off); });
    settle();
    EXPECT_EQ(shownSize(disk), PVSizeFormatter::byteCountText(520'000'000));

    // Some of Anna's things are chosen: Continue may be pressed.
    EXPECT_TRUE(
        eventually([&] { return onMain([&] { return m_view->acceptActionAvailable.get(); }); }));
    screenshot("windows-selection-tree");

    // Shown, the view says that Ben must log in on the PC first.
    onMain([&] { m_view->viewDidAppear(); });
    ASSERT_TRUE(eventually([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(onMain([&] { return shownAlert()->text().toStdString(); }),
              localized("LOGIN_TO_TRANSFER_SHEET_TITLE"));
    // Its OK only closes it, and so does Escape.
    onMain([&] { pressKey(*shownAlert(), Qt::Key_Escape); });
    settle();
    EXPECT_EQ(shownAlert(), nullptr);

    // With nothing chosen at the top, Continue is off.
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

constexpr std::string_view agentSecret = "shared-with-the-agent";

/// The test agent serving a sample PC from a network namespace of its own, joined to the test's
/// by a veth pair.
class ServingPC : public PCAgent {
public:
    /// Named apart from the PCs that other tests serve in the same namespace.
    static constexpr std::string_view name = "Nora's PC";

    explicit ServingPC(const HostPath& pc)
        : PCAgent(pc, {.secret = agentSecret,
                       .link = "pvt0",
                       .subnet = "10.88.0.",
                       .name = std::string(name)}) {}
};

/// The whole window, from the welcome page to the PC's selection tree, with the test agent's PC.
class WindowsCustomizeInTheWindow : public AssistantTest {
protected:
    void SetUp() override {
        must(Preferences::standard().setValue(PVWindowsAgentSessionSecretKey,
                                              Value(std::string(agentSecret))));
        startDaemon();
        m_host = onMain([] { return PVAssistantHost::create(); });
        onMain([&] {
            showAtSmallestSize(*m_host->window());
            m_host->startAssistant();
        });
        settle();
    }
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_host.reset();
        });
        settle();
    }
    std::string pageTitle() {
        return onMain([&] { return m_host->shownPage() ? m_host->shownPage()->title() : ""; });
    }
    bool waitForPage(std::string_view key, Seconds limit = 120s) {
        return eventually(
            [&] {
                settle();
                return pageTitle() == localized(key);
            },
            limit);
    }
    bool waitUntilNextIsEnabled() {
        return eventually([&] {
            settle();
            return onMain([&] { return m_host->nextButton()->isEnabled(); });
        });
    }
    void next() {
        onMain([&] { m_host->nextButton()->click(); });
        settle();
    }
    QWidget* widgetNamed(std::string_view name) {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), name); });
    }
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{}) << name;
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                m_host->window()->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }

    std::shared_ptr<PVAssistantHost> m_host;
};

TEST_F(WindowsCustomizeInTheWindow, ThePCsTreeHoldsWhatItsAgentOffers) {
    const auto pc = must(sample::makePC(m_folder.path() / "pc"));
    // An administrator's managed profile asks for the PC's custom path.
    putFile(platformStatePath("managed/com.quinvo.portavo.plist"),
            must(plist::serialize(Dictionary{
                {"CustomBehavior",
                 Array{Dictionary{{"Context", "Windows"}, {"Paths", Array{pc.customPath}}}}}})),
            0644, {0, 0});
    ServingPC agent(m_folder.path() / "pc");

    ASSERT_TRUE(waitForPage("WELCOME_TITLE"));
    onMain([&] {
        m_host->controller()
            ->welcomeView()
            ->button(PVWelcomeController::Role::FromWindows)
            ->click();
    });
    next();

    // The PC, chosen with a click.
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return widgetNamed(ServingPC::name) != nullptr;
        },
        60s))
        << agent.output();
    screenshot("windows-chooser");
    onMain([&] { pressOn(widgetNamed(ServingPC::name)); });
    ASSERT_TRUE(waitUntilNextIsEnabled());
    next();

    // Paired by the agents' secret, the PC's tree shows its users, its drive and its other disk.
    ASSERT_TRUE(waitForPage("CUSTOMIZATION_TITLE", 120s)) << agent.output();
    const auto tree = onMain([&] {
        const auto pane = std::dynamic_pointer_cast<PVCustomizeDataController>(
            m_host->controller()->customizeDataController());
        return pane ? std::dynamic_pointer_cast<PVWindowsCustomizeTree_Client>(
                          pane->customizeViewController()->tree())
                    : nullptr;
    });
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> users;
    for (const auto& row : tree->users()->childNodesCopy())
        users.push_back(row->name.get());
    ASSERT_EQ(users.size(), pc.users.size());
    for (std::size_t index = 0; index < users.size(); ++index)
        EXPECT_EQ(users[index], pc.users[index].longName);
    for (const auto& row : tree->users()->childNodesCopy())
        EXPECT_FALSE(row->isLeaf()) << row->name.get();
    // Each user's custom files, and those outside the users, as the profile asks.
    ASSERT_NE(tree->customPaths(), nullptr);
    EXPECT_EQ(tree->userCustomPaths().size(), pc.users.size());
    ASSERT_EQ(tree->otherDiskNodes().size(), 1u);
    EXPECT_EQ(tree->otherDiskNodes()[0]->name.get(), localized("FILES_FROM_X", pc.otherDisk));
    ASSERT_TRUE(waitUntilNextIsEnabled());
    // The sizes that the PC left to be asked arrive through the customize client, until every
    // user's is complete.
    EXPECT_TRUE(eventually(
        [&] {
            settle();
            for (const auto& row : tree->users()->childNodesCopy())
                if (!row->sizeIsAvailable.get())
                    return false;
            return true;
        },
        60s));
    EXPECT_GT(tree->users()->childNodesCopy().at(0)->size.get().value_or(0), 0u);
    // A user's custom files cannot be chosen apart from the user, but show what they hold.
    const auto custom = tree->userCustomPaths().at(0);
    EXPECT_TRUE(eventually([&] { return custom->sizeIsAvailable.get(); }));
    const std::string shown = onMain([&] {
        const auto pane = std::dynamic_pointer_cast<PVCustomizeDataController>(
            m_host->controller()->customizeDataController());
        const auto* model = pane->customizeViewController()->outlineModel();
        const QModelIndex name = model->indexOf(custom);
        return model->index(name.row(), PVCustomizeTreeModel::SizeColumn, name.parent())
            .data(Qt::DisplayRole)
            .toString()
            .toStdString();
    });
    EXPECT_EQ(shown, PVSizeFormatter::byteCountText(
                         static_cast<std::int64_t>(custom->size.get().value_or(0))));
    screenshot("windows-customize");
}

} // namespace
} // namespace portavo::test
