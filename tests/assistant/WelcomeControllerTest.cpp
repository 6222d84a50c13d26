/*
 * Walks the chooser through its panes, with fakes in place of the real ones, and checks which pane
 * follows which button press, cancel, update, restart or lost daemon. Presses and queries run on
 * the main thread, and settle() lets queued moves finish before the outcome is read; the crash and
 * capture reports come from the test's own thread. The fakes keep the panes they hand out and a
 * journal of calls, while the host records button labels, restarts, captures and quits. Tests that
 * replace a shared service put the default back before they end.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVDiskUnlockPrompt.h"
#include "assistant/PVTemplateView.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Localization.h"
#include "platform/system/SystemVariant.h"
#include "platform/system/network/WirelessClient.h"

#include "assistant/PVCapturingVestigo.h"
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;

class WelcomeController : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .panes = m_panes.factory()});
        });
        // As the host does: the first page is read, and its view made.
        onMain([&] { m_controller->templateView(); });
    }
    // The chooser is released on the main thread, and the settle lets work that it had queued run
    // out before the next test.
    void TearDown() override {
        onMain([&] { m_controller.reset(); });
        settle();
    }

    Pane current() {
        return onMain([&] { return m_controller->currentPaneID(); });
    }
    // The right button stands for whatever the current pane offers: Continue on the first page,
    // Cancel during a migration, Done at the end.
    void pressContinue() {
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
    }
    void pressBack() {
        onMain([&] { m_controller->pressedLeftButton(); });
        settle();
    }
    /// Welcome, then the source selection, then the customization made ready.
    void walkToCustomize() {
        // A failed assertion in here ends just this helper, not the test that called it, so
        // callers that depend on the pane check it again where it matters.
        pressContinue();
        ASSERT_EQ(current(), Pane::SourceSelection);
        // Leaving the source selection takes two steps. This one starts preparing a customization,
        // and the chooser stays where it is until that reports itself ready.
        onMain([&] { m_controller->proceedToNextPane(); });
        ASSERT_EQ(current(), Pane::SourceSelection);
        onMain([&] { m_panes.customizes.back()->becomeReady(); });
        ASSERT_EQ(current(), Pane::Customize);
    }

    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
};

TEST_F(WelcomeController, FreshStartShowsTheWelcomePageWithTextsNotKeys) {
    EXPECT_EQ(current(), Pane::Welcome);
    onMain([&] {
        PVTemplateView* page = m_controller->templateView();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->title(), localized("WELCOME_TITLE"));
        // If the lookup handed back the key itself, the comparison above would still hold, so the
        // key is ruled out separately.
        EXPECT_NE(page->title(), "WELCOME_TITLE");
        EXPECT_EQ(page->symbolName(), "welcome");
        EXPECT_EQ(m_host->back, "Quit");
        EXPECT_EQ(m_host->next, "Continue");
        EXPECT_TRUE(m_host->alternateHidden);
        EXPECT_TRUE(m_controller->paneStory().contains(" | Template with title: "));
        // A button's state is written as a number.
        EXPECT_TRUE(m_controller->paneStory().contains(" | L.B. [Quit][1]"));
        EXPECT_TRUE(m_controller->paneStory().contains(" | R.B. [Continue][1]"))
            << m_controller->paneStory();
    });
}

TEST_F(WelcomeController, BackFromSourceSelectionDropsTheCustomizationBeingPrepared) {
    pressContinue();
    onMain([&] { m_controller->proceedToNextPane(); });
    ASSERT_EQ(m_panes.customizes.size(), 1u);
    // Keeps the customization alive after the chooser has dropped it, so that its late report can
    // be played below.
    const auto earlier = m_panes.customizes.front();

    pressBack();
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_TRUE(earlier->exited());
    EXPECT_EQ(onMain([&] { return m_controller->customizeDataController(); }), nullptr);
    // The earlier source's readiness comes late, and moves nothing.
    onMain([&] { earlier->becomeReady(); });
    settle();
    EXPECT_EQ(current(), Pane::Welcome);

    // The next pick gets a customization of its own.
    pressContinue();
    onMain([&] { m_controller->proceedToNextPane(); });
    // A second entry shows that the new pick did not reuse the customization that was left.
    ASSERT_EQ(m_panes.customizes.size(), 2u);
    onMain([&] { m_panes.customizes.back()->becomeReady(); });
    EXPECT_EQ(current(), Pane::Customize);
    EXPECT_EQ(onMain([&] { return m_controller->customizeDataController(); }),
              m_panes.customizes.back());
}

TEST_F(WelcomeController, CancelBeforeAnEarlierRunDoesNotSkipTheDaemonInTheNext) {
    walkToCustomize();
    // A cancel on the customize pane goes back to the source selection.
    onMain([&] { m_controller->cancelCurrentMigrationAndProceed(); });
    settle();
    EXPECT_EQ(current(), Pane::SourceSelection);
    // The flag stays set back on the source selection and must be cleared on the way into the next
    // run. Otherwise that run would count as cancelled from its start.
    EXPECT_TRUE(onMain([&] { return m_controller->wasCanceled(); }));

    onMain([&] { m_controller->proceedToNextPane(); });
    onMain([&] { m_panes.customizes.back()->becomeReady(); });
    pressContinue();
    ASSERT_EQ(current(), Pane::Progress);
    EXPECT_FALSE(onMain([&] { return m_controller->wasCanceled(); }));
    // Cancel on the running migration asks first, rather than leaving for the done pane.
    pressContinue();
    EXPECT_EQ(current(), Pane::Progress);
    EXPECT_TRUE(m_panes.journal->has("progress1 reconfirm"));
}

TEST_F(WelcomeController, LostDaemonLeavesThePaneAndNothingPendingSkipsTheSummary) {
    walkToCustomize();
    pressContinue();
    ASSERT_EQ(current(), Pane::Progress);
    bool alertActionRan = false;
    onMain([&] {
        // This alert is open when the daemon is lost. It must be closed without its action, since
        // the question belongs to a run that has ended.
        PVAlert::showSheet(nullptr, {.message = "Sure?", .buttons = {"Yes"}},
                           [&](int) { alertActionRan = true; });
    });
    // Fetched before the crash, so that its exit can still be checked once the chooser has left
    // it.
    const auto progress = m_panes.progresses.back();

    // Two panes report at once, and a move that the customization asked for before arrives
    // after them: one press, one summary.
    const auto earlierCustomize = m_panes.customizes.back();
    // The main queue waits until all three are asked, so that the move is asked on the progress
    // pane however the threads are scheduled.
    const auto asked = std::make_shared<Event>();
    // The block holds its own share of the event, so the event outlives whichever side ends first.
    // The limit keeps a test that goes wrong from blocking the main queue for good.
    Queue::main().async([asked] { asked->waitFor(20s); });
    m_controller->reportMigrationCrashed(Pane::Progress);
    m_controller->reportMigrationCrashed(Pane::Customize);
    // If this late move were obeyed on the summary, it would lead on to the done pane, as the last
    // press of this test does.
    m_controller->proceedToNextPane();
    asked->set();
    settle();
    EXPECT_EQ(current(), Pane::Summary);
    EXPECT_TRUE(progress->exited());
    EXPECT_TRUE(earlierCustomize->exited());
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
    EXPECT_FALSE(alertActionRan);
    // The customization that was left reports late as well, and must not bring its pane back.
    onMain([&] { earlierCustomize->becomeReady(); });
    settle();
    EXPECT_EQ(current(), Pane::Summary);
    // The summary's own Continue does.
    pressContinue();
    EXPECT_EQ(current(), Pane::Done);
}

/// Two wireless interfaces, which note the access points that they are told to end.
class TwoRadios final : public WirelessClient {
public:
    // Two names, so that the last interface can be told from the first.
    std::vector<std::string> interfaceNames() const override { return {"wlan0", "wlan1"}; }
    // Each call adds an entry, so stopping the same interface twice would show as a repeated name.
    void stopHostAPMode(const std::string& interface) override {
        stopped.with([&](auto& names) { names.push_back(interface); });
    }
    void activate() override {}
    void invalidate() override {}
    std::optional<WirelessNetworkProfile>
    knownNetworkProfileMatching(const WirelessNetworkProfile&) const override {
        return std::nullopt;
    }
    Result<void> addKnownNetworkProfile(const WirelessNetworkProfile&) override { return {}; }
    void useSystemKeychainDomain() override {}
    int setPasswordForNetwork(const Data&, const std::string&) override { return 0; }

    Guarded<std::vector<std::string>> stopped;
};

TEST_F(WelcomeController, LostDaemonEndsTheAccessPointThatItLeftOnTheLastInterfaceOnce) {
    const auto radios = std::make_shared<TwoRadios>();
    WirelessClient::replace(radios);
    m_controller->reportMigrationCrashed(Pane::Welcome);
    // The second report must change nothing: the expected list holds wlan1 once, and wlan0 is
    // never touched.
    m_controller->reportMigrationCrashed(Pane::Welcome);
    settle();
    // Put back after the settle, since the handling of the reports is what asks for the client.
    WirelessClient::replace(nullptr);
    EXPECT_EQ(current(), Pane::Summary);
    EXPECT_EQ(radios->stopped.get(), std::vector<std::string>{"wlan1"});
}

TEST_F(WelcomeController, LostDaemonStopsTheRestartPaneBehindTheSummary) {
    onMain([&] { m_controller->proceedToRestartPane(); });
    // A share of the pane is kept here because the chooser must let go of its own, as the last
    // check shows.
    const auto restart = m_panes.restart;
    m_controller->reportMigrationCrashed(Pane::Restart);
    settle();
    EXPECT_EQ(current(), Pane::Summary);
    EXPECT_TRUE(restart->exited());
    EXPECT_EQ(onMain([&] { return m_controller->restartController(); }), nullptr);
}

TEST_F(WelcomeController, ContinuePressedFromInsideTheAcceptSequenceMovesOnce) {
    walkToCustomize();
    // The fake now presses the button again while its accept sequence is still running. The inner
    // press makes the move; if the outer one moved as well, the run would be cancelled or a second
    // progress pane made.
    m_panes.customizes.back()->pressesItself = true;
    pressContinue();
    EXPECT_EQ(current(), Pane::Progress);
    EXPECT_EQ(m_panes.progresses.size(), 1u);
    // The outer press only noted that it could not go on.
    EXPECT_TRUE(m_panes.customizes.back()->paneStory().ends_with("R.B.A [Next]"));
}

/// A system of the maker's own, which offers to capture diagnostics.
class InternalVariant final : public SystemVariant {
public:
    bool hasInternalDiagnostics(std::string_view) const override { return true; }
};

TEST_F(WelcomeController, InternalCancelCapturesFirstThenCancels) {
    walkToCustomize();
    pressContinue();
    ASSERT_EQ(current(), Pane::Progress);
    // The variant must be in place before the cancel, as it decides whether the capture is
    // offered.
    SystemVariant::replace(std::make_shared<InternalVariant>());
    auto window = onMain([] { return std::make_unique<QWidget>(); });
    // Both of the question's buttons go on to stop the run: Escape and the close button press
    // neither, and the capture's sheet then stays until the capture ends.
    const auto escapeAndClose = [](QWidget& shown) {
        pressKey(shown, Qt::Key_Escape);
        shown.close();
    };
    onMain([&] {
        window->show();
        m_controller->cancelMigrationFromWindow(window.get());
        auto* alert = window->findChild<QMessageBox*>();
        ASSERT_NE(alert, nullptr);
        escapeAndClose(*alert);
    });
    settle();
    onMain([&] {
        // Looked up afresh instead of kept from above: had the key or the close request deleted
        // the alert, the old pointer would dangle, while this search gives null.
        auto* alert = window->findChild<QMessageBox*>();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        // The capture's sheet is not made until the question is answered.
        EXPECT_EQ(m_controller->captureVestigoController(), nullptr);
        ASSERT_EQ(alert->buttons().front()->text().toStdString(), "Capture vestigo");
        alert->buttons().front()->click();
    });
    settle();
    EXPECT_TRUE(eventually([&] { return m_host->captures.load() == 1; }));
    onMain([&] {
        const auto& sheet = m_controller->captureVestigoController();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isShown());
        // The sheet's window is reached through its title label, since window() gives the
        // top-level widget that holds it.
        escapeAndClose(*sheet->title()->window());
    });
    settle();
    EXPECT_TRUE(onMain([&] { return m_controller->captureVestigoController()->isShown(); }));
    // The cancel is still waiting for the capture to end, so the run does not count as cancelled
    // yet.
    EXPECT_FALSE(onMain([&] { return m_controller->wasCanceled(); }));

    // Given from the test's thread, so it is settled before the bar is read. The bar runs to 100
    // and takes the percentage as it is: 40 shows as 40.
    m_controller->updateCapturingVestigoProgressPercent(40);
    settle();
    onMain([&] {
        const auto& sheet = m_controller->captureVestigoController();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->progressBar()->maximum(), 100);
        EXPECT_EQ(sheet->progressBar()->value(), 40);
    });
    // The end of the capture does two things: it hides the sheet and carries out the cancel that
    // was held back.
    m_controller->completedCapturingVestigo();
    settle();
    EXPECT_TRUE(onMain([&] { return m_controller->wasCanceled(); }));
    EXPECT_FALSE(onMain([&] { return m_controller->captureVestigoController()->isShown(); }));
    // The cancel moved the progress pane on, to the done pane.
    EXPECT_EQ(current(), Pane::Done);
    SystemVariant::replace(nullptr);
    // Widgets must be destroyed on the main thread, and the unique_ptr would otherwise do it on
    // the test's.
    onMain([&] { window.reset(); });
}

TEST_F(WelcomeController, FinishedRunWithoutMessagesGoesStraightToDone) {
    walkToCustomize();
    pressContinue();
    // Marks the fake run as finished. The same button that asks for confirmation during a run now
    // moves on, and with no messages to show the summary is skipped.
    m_panes.journal->done = true;
    pressContinue();
    EXPECT_EQ(current(), Pane::Done);
    EXPECT_EQ(onMain([&] { return m_controller->progressController(); }), nullptr);
    onMain([&] {
        PVTemplateView* page = m_controller->templateView();
        EXPECT_EQ(page->title(), "All done");
        EXPECT_EQ(m_host->next, "Done");
        EXPECT_FALSE(m_host->backEnabled);
    });
    pressContinue();
    EXPECT_EQ(m_host->quits, 1);
}

TEST_F(WelcomeController, PageKeepsItsTemplateWhenThePaneHasNoController) {
    onMain([&] {
        // The mode is chosen before the page is read, because the header depends on it.
        m_controller->setFinalModeSelected(PVMigrateMode::FromWindows);
        m_controller->proceedToSourceSelectionPane();
        PVTemplateView* page = m_controller->templateView();
        EXPECT_EQ(page->bodyText(), localized("SELECT_SOURCE_WINDOWS_HEADER"));
        // No text clears the body; the earlier header must not stay behind.
        m_controller->updateBodyText(std::nullopt);
        EXPECT_EQ(page->bodyText(), "");
        // A progress pane without its controller keeps the page shown.
        m_controller->pressedLeftButton();
        m_controller->proceedToProgressPane();
    });
    settle();
    onMain([&] {
        const auto progress = m_controller->progressController();
        EXPECT_NE(progress, nullptr);
        EXPECT_EQ(m_controller->templateView()->title(), localized("PROGRESS_TITLE"));
        EXPECT_EQ(m_host->next, "Cancel");
        EXPECT_FALSE(m_host->backEnabled);
    });
}

TEST_F(WelcomeController, RestartStartsOnceWhicheverComesFirst) {
    // The restart can be set off by the finished preparation or by the time limit. Whichever comes
    // second must find it already started, so the count reaches 1 and stays there.
    onMain([&] { m_controller->prepAndRestart(); });
    EXPECT_TRUE(eventually([&] { return m_host->restarts.load() == 1; }));
    EXPECT_TRUE(onMain([&] { return m_controller->completedShovePreparation(); }));
    // The time limit that follows starts no second restart.
    settle();
    EXPECT_EQ(m_host->restarts.load(), 1);
}

/// Unlocks or fails as told.
class FakeUnlockPrompt final : public PVDiskUnlockPrompt {
public:
    explicit FakeUnlockPrompt(bool unlocks) : m_unlocks(unlocks) {}
    // The event is set before the answer is returned, so a waiter knows that the prompt was
    // reached but not that its result was logged. The test therefore waits a second time, for the
    // log line.
    bool unlock(const PVPrimaryIdentifier&, QRect) override {
        asked.set();
        return m_unlocks;
    }
    Event asked;

private:
    bool m_unlocks;
};

TEST_F(WelcomeController, InstalledUpdateLeadsToTheRestartLoggingTheUpdatePane) {
    pressContinue();
    ASSERT_EQ(current(), Pane::SourceSelection);
    onMain([&] { m_controller->updateSystem(); });
    ASSERT_EQ(current(), Pane::Update);
    // Held here because the chooser drops the pane on leaving it, and its story is compared
    // afterwards.
    const auto update = onMain([&] { return m_controller->updateController(); });
    // Capturing starts now, so lines logged on the way to the update pane cannot affect the checks
    // below.
    const LogCapture log;
    onMain([&] { m_controller->proceedToNextPane(); });
    settle();
    EXPECT_EQ(current(), Pane::Restart);
    EXPECT_TRUE(m_panes.journal->has("update exit"));
    EXPECT_EQ(onMain([&] { return m_controller->updateController(); }), nullptr);
    EXPECT_TRUE(log.contains(update->paneStory())) << log.text();
    EXPECT_FALSE(log.contains("Origination App")) << "the welcome pane's story is not the one left";
}

TEST_F(WelcomeController, DiskIsLoggedAsUnlockedOnlyWhenItWas) {
    for (const bool unlocks : {false, true}) {
        SCOPED_TRACE(unlocks);
        std::vector<std::string> lines;
        // Lines may be logged on another thread while the test searches them, so both sides take
        // this lock.
        std::mutex lock;
        // Declared after the list and the lock that it refers to, so it is destroyed before them.
        const auto observation = Log::observe([&](const LogLevel&, const std::string& line) {
            const std::scoped_lock locked(lock);
            lines.push_back(line);
        });
        const auto prompt = std::make_shared<FakeUnlockPrompt>(unlocks);
        PVDiskUnlockPrompt::replace(prompt);
        onMain([&] { m_controller->unlockSystemWithPrimaryID(PVPrimaryIdentifier("disk-7")); });
        ASSERT_TRUE(prompt->asked.waitFor(20s));
        const auto logged = [&](std::string_view text) {
            const std::scoped_lock locked(lock);
            return std::ranges::any_of(
                lines, [&](const std::string& line) { return line.contains(text); });
        };
        // Waits for either message, so that the wrong one fails the comparison below at once
        // instead of running into the time limit.
        ASSERT_TRUE(eventually([&] {
            return logged("Successfully unlocked disk: disk-7") ||
                   logged("Disk stays locked: disk-7");
        }));
        EXPECT_EQ(logged("Successfully unlocked disk: disk-7"), unlocks);
        PVDiskUnlockPrompt::replace(nullptr);
    }
}

} // namespace
} // namespace portavo::test
