#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVTemplateView.h"
#include "assistant/progress/PVDoneController.h"
#include "assistant/progress/PVRestartController.h"
#include "assistant/progress/PVSummaryViewController.h"
#include "copy/PVQuarantineManager.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"

#include <QLabel>
#include <QTreeView>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;

/// A host that also counts the closing calls of a migration.
class ClosingHost final : public ONSecondPartyHost {
public:
    void setAssistantPreviousButtonTitle(const std::string&) override {}
    void setAssistantPreviousButtonEnabled(bool) override {}
    void setAssistantPreviousButtonAction(Action) override {}
    void setAssistantNextButtonTitle(const std::string& title) override { next = title; }
    void setAssistantNextButtonEnabled(bool enabled) override { nextEnabled = enabled; }
    void setAssistantNextButtonAction(Action) override {}
    void setAssistantAlternateButtonTitle(const std::string&) override {}
    void setAssistantAlternateButtonHidden(bool) override {}
    void setAssistantAlternateButtonAction(Action) override {}
    void secondPartyHasNewTemplate() override {}
    bool writeCookiesBeforeRestarting() override {
        ++restartMarkers;
        return true;
    }
    bool consumeMigrationOndraCookie() override {
        ++consumed;
        return true;
    }
    bool migrationPerformedThroughANetworkingMode(bool) override {
        ++performed;
        return true;
    }
    bool restart() override {
        ++restarts;
        return true;
    }

    std::string next;
    bool nextEnabled = true;
    int restartMarkers = 0, consumed = 0, performed = 0;
    std::atomic<int> restarts = 0;
};

/// The welcome controller with the real summary, done and restart panes.
class EndPanes : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        PVPaneFactory factory = m_panes.factory();
        const PVPaneFactory real = PVPaneFactory::standard();
        factory.summary = real.summary;
        factory.done = real.done;
        factory.restart = real.restart;
        m_controller = makeWelcomeController(m_host, std::move(factory));
    }
    void TearDown() override {
        onMain([&] { m_controller.reset(); });
        settle();
    }
    void showPage() {
        onMain([&] {
            m_controller->templateView();
            m_controller->currentViewWillAppear();
            m_controller->currentViewDidAppear();
        });
        settle();
    }

    std::shared_ptr<ClosingHost> m_host = std::make_shared<ClosingHost>();
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
};

TEST_F(EndPanes, RestartCountsDownAndRestartsOnceAtContinue) {
    onMain([&] { m_controller->proceedToRestartPane(); });
    showPage();
    const auto restart = onMain([&] {
        return std::dynamic_pointer_cast<PVRestartController>(m_controller->restartController());
    });
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(m_host->restartMarkers, 1);
    EXPECT_EQ(restart->postRestartText(), localized("MIGRATION_RESTART_COMPLETE"));
    EXPECT_EQ(m_host->next, localized("RESTART_BUTTON"));

    const auto countdownAfter = [&](Seconds wait) {
        const std::string before = onMain([&] { return restart->countdownText(); });
        Clock::advance(wait);
        eventually(
            [&] {
                settle();
                return onMain([&] { return restart->countdownText(); }) != before;
            },
            2s);
        return onMain([&] { return restart->countdownText(); });
    };
    EXPECT_EQ(countdownAfter(PVRestartController::tick),
              localized("RESTART_COUNTDOWN_MORE_THAN_ONE_SECOND", 29));
    EXPECT_EQ(countdownAfter(28s), localized("RESTART_COUNTDOWN_ONE_SECOND_OR_LESS", 1));
    // The last half second reads as 0, in the plural.
    EXPECT_EQ(countdownAfter(1s), localized("RESTART_COUNTDOWN_LESS_THAN_ONE_SECOND", 0));

    onMain([&] { m_controller->pressedRightButton(); });
    EXPECT_TRUE(eventually([&] { return m_host->restarts.load() == 1; }));
    onMain([&] {
        EXPECT_FALSE(restart->isCountingDown());
        EXPECT_EQ(restart->countdownText(), localized("RESTARTING_NOW"));
        EXPECT_FALSE(m_host->nextEnabled);
    });
    // The deadline passes without a second restart.
    countdownAfter(5s);
    EXPECT_EQ(m_host->restarts.load(), 1);
}

