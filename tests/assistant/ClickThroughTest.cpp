// A person's whole migration in the real window against a real daemon: from the welcome page
// through the restart to the done page, with clicks and typing only, and the files found on the
// new computer afterwards. Once from the old computer's disk, and once from the old computer
// itself over the network, with its own window and daemon in a network namespace of their own.
//
// The restart ends the window's process and the daemon, as it does in the application, so each
// half runs in a process of its own: this program again, with the phase's name and the folder
// of the two computers in the environment. The two windows of a network migration tell each
// other what they show through files in that folder.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/host/PVAssistantHost.h"
#include "networking/NetworkNamespaces.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "support/TemporaryFolder.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <deque>
#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

constexpr char folderVariable[] = "PORTAVO_CLICK_THROUGH_FOLDER";
constexpr char passwordVariable[] = "PORTAVO_CLICK_THROUGH_PASSWORD";
/// The computer whose window a phase is: "new" unless it says otherwise.
constexpr char computerVariable[] = "PORTAVO_CLICK_THROUGH_COMPUTER";
/// What the phase's pictures are called: "click-…" unless it says otherwise.
constexpr char picturesVariable[] = "PORTAVO_CLICK_THROUGH_PICTURES";

/// A note that one process leaves for another in the test's folder, written whole at once.
void leaveNote(const HostPath& folder, std::string_view name, std::string_view text) {
    const HostPath note = folder / name;
    const std::string written = note.bytes + ".writing";
    std::ofstream(written) << text;
    std::filesystem::rename(written, note.bytes);
}
/// The note of that name, once there is one.
std::optional<std::string> readNote(const HostPath& folder, std::string_view name) {
    std::ifstream note((folder / name).bytes);
    if (!note)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(note), {});
}

/// One half of the migration, in the window of this process.
class ClickThroughPhase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto folder = environment::get(folderVariable);
        if (!folder)
            GTEST_SKIP() << "only as a phase of ClickThrough";
        m_folder = HostPath(*folder);
        m_rootFolder = m_folder / environment::get(computerVariable).value_or("new");
        m_pictures = environment::get(picturesVariable).value_or("click");
        m_root.emplace(must(SystemRoot::open(m_rootFolder)));
        ensureApplication();
        m_host = onMain([] { return PVAssistantHost::create(); });
        onMain([&] { showAtSmallestSize(*m_host->window()); });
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
        // A page that fades or slides a view in is drawn once it has come to rest.
        eventually(
            [&] {
                settle();
                return onMain([&] {
                    for (auto* animation : m_host->window()->findChildren<QAbstractAnimation*>())
                        // A busy bar's runs for ever.
                        if (animation->state() == QAbstractAnimation::Running &&
                            animation->totalDuration() != -1)
                            return false;
                    return true;
                });
            },
            5s);
        onMain([&] {
            EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{}) << name;
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                m_host->window()->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }
    /// A visible widget of the window whose accessible name holds `name`.
    QWidget* widgetNamed(std::string_view name) {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), name); });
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

    /// From the customize page, with everything that `source` offers and Anna's password,
    /// through the copy to the restart, which it asks for.
    void fromCustomizeToTheRestart(std::string_view source) {
        // Everything it offers, and the administrator's password typed on the password tab.
        ASSERT_TRUE(waitForPage("CUSTOMIZATION_TITLE"));
        ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
        screenshot(picture("customize"));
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
        screenshot(picture("passwords"));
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
                    push->text().toStdString() ==
                        localized("PASSWORDCOLLECT_SET_PASSWORD_BUTTON")) {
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
        // The page shows where the things come from while they come.
        bool named = false;
        eventually([&] {
            settle();
            named = labelShown(source);
            return named || pageTitle() != localized("PROGRESS_TITLE");
        });
        screenshot(picture("progress"));
        EXPECT_TRUE(named) << "the progress page did not name " << source;
        leaveNote(m_folder, "copying", "");

        // The run stages everything, and the page moves on to the restart by itself.
        ASSERT_TRUE(eventually(
            [&] {
                Clock::advance(1s);
                settle();
                return pageTitle() == localized("MIGRATION_RESTART_TITLE");
            },
            180s));
        screenshot(picture("restart"));
        click(&PVAssistantHost::nextButton);
        ASSERT_TRUE(
            eventually([&] { return onMain([&] { return m_host->restartRequested(); }); }, 60s));
        EXPECT_EQ(PVAssistantHost::resumeMarker(), PVAssistantHost::Resume::AfterRestart);
    }

    /// The pairing code that the window shows: a visible text of six digits, or none.
    std::optional<std::string> shownCode() {
        return onMain([&]() -> std::optional<std::string> {
            static const QRegularExpression sixDigits("^[0-9]{6}$");
            for (auto* label : m_host->window()->findChildren<QLabel*>())
                if (label->isVisible() && sixDigits.match(label->text()).hasMatch())
                    return label->text().toStdString();
            return std::nullopt;
        });
    }
    /// Whether the window shows a text that is exactly `text`, and has faded it in all the way.
    bool labelShown(std::string_view text) {
        return onMain([&] {
            const auto fading = [](const QWidget* widget) {
                for (; widget; widget = widget->parentWidget())
                    if (widget->graphicsEffect())
                        return true;
                return false;
            };
            for (auto* label : m_host->window()->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == qtext(text) && !fading(label))
                    return true;
            return false;
        });
    }
    std::string picture(std::string_view name) const {
        return fmt::format("{}-{}", m_pictures, name);
    }

    HostPath m_folder;
    HostPath m_rootFolder;
    std::string m_pictures;
    std::optional<SystemRoot> m_root;
    /// The daemon of a computer whose window starts it, as the application's launcher does.
    std::optional<PVDaemonLauncher> m_launcher;
    std::shared_ptr<PVAssistantHost> m_host;
};

