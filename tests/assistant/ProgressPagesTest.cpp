// The pages after the customization, in the real window, as a person sees them. The
// screenshots script draws them.

#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/host/PVAssistantHost.h"
#include "assistant/progress/PVProgressController.h"
#include "assistant/progress/PVRestartController.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/Environment.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVMigrationClientError.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeView>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;

// Drives the assistant through its own buttons, with onMain() around whatever touches widgets and
// settle() before the outcome is looked at. Source selection and customization stay fake, so a
// test can pass them at will; the panes replaced in SetUp() are the real ones.
class ProgressPages : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        PVPaneFactory factory = m_panes.factory();
        const PVPaneFactory real = PVPaneFactory::standard();
        factory.progress = real.progress;
        factory.summary = real.summary;
        factory.done = real.done;
        factory.restart = real.restart;
        factory.serveAsSource = real.serveAsSource;
        factory.update = real.update;
        m_host = onMain([] { return PVAssistantHost::create(); });
        onMain([&] {
            // Sized before the assistant starts, so the pages are laid out with the least room
            // they can get and screenshot() checks the tightest case for cut-off text.
            showAtSmallestSize(*m_host->window());
            m_host->startAssistant(std::move(factory));
        });
        settle();
    }
    void TearDown() override {
        onMain([&] {
            // Sheets go first and without their actions: a button's action run now could still
            // move the controller that the next line lets go of.
            PVAlert::closeAllWithoutActions();
            m_host.reset();
        });
        settle();
    }

    // Without PORTAVO_SCREENSHOTS nothing is written and the checks still run. QImage does not
    // create the folder, so it must exist already.
    void save(const QImage& image, std::string_view name) {
        if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
            image.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
    }
    /// The window, and the sheet over it if one is up. Nothing of the page may be cut off.
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{}) << name;
            save(m_host->window()->grab().toImage(), name);
            // A sheet is a top-level window of its own and is not part of the grab above. It gets
            // its own file: "progress-cancel" also yields "progress-cancel-sheet.png".
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    save(box->grab().toImage(), fmt::format("{}-sheet", name));
        });
    }
    Pane current() {
        return onMain([&] { return m_host->controller()->currentPaneID(); });
    }
    // Empty while no page is shown, so a comparison with a title fails instead of following a null
    // page.
    std::string pageTitle() {
        return onMain([&] { return m_host->shownPage() ? m_host->shownPage()->title() : ""; });
    }
    // Takes the host's getter, not the button, so the button is looked up on the main thread at
    // the moment of the click. The get() is needed because shared_ptr has no ->* operator. Qt
    // ignores click() on a disabled button, so the test notices only by what fails to happen.
    void click(QPushButton* (PVAssistantHost::*button)() const) {
        onMain([&] { (m_host.get()->*button)()->click(); });
        settle();
    }
    // Looks for text that was never translated or filled in. A key such as "PROGRESS_TITLE"
    // matches anywhere in a label: two or more capitals or digits, an underscore, then more
    // capitals. "{}" is a placeholder that got no value. Labels alone are searched, not buttons or
    // lists.
    void expectNoKeyShown() {
        onMain([&] {
            for (const QLabel* label : m_host->window()->findChildren<QLabel*>()) {
                EXPECT_FALSE(label->text().contains(QRegularExpression("[A-Z][A-Z0-9]+_[A-Z_]+")))
                    << label->text().toStdString();
                EXPECT_FALSE(label->text().contains("{}")) << label->text().toStdString();
            }
        });
    }
    // The fake chooser only notes a press of Continue, so the controller is moved past it
    // directly. That must come before customizes.back(), which needs a customize pane to have been
    // made. A failed ASSERT here returns from this helper, not from the test that called it.
    void walkToProgress() {
        click(&PVAssistantHost::nextButton);
        onMain([&] { m_host->controller()->proceedToNextPane(); });
        onMain([&] { m_panes.customizes.back()->becomeReady(); });
        settle();
        click(&PVAssistantHost::nextButton);
        ASSERT_EQ(current(), Pane::Progress);
    }
    // Null if the current progress pane is of another class, or if there is none.
    std::shared_ptr<PVProgressController> progress() {
        return onMain([&] {
            return std::dynamic_pointer_cast<PVProgressController>(
                m_host->controller()->progressController());
        });
    }

    /// Clicks the role's button on the welcome page, then Continue.
    void chooseRole(PVWelcomeController::Role role) {
        onMain([&] { m_host->controller()->welcomeView()->button(role)->click(); });
        click(&PVAssistantHost::nextButton);
    }

    // Declared before the host, and so destroyed after it, because the factory given to the host
    // points back into this object.
    FakePanes m_panes;
    std::shared_ptr<PVAssistantHost> m_host;
};

