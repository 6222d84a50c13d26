// The customize view's own accept sequence, with the assistant's own steps, against a real
// daemon that sees the old sample computer as a disk: a clash with an account of this computer
// is resolved on the sheet, and only then is the request submitted.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/customize/conflicts/PVConflictResolutionViewController.h"
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectWindowController.h"
#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Log.h"
#include "platform/directory/Node.h"
#include "platform/system/processes/Environment.h"
#include "rig/sample/Builder.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "service/client/tree/TreeFixtures.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

namespace portavo::test {
namespace {

template <typename Widget>
Widget* shownWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<Widget*>(widget); found && found->isVisible())
            return found;
        for (auto* child : widget->findChildren<Widget*>()) {
            if (child->isVisible())
                return child;
        }
    }
    return nullptr;
}

class AcceptSequence : public AssistantTest {
protected:
    void SetUp() override {
        // This computer already has an "anna", who is not the old computer's.
        must(sample::Builder(Path("/")).addAccount({"anna", "Anna Lind", 502, false}));
        if (noraHoldsToken()) {
            must(must(directory::Node::openDefault())
                     ->grantSecureToken({"nora", m_computer.account("nora").password}));
        }
        ASSERT_OK(m_withSource.ensureDaemon());
        const auto scanner = PVSystemScanner_Client::sharedScannerClient();
        scanner->addScannerClient(m_watch);
        ASSERT_TRUE(eventually(
            [&] {
                for (const auto& system : scanner->allSystems()) {
                    if (system->systemType() == PVSystemType::LocalVolume &&
                        system->state() == PVSystemState::Mounted && system->path() &&
                        system->path()->string().contains("Old"))
                        m_source = system;
                }
                return m_source != nullptr;
            },
            60s));
        ASSERT_TRUE(PVSystem_Client::currentSystem());
        m_view = onMain([&] {
            auto view = PVMigrationCustomizeViewController::create([] {});
            m_window = std::make_unique<QWidget>();
            m_window->resize(760, 560);
            view->installCustomizeViewInSuperview(m_window.get());
            m_window->show();
            view->setDidApproveLicensingAgreement(true);
            view->setupForSystem(m_source, [this] { ++m_completions; });
            view->viewDidAppear();
            return view;
        });
        ASSERT_TRUE(eventually(
            [&] {
                settle();
                return onMain([&] {
                    const auto tree = m_view->tree();
                    const auto root = tree ? tree->root.get() : nullptr;
                    return m_view->customizationIsReady.get() && root &&
                           !root->selectedItemsStillSizing.get() &&
                           m_view->acceptActionAvailable.get();
                });
            },
            120s));
    }
    virtual bool noraHoldsToken() const { return false; }

    /// Types into the password sheet on show and sets the password.
    static void typePassword(const std::string& password) {
        onMain([&] {
            auto* sheet = shownWidget<PVSheetWindow>();
            ASSERT_NE(sheet, nullptr);
            for (auto* field : sheet->findChildren<QLineEdit*>())
                field->setText(qtext(password));
            for (auto* button : sheet->findChildren<QPushButton*>()) {
                if (button->text() == qtext(localized("PASSWORDCOLLECT_SET_PASSWORD_BUTTON")))
                    button->click();
            }
        });
        settle();
    }
    static void click(QWidget* within, std::string_view key) {
        onMain([&] {
            for (auto* button : within->findChildren<QPushButton*>()) {
                if (button->isVisible() && button->text() == qtext(localized(key)))
                    button->click();
            }
        });
        settle();
    }

    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_view.reset();
            m_window.reset();
        });
        settle();
    }

    /// Kept where PORTAVO_SCREENSHOTS says, for people to look at.
    void screenshot(QWidget* widget, std::string_view name) {
        settle();
        onMain([&] {
            const QImage image = widget->grab().toImage();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                image.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }
    bool pressContinue() {
        const bool movesOn = onMain([&] { return m_view->pressedSelectButton(); });
        settle();
        return movesOn;
    }
    std::size_t queuedRequests() const {
        const std::filesystem::path queue = (hostPath() / "Library/Portavo/Queue").bytes;
        std::error_code error;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(queue, error))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    sample::Computer m_old = must(sample::makeOldComputer(m_folder.path() / "old"));
    PVDaemonLauncher m_withSource{{.root = hostPath(), .volumes = {m_folder.path() / "old"}}};
    std::shared_ptr<VolumeWatch> m_watch = std::make_shared<VolumeWatch>();
    std::shared_ptr<PVSystem_Client> m_source;
    std::unique_ptr<QWidget> m_window;
    std::shared_ptr<PVMigrationCustomizeViewController> m_view;
    std::atomic<int> m_completions = 0;
    std::atomic<int> m_submissions = 0;
    Observation m_log = Log::observe([this](const LogLevel&, const std::string& line) {
        if (line.contains("Customize Space: Node \"__root\""))
            ++m_submissions;
    });
};

TEST_F(AcceptSequence, PasswordsThenAResolvedNameConflictThenTheSubmission) {
    // Anna administers the old computer: her password is asked for first.
    EXPECT_FALSE(pressContinue());
    ASSERT_EQ(onMain([&] { return m_view->viewModeTabIndex(); }),
              PVCustomizeViewModeTab::CollectingPasswords);
    const auto anna = onMain([&] { return m_view->adminUserPasswordList(); });
    ASSERT_EQ(anna.size(), 1u);
    EXPECT_EQ(anna[0]->name(), "anna");
    EXPECT_FALSE(onMain([&] { return m_view->acceptActionAvailable.get(); }));
    screenshot(m_window.get(), "customize-view-password-tab");

    auto* passwordSheet = onMain([] { return shownWidget<PVSheetWindow>(); });
    EXPECT_EQ(passwordSheet, nullptr);
    onMain([&] {
        // The row's button, as a person presses it.
        for (auto* button : m_view->view()->findChildren<QPushButton*>()) {
            if (button->isVisible() &&
                button->text() == qtext(localized("PASSWORDCOLLECT_PASSWORD_BUTTON")))
                button->click();
        }
    });
    settle();
    onMain([&] {
        auto* sheet = shownWidget<PVSheetWindow>();
        ASSERT_NE(sheet, nullptr);
        const auto fields = sheet->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        for (auto* field : fields)
            field->setText("anna on the new one");
        for (auto* button : sheet->findChildren<QPushButton*>()) {
            if (button->text() == qtext(localized("PASSWORDCOLLECT_SET_PASSWORD_BUTTON")))
                button->click();
        }
    });
    settle();
    EXPECT_EQ(anna[0]->clearPassword(), "anna on the new one");
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return m_view->acceptActionAvailable.get(); });
    }));

    // Ben stays a standard user: the reminder of his password, then the conflict sheet.
    EXPECT_FALSE(pressContinue());
    auto* reminder = onMain([] { return shownWidget<QMessageBox>(); });
    ASSERT_NE(reminder, nullptr);
    EXPECT_TRUE(onMain([&] {
                    return reminder->text().toStdString();
                }).contains(m_view->generatedStandardUserPassword()));
    onMain([&] { reminder->buttons().front()->click(); });
    settle();

    auto* conflict = onMain([] { return shownWidget<PVSheetWindow>(); });
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(onMain([&] { return conflict->titleLabel()->text().toStdString(); }),
              localized("CONFLICT_EXISTING_USER_SAME_NAME"));
    EXPECT_EQ(m_submissions.load(), 0);
    screenshot(conflict, "customize-view-conflict-sheet");
    // Nobody here holds a token, so keeping both is the only way: a new name for anna.
    onMain([&] {
        const auto fields = conflict->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        fields[0]->setText("Anna Berg");
        fields[1]->setText("annaberg");
        for (auto* button : conflict->findChildren<QPushButton*>()) {
            if (button->text() == qtext(localized("BUTTON_CONTINUE")))
                button->click();
        }
    });
    ASSERT_TRUE(eventually([&] {
        settle();
        return m_completions.load() == 1;
    }));
    EXPECT_FALSE(onMain([&] { return conflict->isVisible(); }));
    EXPECT_EQ(anna[0]->shortNameForImport(), "annaberg");
    EXPECT_EQ(m_submissions.load(), 1);
    EXPECT_TRUE(pressContinue());
    EXPECT_TRUE(eventually([&] { return queuedRequests() >= 1; }, 30s));
}