TEST_F(ClickThroughPhase, BeforeTheRestart) {
    onMain([&] { m_host->startAssistant(); });
    ASSERT_TRUE(waitForPage("WELCOME_TITLE"));
    screenshot(picture("welcome"));
    click(&PVAssistantHost::nextButton);

    // The old computer's disk, chosen with a click.
    ASSERT_TRUE(waitForPage("SOURCE_SELECTION_TITLE"));
    ASSERT_TRUE(eventually([&] {
        settle();
        return widgetNamed("Old Disk") != nullptr;
    }));
    onMain([&] { pressOn(widgetNamed("Old Disk")); });
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    click(&PVAssistantHost::nextButton);

    fromCustomizeToTheRestart("Old Disk");
}

// The old computer, which sends its things to the new one: its window and its daemon, in this
// process's network namespace, which the test joins to its own.
TEST_F(ClickThroughPhase, SendingThisComputer) {
    ASSERT_TRUE(eventually([&] { return readNote(m_folder, "linked").has_value(); }, 60s));
    must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                           kPVDaemonConnectionEntitlementName, true));
    m_launcher.emplace(PVDaemonLauncher::Options{.root = m_rootFolder});
    ASSERT_OK(m_launcher->ensureDaemon());
    onMain([&] { m_host->startAssistant(); });
    ASSERT_TRUE(waitForPage("WELCOME_TITLE"));
    onMain([&] {
        m_host->controller()
            ->welcomeView()
            ->button(PVWelcomeController::Role::ToAnotherDral)
            ->click();
    });
    click(&PVAssistantHost::nextButton);

    // It waits for the other computer, and shows the code that the other one shows too.
    ASSERT_TRUE(waitForPage("SOURCE_AWAITING_SELECTION_TITLE"));
    std::optional<std::string> code;
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return (code = shownCode()).has_value();
        },
        180s));
    screenshot(picture("code"));
    leaveNote(m_folder, "code-of-the-old-computer", *code);
    std::optional<std::string> theirs;
    ASSERT_TRUE(eventually(
        [&] { return (theirs = readNote(m_folder, "code-of-the-new-computer")).has_value(); },
        120s));
    ASSERT_EQ(*theirs, *code);
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    click(&PVAssistantHost::nextButton);

    // The copy, as this computer sees it, and its end.
    ASSERT_TRUE(waitForPage("PROGRESS_TITLE"));
    ASSERT_TRUE(eventually([&] { return readNote(m_folder, "copying").has_value(); }, 180s));
    // Drawn once the other computer's reports have moved the page past its first line, unless
    // the copy is over first.
    eventually([&] {
        settle();
        return !labelShown(localized("FILES_PREPARE_FINDING_SYS_DOCS")) ||
               pageTitle() != localized("PROGRESS_TITLE");
    });
    screenshot(picture("progress"));
    ASSERT_TRUE(eventually(
        [&] {
            Clock::advance(1s);
            settle();
            return pageTitle() == localized("DONE_TITLE");
        },
        300s))
        << pageTitle();
    onMain([&] {
        EXPECT_EQ(m_host->shownPage()->bodyText(), localized("DONE_SOURCE_DESCRIPTION"));
        EXPECT_EQ(m_host->shownPage()->symbolName(), "success");
    });
    screenshot(picture("done"));
    click(&PVAssistantHost::nextButton);
}

// The new computer, up to its restart: it finds the old one on the network and pairs with it.
TEST_F(ClickThroughPhase, FromTheNetworkBeforeTheRestart) {
    onMain([&] { m_host->startAssistant(); });
    ASSERT_TRUE(waitForPage("WELCOME_TITLE"));
    click(&PVAssistantHost::nextButton);

    ASSERT_TRUE(waitForPage("SOURCE_SELECTION_TITLE"));
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return widgetNamed("Old Computer") != nullptr;
        },
        120s));
    screenshot(picture("sources"));
    onMain([&] { pressOn(widgetNamed("Old Computer")); });
    ASSERT_TRUE(waitUntilEnabled(&PVAssistantHost::nextButton));
    screenshot(picture("chosen"));
    click(&PVAssistantHost::nextButton);

    // Both show one code; the old computer's person accepts it, and this one moves on by itself.
    std::optional<std::string> code;
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return (code = shownCode()).has_value();
        },
        120s));
    screenshot(picture("code"));
    leaveNote(m_folder, "code-of-the-new-computer", *code);
    fromCustomizeToTheRestart("Old Computer");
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
    screenshot(picture("done"));
    click(&PVAssistantHost::nextButton);
}

