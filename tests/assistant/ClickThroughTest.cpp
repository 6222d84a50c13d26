// A person's whole migration in the real window against a real daemon: from the welcome page
// through the restart to the done page, with clicks and typing only, and the files found on the
// new computer afterwards.
//
// The restart ends the window's process and the daemon, as it does in the application, so each
// half runs in a process of its own: this program again, with the phase's name and the folder
// of the two computers in the environment.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/host/PVAssistantHost.h"
#include "platform/base/Localization.h"
#include "platform/system/Environment.h"
#include "platform/system/Process.h"
#include "support/TemporaryFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <filesystem>

namespace portavo::test {
namespace {

constexpr char folderVariable[] = "PORTAVO_CLICK_THROUGH_FOLDER";
constexpr char passwordVariable[] = "PORTAVO_CLICK_THROUGH_PASSWORD";

/// One half of the migration, in the window of this process.
class ClickThroughPhase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto folder = environment::get(folderVariable);
        if (!folder)
            GTEST_SKIP() << "only as a phase of ClickThrough";
        m_root.emplace(must(SystemRoot::open(HostPath(*folder) / "new")));
        ensureApplication();
        m_host = onMain([] { return PVAssistantHost::create(); });
        onMain([&] {
            m_host->window()->resize(760, 560);
            m_host->window()->show();
        });
    }
    void TearDown() override {
        onMain([&] { m_host.reset(); });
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
    void click(QPushButton* (PVAssistantHost::*button)() const) {
        onMain([&] { (m_host.get()->*button)()->click(); });
        settle();
    }
    bool waitUntilEnabled(QPushButton* (PVAssistantHost::*button)() const) {
        return eventually([&] {
            settle();
            return onMain([&] { return (m_host.get()->*button)()->isEnabled(); });
        });
    }
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                m_host->window()->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }
    /// A visible widget of the window whose accessible name holds `name`.
    QWidget* widgetNamed(std::string_view name) {
        return onMain([&]() -> QWidget* {
            for (auto* widget : m_host->window()->findChildren<QWidget*>())
                if (widget->isVisible() && widget->accessibleName().contains(qtext(name)))
                    return widget;
            return nullptr;
        });
    }
    /// Types into the focused widget, a key at a time.
    static void type(QWidget* field, std::string_view text) {
        for (const QChar character : qtext(text)) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
            QApplication::sendEvent(field, &press);
        }
    }
    /// Presses the default button of a sheet or alert that is up, if one is; its text.
    std::optional<std::string> answerSheet() {
        return onMain([&]() -> std::optional<std::string> {
            for (QWidget* sheet : QApplication::topLevelWidgets()) {
                if (sheet == m_host->window() || !sheet->isVisible())
                    continue;
                for (auto* button : sheet->findChildren<QPushButton*>())
                    if (button->isDefault() && button->isEnabled() && button->isVisible()) {
                        const std::string title = button->text().toStdString();
                        button->click();
                        return title;
                    }
            }
            return std::nullopt;
        });
    }

    std::optional<SystemRoot> m_root;
    std::shared_ptr<PVAssistantHost> m_host;
};

