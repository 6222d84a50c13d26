/*
 * Checks how the progress pane ends, cancels or carries on with a run, using a RecordingHost in
 * place of a window. walkToProgress() leads the controller through the fake panes to the real
 * progress pane, and complete() then reports the end of the run with its messages. The outcome is
 * read from the controller's page and message lists, the pane's story, the log and the open
 * alerts. Time passes through Clock::advance(), so polls and delays are triggered by the test and
 * not waited for. After a change of page that matters, a test calls showPage(), which makes the
 * calls that go with a page coming up.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVTemplateView.h"
#include "assistant/progress/PVDoneController.h"
#include "assistant/progress/PVProgressController.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVMigrationClientError.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using enum PVRequestState;

// The code decides where the pane files a message: as a warning, as an error, as the disk
// encryption flag or as the out-of-space sheet.
Error message(PVMigrationClientError code, std::string text) {
    return Error("PVMigrateEngineError", code, std::move(text));
}

/// The welcome controller with the real progress, summary and done panes, and fakes before them.
class ProgressPane : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        // Source selection and customization stay fake so that a test can pass them at will. The
        // fake restart and update panes stay in the factory too.
        PVPaneFactory factory = m_panes.factory();
        const PVPaneFactory real = PVPaneFactory::standard();
        factory.progress = real.progress;
        factory.summary = real.summary;
        factory.done = real.done;
        m_controller = makeWelcomeController(m_host, std::move(factory));
        showPage();
    }
    void TearDown() override {
        onMain([&] {
            // Alerts are closed while the controller still exists, and without their actions, so
            // none of them moves it to another pane during the teardown.
            PVAlert::closeAllWithoutActions();
            m_controller.reset();
        });
        settle();
    }

    /// As the host does with each new page.
    void showPage() {
        // The view is fetched before the two calls, and they come in the order a page goes
        // through: about to appear, then shown.
        onMain([&] {
            m_page = m_controller->templateView();
            m_controller->currentViewWillAppear();
            m_controller->currentViewDidAppear();
        });
        settle();
    }
    Pane current() {
        return onMain([&] { return m_controller->currentPaneID(); });
    }
    // Each step needs the one before. The fake chooser does not move on when Continue is pressed,
    // so proceedToNextPane() is called for it; that brings the customize pane which back() then
    // finds.
    void walkToProgress() {
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
        onMain([&] { m_controller->proceedToNextPane(); });
        onMain([&] { m_panes.customizes.back()->becomeReady(); });
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
        ASSERT_EQ(current(), Pane::Progress);
        // Without this the progress pane would be current but would never have been told that its
        // page appeared.
        showPage();
    }
    // Looks up the pane the controller has now. Tests that go on to leave it keep the returned
    // pointer, so they can still ask the old pane for its story and state.
    std::shared_ptr<PVProgressController> pane() {
        return onMain([&] {
            return std::dynamic_pointer_cast<PVProgressController>(
                m_controller->progressController());
        });
    }
    // Ends the run of whichever progress pane is current at the time of the call. It returns after
    // settle(), so the next pane or the sheet can be checked right away.
    void complete(PVRequestState from, PVRequestState to, std::vector<Error> messages) {
        const auto progress = pane();
        onMain([&] { progress->migrationRequestCompletedState(from, to, messages); });
        settle();
    }
    // Hidden boxes are left out, since an answered alert may still be among Qt's widgets until it
    // is deleted.
    std::vector<std::string> openAlertTexts() {
        return onMain([] {
            std::vector<std::string> texts;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    texts.push_back(box->text().toStdString());
            return texts;
        });
    }
    // If no open alert has a button with this text, nothing is clicked and nothing fails here; the
    // checks that follow have to show it.
    void clickAlertButton(const std::string& title) {
        onMain([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    for (QAbstractButton* button : box->buttons())
                        if (button->text().toStdString() == title)
                            button->click();
        });
        settle();
    }

    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    // Must outlive the controller, whose factory points into it, and so is declared first.
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
    /// The page shown last.
    QPointer<PVTemplateView> m_page;
};

// One message of each kind goes in, and each ends up in one place: the font in warnings(), the
// mail in errors(), and the encryption message in neither list, only as the flag.
TEST_F(ProgressPane, EndOfTheRunSortsTheMessagesAndMovesOnOnce) {
    walkToProgress();
    onMain([&] {
        EXPECT_EQ(m_controller->templateView()->title(), localized("PROGRESS_TITLE"));
        EXPECT_EQ(m_host->next, localized("BUTTON_CANCEL"));
    });
    const auto progress = pane();
    complete(Standard, Done,
             {message(PVMigrationClientError::GeneralWarning, "A font was left out."),
              message(PVMigrationClientError::FatalError, "Anna's mail could not be read."),
              message(PVMigrationClientError::FDEWarning, "Turn disk encryption on again.")});
    EXPECT_TRUE(onMain([&] { return progress->progressDone(); }));
    // With a problem to show, the summary follows.
    EXPECT_EQ(current(), Pane::Summary);
    onMain([&] {
        ASSERT_EQ(m_controller->warnings().size(), 1u);
        EXPECT_EQ(m_controller->warnings()[0].message(), "A font was left out.");
        ASSERT_EQ(m_controller->errors().size(), 1u);
        EXPECT_EQ(m_controller->errors()[0].message(), "Anna's mail could not be read.");
        EXPECT_TRUE(m_controller->shouldWarnForFDE());
        EXPECT_FALSE(m_controller->wasCanceled());
        // The story gives the states as numbers: Standard is 1 and Done is 5.
        EXPECT_TRUE(progress->paneStory().contains(
            " | Migration request completed from state: 1 -> state: 5"));
    });
    // A late report, from the poll or the view, is ignored.
    const LogCapture log;
    // The first report has already finished the pane. Were this one taken as well, errors() would
    // grow to two and the controller could be moved on a second time.
    onMain([&] {
        progress->migrationRequestCompletedState(
            Unknown, Done, {message(PVMigrationClientError::FatalError, "Again")});
    });
    settle();
    EXPECT_EQ(onMain([&] { return m_controller->errors().size(); }), 1u);
    EXPECT_TRUE(log.contains("Ignoring any further Engine completion messages"));
    EXPECT_EQ(current(), Pane::Summary);
}

// With no messages to show there is no summary: a cancelled run goes straight to the done page,
// which then carries the failure texts and symbol.
TEST_F(ProgressPane, RunThatTheEngineStoppedEndsOnTheFailedDonePage) {
    walkToProgress();
    complete(Standard, Canceled, {});
    ASSERT_EQ(current(), Pane::Done);
    onMain([&] {
        EXPECT_TRUE(m_controller->wasCanceled());
        PVTemplateView* page = m_controller->templateView();
        EXPECT_EQ(page->title(), localized("DONE_BUT_WAS_CANCELED_TITLE"));
        EXPECT_EQ(page->bodyText(), localized("DONE_BUT_WAS_CANCELED_DESCRIPTION"));
        EXPECT_EQ(page->symbolName(), "failure");
    });
}

TEST_F(ProgressPane, OutOfSpaceAsksWhetherToGoBackAndAddsNothing) {
    walkToProgress();
    const auto progress = pane();
    // Stopped by the engine for want of space: the sheet says so, not the done page.
    complete(Standard, Canceled, {message(PVMigrationClientError::OutOfSpace, "No room")});
    EXPECT_EQ(current(), Pane::Progress);
    EXPECT_EQ(openAlertTexts(),
              std::vector<std::string>{localized("MIGRATION_PROGRESS_OUT_OF_SPACE_ERROR_TITLE")});
    // The run counts as neither finished nor cancelled until the sheet is answered, although the
    // engine reported Canceled. That leaves the way back to the selection open.
    onMain([&] {
        EXPECT_FALSE(progress->progressDone());
        EXPECT_FALSE(m_controller->wasCanceled());
        EXPECT_TRUE(m_controller->errors().empty());
        EXPECT_TRUE(m_controller->warnings().empty());
        // Every bit of the mask is set.
        EXPECT_EQ(m_controller->requestedClientScannerState().get(), ~PVScannerStateMask{0});
        EXPECT_EQ(m_host->next, localized("BUTTON_CANCEL"));
    });
    // Both of its ways leave this pane: Escape and the close button choose neither.
    onMain([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                // Tried one after the other on the same box. If either closed it, the user would
                // be left on a progress page with no run behind it.
                pressKey(*box, Qt::Key_Escape);
                box->close();
            }
    });
    settle();
    EXPECT_EQ(openAlertTexts().size(), 1u);
    EXPECT_EQ(current(), Pane::Progress);
    clickAlertButton(localized("GO_BACK_BUTTON"));
    EXPECT_EQ(current(), Pane::Customize);
    EXPECT_TRUE(progress->paneStory().contains(" | Alert [Space] Action: Back"));
    // Going back has to release the old pane, or it would go on hearing about the next run.
    EXPECT_TRUE(progress->stoppedObserving());
}

TEST_F(ProgressPane, MessagesOfARunStoppedForWantOfSpaceDoNotReachTheNextRun) {
    walkToProgress();
    // OutOfSpace is last in the list, so the three messages ahead of it have to be dropped too,
    // not just those that follow.
    complete(Standard, Canceled,
             {message(PVMigrationClientError::GeneralWarning, "A font was left out."),
              message(PVMigrationClientError::FatalError, "Anna's mail could not be read."),
              message(PVMigrationClientError::FDEWarning, "Turn disk encryption on again."),
              message(PVMigrationClientError::OutOfSpace, "No room")});
    onMain([&] {
        EXPECT_TRUE(m_controller->errors().empty());
        EXPECT_TRUE(m_controller->warnings().empty());
        EXPECT_FALSE(m_controller->shouldWarnForFDE());
    });
    clickAlertButton(localized("GO_BACK_BUTTON"));
    ASSERT_EQ(current(), Pane::Customize);
    showPage();
    // A smaller selection then moves without a problem: nothing of the first run is shown.
    onMain([&] { m_controller->pressedRightButton(); });
    settle();
    ASSERT_EQ(current(), Pane::Progress);
    showPage();
    // complete() looks the pane up again, so this ends the second run. Anything kept from the
    // first would lead to the summary instead of the done page.
    complete(Standard, Done, {});
    EXPECT_EQ(current(), Pane::Done);
    onMain([&] {
        EXPECT_EQ(m_controller->templateView()->title(), localized("DONE_TITLE"));
        EXPECT_FALSE(m_controller->shouldWarnForFDE());
    });
}

TEST_F(ProgressPane, ContinueAsksBeforeCancellingAndCancelsOnlyWhenConfirmed) {
    walkToProgress();
    onMain([&] { m_controller->pressedRightButton(); });
    settle();
    ASSERT_EQ(openAlertTexts(),
              std::vector<std::string>{localized("MESSAGE_QUIT_MIGRATION_TITLE")});
    // Return, Escape and the close button all keep it going; only the button that says so stops.
    for (const auto& answer : std::vector<std::function<void(QMessageBox&)>>{
             [](QMessageBox& box) { pressKey(box, Qt::Key_Return); },
             [](QMessageBox& box) { pressKey(box, Qt::Key_Escape); },
             [](QMessageBox& box) { box.close(); },
             [](QMessageBox& box) {
                 for (QAbstractButton* button : box.buttons())
                     if (button->text().toStdString() == localized("BUTTON_KEEP_MIGRATION_GOING"))
                         button->click();
             }}) {
        // The first answer uses the sheet opened above. Each later one finds it closed by the
        // answer before and has to press Continue again.
        if (openAlertTexts().empty()) {
            onMain([&] { m_controller->pressedRightButton(); });
            settle();
        }
        onMain([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    answer(*box);
        });
        settle();
        // Every one of the four answers must close the sheet and leave the run as it was; a sheet
        // that stayed open would be mistaken for the next round's.
        EXPECT_TRUE(openAlertTexts().empty());
        EXPECT_EQ(current(), Pane::Progress);
        EXPECT_FALSE(onMain([&] { return pane()->progressDone(); }));
    }

    onMain([&] { m_controller->pressedRightButton(); });
    settle();
    clickAlertButton(localized("BUTTON_STOP_MIGRATION"));
    EXPECT_EQ(current(), Pane::Done);
    onMain([&] {
        EXPECT_TRUE(m_controller->wasCanceled());
        EXPECT_EQ(m_controller->templateView()->symbolName(), "failure");
    });
}

TEST_F(ProgressPane, PollTakesTheRunAfterTheRestartAsStillGoing) {
    walkToProgress();
    const auto progress = pane();
    struct Answer {
        bool done;
        PVRequestState state;
    };
    // Guarded because the query may read it on another thread while the test changes it. The query
    // holds a reference, so no poll may run after this test's body has ended.
    Guarded<Answer> answer{Answer{true, PostReboot}};
    onMain([&] {
        EXPECT_TRUE(progress->isPolling());
        // Replaces the question to the daemon, so each poll gets whatever answer is set at that
        // moment, with an empty list of messages.
        progress->setEngineDoneQuery([&](PVRequestState* state, auto* list) {
            const Answer now = answer.get();
            *state = now.state;
            *list = std::vector<Error>{};
            return now.done;
        });
    });
    // The daemon says done for every state from 2 on, also while the run after the restart goes.
    const LogCapture log;
    Clock::advance(PVProgressController::pollInterval);
    // PostReboot is state 4. Waiting for the log line proves that a poll took place; without it,
    // the checks below would also pass if none had run.
    ASSERT_TRUE(eventually([&] { return log.contains("Not yet Done with state : 4"); }));
    settle();
    EXPECT_EQ(current(), Pane::Progress);
    EXPECT_FALSE(onMain([&] { return progress->progressDone(); }));

    // Now state 5, the real end. The poll does not know the state before it and reports 0, which
    // is Unknown, as the log line checked below shows.
    answer.set({true, Done});
    Clock::advance(PVProgressController::pollInterval);
    ASSERT_TRUE(eventually([&] {
        settle();
        return current() == Pane::Done;
    }));
    EXPECT_TRUE(
        log.contains("Migration request completed from state: 0 (Client polled)-> state: 5"));
}

TEST_F(ProgressPane, EndHeardOnlyByTheClientConnectedFromTheStartStillEndsThePane) {
    walkToProgress();
    // The run ended before the view's own client connected: only the primary client heard it.
    m_controller->progressClient()->migrationRequestCompletedState(Standard, Done, {});
    settle();
    const auto progress = pane();
    // Between hearing of the end and acting on it, the view already shows the run as completing
    // while the pane is not done yet.
    onMain([&] {
        const auto& view = progress->progressViewController();
        EXPECT_TRUE(view->progressCompleted());
        EXPECT_EQ(view->progressString(), localized("MIGRATION_COMPLETING"));
        EXPECT_FALSE(progress->progressDone());
    });
    // The view hands it on after its pause.
    Clock::advance(PVMigrationProgressViewController::completionDelay);
    ASSERT_TRUE(eventually([&] {
        settle();
        return current() == Pane::Done;
    }));
    // The next progress pane does not take that end for its own run.
    EXPECT_FALSE(m_controller->progressClient()->currentCompletion.get().has_value());
}

TEST_F(ProgressPane, ThisComputerAsTheSourceSaysSoInTheHeader) {
    onMain([&] {
        // The mode is set before the pane is made, as the header text and the missing source name
        // depend on it. The fake panes are skipped altogether.
        m_controller->setFinalModeSelected(PVMigrateMode::ToAnotherDral);
        m_controller->proceedToProgressPane();
    });
    showPage();
    onMain([&] {
        ASSERT_NE(m_page, nullptr);
        EXPECT_EQ(m_page->bodyText(), localized("MIGRATION_PROGRESS_HEADER_TO"));
        const auto& view = pane()->progressViewController();
        EXPECT_FALSE(view->sourceName().has_value());
        EXPECT_EQ(view->progressString(), localized("FILES_PREPARE_FINDING_SYS_DOCS"));
    });
}

TEST_F(ProgressPane, LeavingTwiceStopsObservingOnce) {
    walkToProgress();
    const auto progress = pane();
    // Started after the walk, so that it holds what the two exits write and nothing earlier.
    const LogCapture log;
    onMain([&] {
        progress->exitingThisPane();
        progress->exitingThisPane();
        EXPECT_FALSE(progress->isPolling());
        EXPECT_EQ(progress->progressViewController()->progressClient(), nullptr);
    });
    // Kept in a variable because the split below only refers to the text.
    const std::string text = log.text();
    // Splitting at one occurrence gives two pieces, so 2 means the line was logged once. None
    // would give 1, and a second stop would give 3.
    EXPECT_EQ(
        std::ranges::distance(std::views::split(text, std::string_view("stopping observation"))),
        2);
}

} // namespace
} // namespace portavo::test
