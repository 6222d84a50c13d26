// The progress page following a real migration, from its submission to the staged items' wait
// for the restart.

#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVTemplateView.h"
#include "assistant/host/PVAssistantHost.h"
#include "assistant/progress/PVProgressController.h"
#include "assistant/progress/PVRestartController.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/Environment.h"
#include "rig/drive/Session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;

class ProgressRealRun : public AssistantTest {
protected:
    ProgressRealRun() : AssistantTest(true) {}

    void SetUp() override {
        startDaemon();
        PVPaneFactory factory = m_panes.factory();
        const PVPaneFactory real = PVPaneFactory::standard();
        factory.progress = real.progress;
        factory.restart = real.restart;
        m_host = onMain([] { return PVAssistantHost::create(); });
        onMain([&] {
            showAtSmallestSize(*m_host->window());
            m_host->startAssistant(std::move(factory));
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
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            // Past the source's fading in.
            QElapsedTimer shown;
            shown.start();
            while (shown.elapsed() < 400)
                QApplication::processEvents();
            EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{}) << name;
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                m_host->window()->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }
    void click(QPushButton* (PVAssistantHost::*button)() const) {
        onMain([&] { (m_host.get()->*button)()->click(); });
        settle();
    }
    const std::shared_ptr<PVWelcomeController>& controller() const { return m_host->controller(); }
    Pane current() {
        return onMain([&] { return controller()->currentPaneID(); });
    }

    /// Through the fake chooser and customization to the real progress page, until the view
    /// follows the running engine.
    void startTheRun() {
        click(&PVAssistantHost::nextButton);
        onMain([&] { controller()->proceedToNextPane(); });
        onMain([&] { m_panes.customizes.back()->becomeReady(); });
        settle();
        click(&PVAssistantHost::nextButton);
        ASSERT_EQ(current(), Pane::Progress);
        m_progress = onMain([&] {
            return std::dynamic_pointer_cast<PVProgressController>(
                controller()->progressController());
        });
        ASSERT_NE(m_progress, nullptr);

        // The request is customized and submitted as the customize page would, on a worker.
        const auto session = drive::Session::create(
            {.hasSource = true, .passwords = {{"anna", m_oldComputer->account("anna").password}}});
        Queue::global().async([session, submitted = m_submitted] {
            session->run();
            *submitted = true;
        });

        // The view finds the source once the engine runs, and shows both computers.
        ASSERT_TRUE(eventually(
            [&] {
                settle();
                return onMain(
                    [&] { return m_progress->progressViewController()->isDualComputerView(); });
            },
            120s));
    }
    /// At the end the view waits its few seconds, then the pane moves on by itself.
    void expectTheRunEndsOnTheRestartPage() {
        ASSERT_TRUE(eventually(
            [&] {
                Clock::advance(1s);
                settle();
                return current() == Pane::Restart;
            },
            150s));
        EXPECT_TRUE(m_progress->paneStory().contains("-> state: 2"));
        EXPECT_TRUE(onMain([&] { return controller()->errors().empty(); }));
        EXPECT_TRUE(eventually([&] { return m_submitted->load(); }, 60s));
    }

    FakePanes m_panes;
    std::shared_ptr<PVAssistantHost> m_host;
    std::shared_ptr<PVProgressController> m_progress;
    std::shared_ptr<std::atomic<bool>> m_submitted = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ProgressRealRun, FollowsTheRunAndEndsOnTheRestartPage) {
    ASSERT_NO_FATAL_FAILURE(startTheRun());
    const auto& progress = m_progress;
    onMain([&] {
        const auto name = progress->progressViewController()->sourceName();
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->empty());
        ASSERT_NE(m_host->shownPage(), nullptr);
        EXPECT_EQ(m_host->shownPage()->bodyText(), localized("MIGRATION_PROGRESS_HEADER", *name));
    });
    screenshot("progress-two-computers");

    ASSERT_NO_FATAL_FAILURE(expectTheRunEndsOnTheRestartPage());
    EXPECT_TRUE(progress->stoppedObserving());
    onMain([&] {
        EXPECT_EQ(m_host->shownPage()->title(), localized("MIGRATION_RESTART_TITLE"));
        EXPECT_EQ(m_host->nextButton()->text().toStdString(), localized("RESTART_BUTTON"));
        // Past the run, Continue is the default button again and has the keyboard.
        EXPECT_TRUE(m_host->nextButton()->isDefault());
        EXPECT_EQ(m_host->window()->focusWidget(), m_host->nextButton());
    });
}

TEST_F(ProgressRealRun, ReturnDoesNotStopTheRun) {
    ASSERT_NO_FATAL_FAILURE(startTheRun());
    // Continue cancels the run now: it is no default button, and the page leaves the keyboard
    // elsewhere. Return presses nothing, twice, there and on Continue itself.
    onMain([&] {
        EXPECT_EQ(m_host->nextButton()->text().toStdString(), localized("BUTTON_CANCEL"));
        EXPECT_FALSE(m_host->nextButton()->isDefault());
        EXPECT_NE(m_host->window()->focusWidget(), m_host->nextButton());
    });
    const auto pressReturnTwice = [&] {
        for (int press = 0; press < 2; ++press) {
            onMain([&] { pressKey(*m_host->window(), Qt::Key_Return); });
            settle();
        }
        EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
        EXPECT_EQ(current(), Pane::Progress);
    };
    pressReturnTwice();
    onMain([&] { m_host->nextButton()->setFocus(Qt::TabFocusReason); });
    pressReturnTwice();
    EXPECT_FALSE(m_progress->paneStory().contains("Alert [Reconfirm quit]"));
    EXPECT_FALSE(m_progress->progressDone());

    ASSERT_NO_FATAL_FAILURE(expectTheRunEndsOnTheRestartPage());
    EXPECT_FALSE(m_progress->paneStory().contains("cancelled"));
}

} // namespace
} // namespace portavo::test