TEST_F(EndPanes, DonePageSaysHowTheRunEndedAndAcknowledgesOnlyWhatFinished) {
    struct Case {
        bool crashed;
        bool canceled;
        PVMigrateMode mode;
        std::string title, body, symbol;
    };
    const std::vector<Case> cases = {
        {false, false, PVMigrateMode::FromDralSources, "DONE_TITLE", "DONE_TARGET_DESCRIPTION",
         "success"},
        {false, false, PVMigrateMode::ToAnotherDral, "DONE_TITLE", "DONE_SOURCE_DESCRIPTION",
         "success"},
        {false, true, PVMigrateMode::FromDralSources, "DONE_BUT_WAS_CANCELED_TITLE",
         "DONE_BUT_WAS_CANCELED_DESCRIPTION", "failure"},
        // A lost daemon says so, also when the run was cancelled too.
        {true, true, PVMigrateMode::FromDralSources, "DONE_BUT_WAS_CANCELED_TITLE",
         "DONE_BUT_CRASHED_DESCRIPTION", "failure"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.body);
        onMain([&] {
            m_controller->setFinalModeSelected(row.mode);
            m_controller->setWasCanceled(row.canceled);
        });
        if (row.crashed)
            m_controller->reportMigrationCrashed(Pane::Progress);
        settle();
        const LogCapture log;
        onMain([&] {
            const PVDoneController done(m_controller);
            EXPECT_EQ(done.titleText(), localized(row.title));
            EXPECT_EQ(done.bodyText(), localized(row.body));
            EXPECT_EQ(done.titleSymbol(), row.symbol);
        });
        EXPECT_TRUE(log.contains("Done Pane: Peforming post migration tasks."));
    }
    EXPECT_EQ(m_host->consumed, 4);
    EXPECT_EQ(m_host->performed, 4);
}

Error withCauses(std::string text, std::vector<std::string> options) {
    const Error root =
        Error("PVMigrateFilesError", 3, "disk full")
            .with("LocalizedRecoveryOptions", Value(Array(options.begin(), options.end())));
    return Error("PVMigrateEngineError", 3, std::move(text))
        .causedBy(Error("PVCopyError", 3, "copy failed").causedBy(root));
}

TEST_F(EndPanes, SummaryListsProblemsWithWhatToDoWarningsAndApplications) {
    onMain([&] {
        m_controller->errors().push_back(
            withCauses("Anna’s photos could not all be copied.",
                       {"Free some space.", "Try again later.", "Copy them by hand."}));
        m_controller->warnings().push_back(Error("PVMigrateEngineError", 2, "A font was left."));
        m_controller->warnings().push_back(Error("PVMigrateEngineError", 2).withUserInfo({}));
    });
    onMain([&] {
        const PVSummaryViewController summary(m_controller);
        const auto& nodes = summary.contentNodes();
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0].value, localized("SUMMARY_ALERTS"));
        ASSERT_EQ(nodes[0].childCount, 1u);
        EXPECT_EQ(nodes[0].children[0].value, "Anna’s photos could not all be copied.");
        ASSERT_EQ(nodes[0].children[0].childCount, 3u);
        EXPECT_EQ(nodes[0].children[0].children[2].value, "Copy them by hand.");
        // The warning without a sentence gives no row.
        EXPECT_EQ(nodes[1].value, localized("SUMMARY_WARNINGS"));
        EXPECT_EQ(nodes[1].childCount, 1u);
        EXPECT_EQ(summary.outline()->model()->rowCount(), 2);
    });
}