TEST_F(ProgressPages, ProgressSummaryAndDoneAsTheyAreShown) {
    walkToProgress();
    EXPECT_EQ(pageTitle(), localized("PROGRESS_TITLE"));
    screenshot("progress-starting");
    const auto pane = progress();
    PVEngineProgressStatus sample;
    sample.phaseDescription = "Copying the files of Anna Lindqvist-Øberg…";
    // The figures are independent of each other: 12500 of 40000 items would be about 31 percent,
    // while the overall progress is given as 42. The time left, 1500 seconds, is 25 minutes.
    sample.overallProgress = 42;
    sample.overallCompletedItems = 12500;
    sample.overallTotalItems = 40000;
    sample.overallTimeRemaining = Seconds(1500);
    sample.smoothedSizeRate = 48e6;
    // Sent from the global queue instead of the main thread, so the view has to bring the update
    // over to its widgets itself. sync() returns once the call is made; settle() then lets the
    // page catch up.
    Queue::global().sync([&] { pane->progressViewController()->engineProgressUpdate(sample); });
    settle();
    expectNoKeyShown();
    screenshot("progress");
    onMain([&] {
        // On this page the Continue button is the one that cancels, and there is no way back that
        // can be pressed.
        EXPECT_EQ(m_host->nextButton()->text().toStdString(), localized("BUTTON_CANCEL"));
        EXPECT_FALSE(m_host->previousButton()->isVisible() &&
                     m_host->previousButton()->isEnabled());
    });

    // Continue asks first.
    click(&PVAssistantHost::nextButton);
    screenshot("progress-cancel");
    // Dismissed without an answer, so the run is still going for the steps below.
    onMain([] { PVAlert::closeAllWithoutActions(); });
    // So does closing the window, and Escape keeps it open.
    onMain([&] { m_host->window()->close(); });
    settle();
    onMain([&] {
        // Counted first, since the loop below would pass without checking anything if no sheet
        // were up.
        ASSERT_EQ(PVAlert::openCount(), 1);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                EXPECT_EQ(box->text().toStdString(), localized("QUIT_WHILE_MIGRATING_TITLE"));
                pressKey(*box, Qt::Key_Escape);
            }
    });
    settle();
    onMain([&] {
        EXPECT_EQ(PVAlert::openCount(), 0);
        EXPECT_TRUE(m_host->window()->isVisible());
    });
    onMain([&] { pane->progressViewController()->reconnecting(true); });
    screenshot("progress-reconnect");
    onMain([&] { pane->progressViewController()->reconnecting(false); });
    // A network's name, like any name from the other computer, is shown as it was typed.
    const auto view = onMain([&] { return pane->progressViewController(); });
    Queue::global().sync([&] {
        view->attemptingWirelessNetworkSwitch(true, true);
        // A QLabel left to its default takes text with such tags for rich text and would show a
        // bold or red name without them.
        view->wirelessAccessPointCreated("<b>Ben</b> <font color=red>Lindqvist</font>",
                                         "river-cloud");
    });
    screenshot("progress-join-network");
    Queue::global().sync([&] { view->attemptingWirelessNetworkSwitch(false, false); });
    settle();

    // The run ends as Done although it carries a fatal error and a warning. The error has a cause
    // with two recovery options of its own, so the summary has nested detail to lay out.
    onMain([&] {
        pane->migrationRequestCompletedState(
            PVRequestState::Standard, PVRequestState::Done,
            {Error("PVMigrateEngineError", PVMigrationClientError::FatalError,
                   "The mail of Anna Lindqvist-Øberg could not be copied.")
                 .causedBy(Error("PVCopyError", 3, "No room")
                               .with("LocalizedRecoveryOptions",
                                     Value(Array{Value("Make room on this computer."),
                                                 Value("Copy the mail by hand later.")}))),
             Error("PVMigrateEngineError", PVMigrationClientError::GeneralWarning,
                   "A printer could not be set up.")});
    });
    // The page does not change within the call above, so the title is asked for again until it
    // does, with settle() letting pending work run each time.
    ASSERT_TRUE(eventually([&] {
        settle();
        return pageTitle() == localized("SUMMARY_TITLE_WITH_WARNINGS");
    }));
    expectNoKeyShown();
    screenshot("summary");
    click(&PVAssistantHost::nextButton);
    EXPECT_EQ(pageTitle(), localized("DONE_TITLE"));
    onMain([&] {
        // Still the success page: the run ended as Done, and the error it reported has been told
        // on the summary.
        EXPECT_EQ(m_host->shownPage()->bodyText(), localized("DONE_TARGET_DESCRIPTION"));
        EXPECT_EQ(m_host->shownPage()->symbolName(), "success");
    });
    expectNoKeyShown();
    screenshot("done");
}