TEST_F(ClickThroughPhase, BeforeTheRestart) {
    onMain([&] { m_host->startAssistant(); });
    ASSERT_TRUE(waitForPage("WELCOME_TITLE"));
    screenshot("click-welcome");
    click(&PVAssistantHost::nextButton);

    // The old computer's disk, chosen with a click.
    ASSERT_TRUE(waitForPage("SOURCE_SELECTION_TITLE"));
    ASSERT_TRUE(eventually([&] {
        settle();
        return widgetNamed("Old Disk") != nullptr;
    }));
    onMain([&] {
        QWidget* disk = widgetNamed("Old Disk");
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20),
                          disk->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(disk, &press);
    });
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    click(&PVAssistantHost::nextButton);

    // Everything it offers, and the administrator's password typed on the password tab.
    ASSERT_TRUE(waitForPage("CUSTOMIZATION_TITLE"));
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    screenshot("click-customize");
    click(&PVAssistantHost::nextButton);

    // Anna administers the old computer: her row's button opens the sheet for her password.
    const std::string setPassword =
        localized("PASSWORDCOLLECT_PASSWORD_BUTTON_ACCESSIBLE_NAME", "");
    QPushButton* annasButton = nullptr;
    ASSERT_TRUE(eventually([&] {
        settle();
        annasButton = onMain([&]() -> QPushButton* {
            for (auto* button : QApplication::allWidgets())
                if (auto* push = qobject_cast<QPushButton*>(button);
                    push && push->isVisible() &&
                    push->accessibleName().startsWith(qtext(setPassword)))
                    return push;
            return nullptr;
        });
        return annasButton != nullptr;
    }));
    screenshot("click-passwords");
    onMain([&] { annasButton->click(); });
    std::vector<QLineEdit*> fields;
    ASSERT_TRUE(eventually([&] {
        settle();
        fields = onMain([&] {
            std::vector<QLineEdit*> found;
            for (auto* widget : QApplication::allWidgets())
                if (auto* edit = qobject_cast<QLineEdit*>(widget);
                    edit && edit->isVisible() && edit->echoMode() == QLineEdit::Password)
                    found.push_back(edit);
            return found;
        });
        return fields.size() >= 2;
    }));
    const std::string password = environment::get(passwordVariable).value_or("");
    onMain([&] {
        for (QLineEdit* field : fields) {
            field->setFocus();
            type(field, password);
        }
        for (auto* widget : QApplication::allWidgets())
            if (auto* push = qobject_cast<QPushButton*>(widget);
                push && push->isVisible() &&
                push->text().toStdString() == localized("PASSWORDCOLLECT_SET_PASSWORD_BUTTON")) {
                push->click();
                break;
            }
    });
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    click(&PVAssistantHost::nextButton);

    // Whatever the accept sequence still asks is answered with its default button.
    std::vector<std::string> answered;
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            if (const auto title = answerSheet())
                answered.push_back(*title);
            return pageTitle() == localized("PROGRESS_TITLE");
        },
        120s));
    screenshot("click-progress");

    // The run stages everything, and the page moves on to the restart by itself.
    ASSERT_TRUE(eventually(
        [&] {
            Clock::advance(1s);
            settle();
            return pageTitle() == localized("MIGRATION_RESTART_TITLE");
        },
        180s));
    screenshot("click-restart");
    click(&PVAssistantHost::nextButton);
    ASSERT_TRUE(
        eventually([&] { return onMain([&] { return m_host->restartRequested(); }); }, 60s));
    EXPECT_EQ(PVAssistantHost::resumeMarker(), PVAssistantHost::Resume::AfterRestart);
}

TEST_F(ClickThroughPhase, AfterTheRestart) {
    // As the application does: the daemon takes up its request by itself first.
    ASSERT_EQ(PVAssistantHost::resumeMarker(), PVAssistantHost::Resume::AfterRestart);
    Queue::global().sync([] {
        ASSERT_TRUE(PVAssistantHost::waitForResumedRequest(120s));
        PVWelcomeController::prefetchPrimaryProgressClientValues();
    });
    onMain([&] { m_host->startAssistant(); });
    ASSERT_TRUE(eventually(
        [&] {
            Clock::advance(1s);
            settle();
            return pageTitle() == localized("DONE_TITLE");
        },
        180s))
        << pageTitle();
    onMain([&] {
        EXPECT_EQ(m_host->shownPage()->bodyText(), localized("DONE_TARGET_DESCRIPTION"));
        EXPECT_EQ(m_host->shownPage()->symbolName(), "success");
    });
    EXPECT_EQ(PVAssistantHost::resumeMarker(), PVAssistantHost::Resume::None);
    screenshot("click-done");
    click(&PVAssistantHost::nextButton);
}

/// Runs one phase in a process of its own; its output on failure.
void runPhase(std::string_view phase, const TemporaryFolder& folder, const std::string& password) {
    std::string output;
    const auto append = [&](std::string_view bytes) { output.append(bytes); };
    const auto ran =
        Process::run({.program = HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                      .arguments = {fmt::format("--gtest_filter=ClickThroughPhase.{}", phase)},
                      .environment = {{std::string(folderVariable), folder.path().bytes},
                                      {std::string(passwordVariable), password}},
                      .onOutput = append,
                      .onErrorOutput = append},
                     300s);
    ASSERT_TRUE(ran) << ran.error().description();
    ASSERT_TRUE(ran->succeeded()) << output;
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output;
}

TEST(ClickThrough, FromWelcomeThroughTheRestartToDone) {
    const TemporaryFolder folder;
    const auto old = must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    const SystemRoot root = must(SystemRoot::open(newRoot));
    must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                           kPVDaemonConnectionEntitlementName, true));
    PVDaemonLauncher launcher({.root = newRoot, .volumes = {folder.path() / "old"}});
    ASSERT_OK(launcher.ensureDaemon());

    const std::string password = old.account("anna").password;
    runPhase("BeforeTheRestart", folder, password);
    if (HasFatalFailure())
        return;
    // The window is gone; the launcher finishes the restart as the application's does.
    ASSERT_OK(launcher.restart());
    runPhase("AfterTheRestart", folder, password);
    if (HasFatalFailure())
        return;

    for (const char* home : {"Users/anna/", "Users/ben/"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    EXPECT_FALSE(std::filesystem::is_empty((newRoot / "Library/Portavo/History").bytes));
}

} // namespace
} // namespace portavo::test