class AcceptSequenceWithToken : public AcceptSequence {
protected:
    bool noraHoldsToken() const override { return true; }
};

// Replacing is offered only where an administrator of this computer holds a secure token, and
// that administrator's password then lets the migrated accounts unlock the disk.
TEST_F(AcceptSequenceWithToken, AReplacedAccountAndTheTokenHoldersPasswordReachTheRequest) {
    EXPECT_FALSE(pressContinue());
    click(m_view->view(), "PASSWORDCOLLECT_PASSWORD_BUTTON");
    typePassword("anna on the new one");
    ASSERT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return m_view->acceptActionAvailable.get(); });
    }));
    EXPECT_FALSE(pressContinue());
    auto* reminder = onMain([] { return shownWidget<QMessageBox>(); });
    ASSERT_NE(reminder, nullptr);
    onMain([&] { reminder->buttons().front()->click(); });
    settle();

    auto* conflict = onMain([] { return shownWidget<PVSheetWindow>(); });
    ASSERT_NE(conflict, nullptr);
    const auto anna = onMain([&] { return m_view->adminUserPasswordList(); }).at(0);
    EXPECT_TRUE(anna->shouldOverwriteConflictedShortName());
    click(conflict, "BUTTON_CONTINUE");
    drainMainQueue();
    settle();
    EXPECT_FALSE(onMain([&] { return conflict->isVisible(); }));

    // The disk-encryption sheet, with nora to vouch for the new accounts.
    auto* encryption = onMain([] { return shownWidget<PVSheetWindow>(); });
    ASSERT_NE(encryption, nullptr);
    EXPECT_EQ(onMain([&] { return encryption->titleLabel()->text().toStdString(); }),
              localized("FDE_SHEET_TITLE"));
    EXPECT_EQ(m_submissions.load(), 0);
    click(encryption, "FDE_COLLECT_EXISTING_USER_PASSWORD_BUTTON");
    onMain([&] {
        PVPasswordPrompt* prompt = PVPasswordPrompt::shown();
        ASSERT_NE(prompt, nullptr);
        prompt->type(m_computer.account("nora").password);
        prompt->pressOK();
    });
    settle();
    click(encryption, "BUTTON_CONTINUE");
    ASSERT_TRUE(eventually([&] {
        settle();
        return m_completions.load() == 1;
    }));
    EXPECT_EQ(m_submissions.load(), 1);
    EXPECT_TRUE(pressContinue());
    const auto request = onMain([&] { return m_view->tree()->migrationRequest(); });
    EXPECT_EQ(request->secureTokenUser.get(), "nora");
    bool replacesAnna = false;
    for (const auto& entry : request->usersToTransfer()) {
        entry->with([&](const PVUserEntry& user) {
            if (user.oldShortName == "anna")
                replacesAnna = user.replacePrevious && user.preserveExisting;
        });
    }
    EXPECT_TRUE(replacesAnna);
    EXPECT_TRUE(eventually([&] { return queuedRequests() >= 1; }, 30s));
}

} // namespace
} // namespace portavo::test