// Running out of space first puts up a sheet over the progress page. Stopping from there leads to
// the done page for a cancelled run, without a summary.
TEST_F(ProgressPages, OutOfSpaceAndCancelledRunAsTheyAreShown) {
    walkToProgress();
    const auto pane = progress();
    onMain([&] {
        pane->migrationRequestCompletedState(
            PVRequestState::Standard, PVRequestState::Canceled,
            {Error("PVMigrateEngineError", PVMigrationClientError::OutOfSpace, "No room")});
    });
    settle();
    screenshot("progress-out-of-space");
    // The button is found by its translated text. If none matches, nothing is clicked and the wait
    // below fails.
    onMain([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                for (QAbstractButton* button : box->buttons())
                    if (button->text().toStdString() == localized("BUTTON_STOP_MIGRATION"))
                        button->click();
    });
    settle();
    ASSERT_TRUE(eventually([&] {
        settle();
        return pageTitle() == localized("DONE_BUT_WAS_CANCELED_TITLE");
    }));
    expectNoKeyShown();
    screenshot("done-cancelled");
}

TEST_F(ProgressPages, SummaryOfAGoodRunAndOfALostDaemonAsTheyAreShown) {
    // A run that moved everything comes to the summary only for its applications.
    onMain([&] {
        // Set before the summary is made, with no run and no errors behind it, so the page keeps
        // its plain title.
        m_host->controller()->setIncompatibleAppInfo(
            {Value(Dictionary{{"Application Name", Value("Lumen Photo Editor 2")},
                              {"Blurb", Value("needs a newer version for this computer")}})});
        m_host->controller()->proceedToSummaryPane();
    });
    settle();
    EXPECT_EQ(pageTitle(), localized("SUMMARY_TITLE"));
    expectNoKeyShown();
    screenshot("summary-moved");

    onMain([&] { m_host->controller()->proceedToProgressPane(); });
    settle();
    ASSERT_EQ(current(), Pane::Progress);
    // Called straight from the test, not through onMain(), so the change of page may come later
    // and is waited for.
    m_host->controller()->reportMigrationCrashed(Pane::Progress);
    ASSERT_TRUE(eventually([&] {
        settle();
        return pageTitle() == localized("SUMMARY_TITLE_NOT_FINISHED");
    }));
    expectNoKeyShown();
    screenshot("summary-not-finished");
    // The whole of the note can be read: its row is as tall as its text, wrapped.
    onMain([&] {
        const auto* outline = m_host->window()->findChild<QTreeView*>();
        ASSERT_NE(outline, nullptr);
        // The first child of the first top-level row.
        const QModelIndex note = outline->model()->index(0, 0, outline->model()->index(0, 0));
        const QRect row = outline->visualRect(note);
        // Measures the text wrapped to the width of the row less a small margin. The height of
        // 10000 leaves it room to grow, so the result is what the text really needs.
        const QRect text = QFontMetrics(outline->font())
                               .boundingRect(QRect(0, 0, row.width() - 8, 10000), Qt::TextWordWrap,
                                             note.data().toString());
        EXPECT_GT(text.height(), QFontMetrics(outline->font()).height()) << "the note wraps";
        EXPECT_GE(row.height(), text.height());
    });
}

// One window serves both roles: going back from the source page returns to the welcome page, where
// the other role can still be chosen.
TEST_F(ProgressPages, ServingAndUpdatingAsTheyAreShown) {
    chooseRole(PVWelcomeController::Role::ToAnotherDral);
    ASSERT_EQ(current(), Pane::SourceAwaitingSelection);
    expectNoKeyShown();
    screenshot("serve-as-source");
    click(&PVAssistantHost::previousButton);
    chooseRole(PVWelcomeController::Role::FromDralSources);
    ASSERT_EQ(current(), Pane::SourceSelection);
    // Asked of the controller directly, because the chooser on this page is the fake one and has
    // nothing to press.
    onMain([&] { m_host->controller()->updateSystem(); });
    settle();
    ASSERT_EQ(current(), Pane::Update);
    EXPECT_EQ(pageTitle(), localized("UPDATE_INSTALLING_TITLE"));
    screenshot("update");
}

TEST_F(ProgressPages, RestartAsItIsShown) {
    onMain([&] { m_host->controller()->proceedToRestartPane(); });
    settle();
    // Moves the test clock by one tick, after settle() has let the page come up and start its
    // countdown. That single tick has to bring the text to 29.
    Clock::advance(PVRestartController::tick);
    ASSERT_TRUE(eventually([&] {
        settle();
        return onMain([&] {
            return std::ranges::any_of(m_host->window()->findChildren<QLabel*>(), [](auto* label) {
                return label->text().toStdString() ==
                       localized("RESTART_COUNTDOWN_MORE_THAN_ONE_SECOND", 29);
            });
        });
    }));
    EXPECT_EQ(pageTitle(), localized("MIGRATION_RESTART_TITLE"));
    onMain([&] {
        EXPECT_EQ(m_host->nextButton()->text().toStdString(), localized("RESTART_BUTTON"));
    });
    expectNoKeyShown();
    screenshot("restart");
}

} // namespace
} // namespace portavo::test