TEST_F(EndPanes, SummaryTitleSaysHowTheRunEnded) {
    enum class Ending { Finished, StoppedByTheEngine, DaemonLost };
    struct Case {
        std::vector<Error> errors, warnings;
        Ending ending;
        std::string title, body;
    };
    const Error problem("PVMigrateEngineError", 3, "Lost mail.");
    const Error warning("PVMigrateEngineError", 2, "A font was left.");
    // The daemon, once lost, stays lost: that row comes last.
    const std::vector<Case> cases = {
        {{}, {}, Ending::Finished, "SUMMARY_TITLE", "SUMMARY_BODY_TEXT"},
        {{},
         {warning},
         Ending::Finished,
         "SUMMARY_TITLE_WITH_WARNINGS",
         "SUMMARY_BODY_TEXT_WITH_WARNINGS"},
        {{problem},
         {},
         Ending::Finished,
         "SUMMARY_TITLE_WITH_WARNINGS",
         "SUMMARY_BODY_TEXT_WITH_WARNINGS"},
        // The engine ended the request as cancelled: its problem is why the run stopped.
        {{problem},
         {},
         Ending::StoppedByTheEngine,
         "SUMMARY_TITLE_NOT_FINISHED",
         "SUMMARY_BODY_TEXT_NOT_FINISHED"},
        {{problem},
         {warning},
         Ending::DaemonLost,
         "SUMMARY_TITLE_NOT_FINISHED",
         "SUMMARY_BODY_TEXT_NOT_FINISHED"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "row " << &row - cases.data());
        onMain([&] {
            m_controller->errors() = row.errors;
            m_controller->warnings() = row.warnings;
            m_controller->setWasCanceled(row.ending == Ending::StoppedByTheEngine);
            m_controller->setIncompatibleAppInfo({Value(Dictionary{
                {"Application Name", Value("Old Editor")}, {"Blurb", Value("too old")}})});
        });
        if (row.ending == Ending::DaemonLost)
            m_controller->reportMigrationCrashed(Pane::Progress);
        else
            onMain([&] { m_controller->proceedToSummaryPane(); });
        ASSERT_TRUE(eventually([&] {
            settle();
            return onMain([&] { return m_controller->currentPaneID() == Pane::Summary; });
        }));
        onMain([&] {
            const PVTemplateView* page = m_controller->templateView();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->title(), localized(row.title));
            EXPECT_EQ(page->bodyText(), localized(row.body));
            m_controller->proceedToProgressPane();
        });
    }
}

TEST_F(EndPanes, SummaryAfterALostDaemonShowsOnlyThatAlert) {
    onMain([&] {
        m_controller->errors().push_back(Error("PVMigrateEngineError", 3, "Lost mail."));
        m_controller->warnings().push_back(Error("PVMigrateEngineError", 2, "A font was left."));
    });
    m_controller->reportMigrationCrashed(Pane::Progress);
    settle();
    onMain([&] {
        const PVSummaryViewController summary(m_controller);
        ASSERT_EQ(summary.contentNodes().size(), 1u);
        EXPECT_EQ(summary.contentNodes()[0].value, localized("SUMMARY_ALERTS"));
        ASSERT_EQ(summary.contentNodes()[0].childCount, 1u);
        EXPECT_EQ(summary.contentNodes()[0].children[0].value, localized("SUMMARY_DAEMON_CRASHED"));
        // Nothing ran, so nothing was relocated: the line about them would send people looking.
        EXPECT_TRUE(summary.relocatedItemsDescription()->isHidden());
    });
}

TEST_F(EndPanes, SummarySpeaksOfRelocatedItemsOnlyWhenTheirFolderIsThere) {
    onMain([&] {
        m_controller->warnings().push_back(Error("PVMigrateEngineError", 2, "A font was left."));
    });
    const auto described = [&] {
        return onMain([&] {
            const PVSummaryViewController summary(m_controller);
            return !summary.relocatedItemsDescription()->isHidden();
        });
    };
    EXPECT_FALSE(described());
    ASSERT_OK(files::createFolders(Path(PVQuarantineBasePath)));
    EXPECT_TRUE(described());
}

TEST_F(EndPanes, IncompatibleApplicationsNeedANameAndAnExplanation) {
    onMain([&] {
        PVSummaryViewController summary(m_controller);
        const Array entries = {
            Value(Dictionary{{"Application Name", Value("NO_SUCH_APPLICATION")},
                             {"Blurb", Value("NO_SUCH_BLURB")}}),
            Value(Dictionary{{"Application Name", Value("ONLY_A_NAME")}}),
        };
        const auto leaves = summary.extractIncompatibleAppInfo(entries);
        ASSERT_EQ(leaves.size(), 1u);
        // Keys the list does not have stand as they are.
        EXPECT_EQ(leaves[0].value, "NO_SUCH_APPLICATION (NO_SUCH_BLURB)");
        EXPECT_TRUE(summary.paneStory().contains("Skipping item: "));
        EXPECT_TRUE(summary.extractIncompatibleAppInfo({entries[1]}).empty());
    });
}

} // namespace
} // namespace portavo::test