using Environment = environment::Variables;

/// The end of a computer's log, for a failure to show.
std::string endOfLog(const HostPath& computer, std::size_t lines = 60) {
    std::ifstream log((computer / "private/var/log/portavo.log").bytes);
    std::deque<std::string> kept;
    for (std::string line; std::getline(log, line);) {
        kept.push_back(std::move(line));
        if (kept.size() > lines)
            kept.pop_front();
    }
    std::string text;
    for (const auto& line : kept)
        text += line + "\n";
    return text;
}

/// Starts one phase in a process of its own, which has a network namespace of its own as every
/// test process here; what it says goes to `output`.
Process startPhase(std::string_view phase, const TemporaryFolder& folder, Environment environment,
                   const std::shared_ptr<Guarded<std::string>>& output) {
    environment[folderVariable] = folder.path().bytes;
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text += bytes; });
    };
    return must(Process::start(
        {.program = HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
         .arguments = {fmt::format("--gtest_filter=ClickThroughPhase.{}", phase)},
         .environment = std::move(environment),
         .onOutput = append,
         .onErrorOutput = append}));
}

/// Runs one phase in a process of its own; its output on failure.
void runPhase(std::string_view phase, const TemporaryFolder& folder, Environment environment) {
    const auto output = std::make_shared<Guarded<std::string>>();
    const Process process = startPhase(phase, folder, std::move(environment), output);
    const auto ended = process.waitFor(300s);
    ASSERT_TRUE(ended) << "still running:\n" << output->get();
    ASSERT_TRUE(ended->succeeded()) << output->get();
    EXPECT_FALSE(output->get().contains("[  SKIPPED ]")) << output->get();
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
    runPhase("BeforeTheRestart", folder, {{passwordVariable, password}});
    if (HasFatalFailure())
        return;
    // The window is gone; the launcher finishes the restart as the application's does.
    ASSERT_OK(launcher.restart());
    runPhase("AfterTheRestart", folder, {{passwordVariable, password}});
    if (HasFatalFailure())
        return;

    for (const char* home : {"Users/anna/", "Users/ben/"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    EXPECT_FALSE(std::filesystem::is_empty((newRoot / "Library/Portavo/History").bytes));
}

TEST(ClickThrough, FromAnotherComputerThroughBothWindows) {
    const TemporaryFolder folder;
    const auto old = must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    const SystemRoot root = must(SystemRoot::open(newRoot));
    must(entitlements::set(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                           kPVDaemonConnectionEntitlementName, true));
    PVDaemonLauncher launcher({.root = newRoot});
    ASSERT_OK(launcher.ensureDaemon());

    // The old computer's window, in its network namespace, starts its daemon there once that
    // namespace is joined to this one's.
    const auto sending = std::make_shared<Guarded<std::string>>();
    Process oldComputer =
        startPhase("SendingThisComputer", folder,
                   {{computerVariable, "old"}, {picturesVariable, "network-old"}}, sending);
    const VethLink link(oldComputer.id(), "pvk0", "10.76.0.");
    if (HasFatalFailure())
        return;
    leaveNote(folder.path(), "linked", "");
    const auto endOldComputer = [&] {
        if (oldComputer.isRunning()) {
            oldComputer.signal(SIGTERM);
            std::ignore = oldComputer.waitFor(60s);
        }
    };

    const std::string password = old.account("anna").password;
    runPhase("FromTheNetworkBeforeTheRestart", folder,
             {{passwordVariable, password}, {picturesVariable, "network-new"}});
    if (HasFatalFailure()) {
        endOldComputer();
        ADD_FAILURE() << "-- the old computer:\n"
                      << sending->get() << "\n-- its log:\n"
                      << endOfLog(folder.path() / "old") << "\n-- the new computer's log:\n"
                      << endOfLog(newRoot);
        return;
    }
    ASSERT_OK(launcher.restart());
    runPhase("AfterTheRestart", folder,
             {{passwordVariable, password}, {picturesVariable, "network-new"}});
    const auto ended = oldComputer.waitFor(120s);
    endOldComputer();
    ASSERT_TRUE(ended && ended->succeeded()) << "-- the old computer:\n" << sending->get();
    EXPECT_FALSE(sending->get().contains("[  SKIPPED ]")) << sending->get();
    if (HasFatalFailure())
        return;

    // The same target as from a disk.
    for (const char* home : {"Users/anna", "Users/ben", "Users/nora"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    EXPECT_FALSE(std::filesystem::is_empty((newRoot / "Library/Portavo/History").bytes));
    const std::filesystem::path from = (folder.path() / "old/Users/anna").bytes;
    const std::filesystem::path to = (newRoot / "Users/anna").bytes;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const auto relative = std::filesystem::relative(entry.path(), from);
        ASSERT_TRUE(std::filesystem::exists(to / relative)) << relative;
        EXPECT_EQ(std::filesystem::file_size(to / relative), entry.file_size()) << relative;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace portavo::test
