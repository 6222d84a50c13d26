/*
 * Drives the update pane and the chooser against a fake update service, so that a test decides
 * what a scan finds and when an install begins, advances or fails. The fixture swaps the fake in,
 * walks the chooser to the update pane and puts its page into a window. The pane's requests land
 * in a guarded state block, where the tests read them, and the answers go back through the
 * delegate stored there. Outcomes are then read from the pane's widgets, the chooser's current
 * pane, the host's counters, the alert and the log. The last test asks the default service
 * instead.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/update/PVUpdateController.h"
#include "platform/base/text/Localization.h"
#include "platform/system/updates/SoftwareUpdate.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QVBoxLayout>

namespace portavo::test {
namespace {

using Product = SoftwareUpdate::Product;

/// An update service that finds what the test says and installs when the test says.
class FakeSoftwareUpdate final : public SoftwareUpdate {
public:
    // With nothing set, a scan succeeds and finds no products, which is a different case from a
    // scan that fails.
    struct State {
        Result<std::vector<Product>> products = std::vector<Product>{};
        // Empty until an install is asked for. Tests poll it to learn that the pane got that far,
        // so it has to be reset before another run.
        std::optional<Product> installing;
        InstallOptions options;
        // Held weakly, so the record does not prolong the delegate's life; deliver() must lock it
        // before use.
        std::weak_ptr<Delegate> delegate;
    };

    // A later call overwrites the delegate, so callbacks reach the pane that asked last. The
    // controller shares the state instead of pointing back at the service, and so does not depend
    // on the service's lifetime.
    std::unique_ptr<Controller> createController(std::weak_ptr<Delegate> delegate) override {
        state->with([&](State& now) { now.delegate = delegate; });
        return std::make_unique<FakeController>(state);
    }

    /// The pane's worker writes it while the test reads it.
    std::shared_ptr<Guarded<State>> state = std::make_shared<Guarded<State>>();

private:
    class FakeController final : public Controller {
    public:
        explicit FakeController(std::shared_ptr<Guarded<State>> state)
            : m_state(std::move(state)) {}
        Result<std::vector<Product>> migrationEligibleProducts() override {
            return m_state->get().products;
        }
        // Records the request and does nothing more. No install begins or ends until a test calls
        // the delegate, so a test can hold the pane in between for as long as it needs.
        void startInstallingOndraUpdateWithProduct(const Product& product,
                                                   const InstallOptions& options) override {
            // Both fields change in one guarded step: a test that sees the product can read the
            // options of the same request.
            m_state->with([&](State& now) {
                now.installing = product;
                now.options = options;
            });
        }

    private:
        std::shared_ptr<Guarded<State>> m_state;
    };
};

class UpdatePane : public AssistantTest {
protected:
    void SetUp() override {
        // The fake goes in before a pane exists, so that the pane's controller comes from it.
        SoftwareUpdate::replace(m_updates);
        startDaemon();
    }
    void TearDown() override {
        onMain([&] {
            // Alerts go first, without their actions, since an answer now would act on a chooser
            // that is being torn down. The settle that follows lets queued work end while the fake
            // is still installed.
            PVAlert::closeAllWithoutActions();
            m_pane.reset();
            m_controller.reset();
            m_window.reset();
        });
        settle();
        SoftwareUpdate::replace(nullptr);
    }

    /// The pane shown as the chooser's update leads to it.
    void showPane(std::optional<Dictionary> credentials = {}) {
        PVPaneFactory panes = m_panes.factory();
        // The fixture keeps its own share of the pane. Tests can reach it directly, and its story
        // stays readable after the chooser has moved to another pane.
        panes.update = [this](PVPaneFactory::Parent parent) -> std::shared_ptr<PVPaneProtocol> {
            m_pane = PVUpdateController::create(std::move(parent));
            return m_pane;
        };
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .mvtCredentials = std::move(credentials),
                 .panes = std::move(panes)});
        });
        // Making the view reads the first page; the press then moves from the welcome page to the
        // source selection, from where updateSystem() opens the update pane.
        onMain([&] {
            m_controller->templateView();
            m_controller->pressedRightButton();
        });
        settle();
        onMain([&] {
            m_controller->updateSystem();
            // A failed assertion leaves just this lambda, but that is enough to keep the null pane
            // from being used below.
            ASSERT_TRUE(m_pane);
            // As the host does: the page goes into the window, then appears.
            m_window = std::make_unique<QWidget>();
            (new QVBoxLayout(m_window.get()))->addWidget(m_controller->templateView());
            m_window->show();
            m_pane->viewWillAppear();
            m_pane->viewDidAppear();
        });
    }

    // Runs the callback on the test's thread, not through onMain(), and settles so that the
    // resulting changes are visible when it returns. The locked pointer keeps the delegate alive
    // during the call.
    void deliver(const std::function<void(SoftwareUpdate::Delegate&)>& callback) {
        const auto delegate = m_updates->state->get().delegate.lock();
        ASSERT_TRUE(delegate);
        callback(*delegate);
        settle();
    }

    /// The informative text of the alert on show, which is then answered.
    std::optional<std::string> answerAlert() {
        // Takes the first visible message box, and gives nullopt if there is none. The text is
        // read before the click, because the click may close the alert.
        return onMain([]() -> std::optional<std::string> {
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* alert = qobject_cast<QMessageBox*>(widget);
                if (!alert || !alert->isVisible())
                    continue;
                const std::string text = alert->informativeText().toStdString();
                alert->buttons().front()->click();
                return text;
            }
            return std::nullopt;
        });
    }

    std::string title() {
        return onMain([&] { return m_pane->progressTitle()->text().toStdString(); });
    }

    const std::shared_ptr<FakeSoftwareUpdate> m_updates = std::make_shared<FakeSoftwareUpdate>();
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
    std::shared_ptr<PVUpdateController> m_pane;
    std::unique_ptr<QWidget> m_window;
};

TEST_F(UpdatePane, InstallsTheFirstUpdateFoundAndFollowsItsProgressToTheRestart) {
    // Two products are found, in this order, so 071-90210 must be installed and 071-00000 left
    // alone.
    m_updates->state->with(
        [](auto& now) { now.products = std::vector<Product>{{"071-90210"}, {"071-00000"}}; });
    const LogCapture log;
    showPane();
    EXPECT_EQ(title(), localized("MIGRATION_UPDATE_FINDING"));
    // The scan runs on the pane's worker, so the request is waited for.
    ASSERT_TRUE(eventually([&] { return m_updates->state->get().installing.has_value(); }));
    EXPECT_EQ(m_updates->state->get().installing->productKey, "071-90210");
    EXPECT_TRUE(m_updates->state->get().options.foreground);
    EXPECT_TRUE(m_updates->state->get().options.migrationInline);
    // No credentials were given to showPane(), so there is no user to install for, and the log
    // line below writes "None" in its place.
    EXPECT_FALSE(m_updates->state->get().options.userID);
    EXPECT_TRUE(log.contains("Kicking off install for admin [None] - Originating app [Movanti]"));

    const auto progress = std::make_shared<SoftwareUpdate::InstallProgress>();
    // Set before the delegate hears of the progress, so the pane has to read the present values as
    // well as follow later ones. The bar counts in thousandths: 0.25 shows as 250.
    progress->fractionCompleted.set(0.25);
    progress->localizedAdditionalDescription.set("About 5 minutes left");
    deliver([&](auto& delegate) { delegate.installDidBeginForUpdates({{"071-90210"}}, progress); });
    EXPECT_EQ(title(), localized("MIGRATION_UPDATE_DOWNLOADING_AND_INSTALLING"));
    onMain([&] {
        EXPECT_FALSE(m_pane->progressIsIndeterminate());
        EXPECT_EQ(m_pane->progressBar()->value(), 250);
        EXPECT_EQ(m_pane->progressMessage(), "About 5 minutes left");
        EXPECT_TRUE(m_controller->isUpdating());
        EXPECT_EQ(m_host->updateMarkers, 1);
    });

    // The same object changes with no new delegate call, so the pane must be observing it: 0.75
    // moves the bar to 750.
    progress->fractionCompleted.set(0.75);
    progress->localizedAdditionalDescription.set("About a minute left");
    settle();
    onMain([&] {
        EXPECT_EQ(m_pane->progressBar()->value(), 750);
        EXPECT_EQ(m_pane->progressMessage(), "About a minute left");
    });

    // The finished list is empty, so there is no first product to name; the log must say that the
    // key is unavailable.
    deliver([](auto& delegate) { delegate.installDidFinishSuccessfullyForUpdates({}); });
    EXPECT_EQ(title(), localized("MIGRATION_UPDATE_RESTARTING"));
    EXPECT_TRUE(log.contains("Installed minor software update: ProductKey unavailable."));
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
}

TEST_F(UpdatePane, AFailedInstallUndoesTheMarkersSaysWhyAndGoesBack) {
    m_updates->state->with([](auto& now) { now.products = std::vector<Product>{{"071-90210"}}; });
    // The administrator's number in the credentials must come out as the install's userID, 501.
    showPane(Dictionary{{"mvtAuthenticatedAdminUID", 501}});
    ASSERT_TRUE(eventually([&] { return m_updates->state->get().installing.has_value(); }));
    EXPECT_EQ(m_updates->state->get().options.userID, 501u);

    deliver([](auto& delegate) {
        delegate.installDidBeginForUpdates({{"071-90210"}},
                                           std::make_shared<SoftwareUpdate::InstallProgress>());
    });
    // Code 101 selects the insufficient power text. The table in the next test has code 3, which
    // gets the general one.
    deliver([](auto& delegate) {
        delegate.installDidFinishWithError(Error("Update", 101, "Not enough power"),
                                           {{"071-90210"}});
    });
    onMain([&] {
        EXPECT_FALSE(m_controller->isUpdating());
        EXPECT_EQ(m_host->updateMarkers, 0);
    });
    // Its one button leaves the pane: Escape and the close button wait for it.
    onMain([] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible()) {
                pressKey(*alert, Qt::Key_Escape);
                alert->close();
            }
    });
    settle();
    // Neither the key nor the close request counted as an answer: the chooser has not moved, and
    // answerAlert() still finds the alert visible.
    EXPECT_EQ(onMain([&] { return m_controller->currentPaneID(); }), PVPaneIdentifier::Update);
    EXPECT_EQ(answerAlert(),
              localized("MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_INSUFFICIENT_POWER"));
    settle();
    EXPECT_EQ(onMain([&] { return m_controller->currentPaneID(); }),
              PVPaneIdentifier::SourceSelection);
    EXPECT_TRUE(m_pane->paneStory().contains(" | Alert shown | Alert dismissed"));
}

TEST_F(UpdatePane, EachFailureHasItsOwnExplanation) {
    // An empty installError means that the scan itself ends the run, so no install is waited for.
    struct Case {
        Result<std::vector<Product>> found;
        std::optional<Error> installError;
        const char* text;
    };
    // A scan that fails and a scan that finds nothing share one text; an install that fails after
    // a product was found has another.
    const std::vector<Case> cases = {
        {fail(Error("Update", 7, "The catalogue cannot be read")), std::nullopt,
         "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_SCAN_FAILED_GENERIC"},
        {std::vector<Product>{}, std::nullopt,
         "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_SCAN_FAILED_GENERIC"},
        {std::vector<Product>{{"071-1"}}, Error("Update", 3, "The disk is full"),
         "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_UPDATE_FAILED_GENERIC"},
    };
    for (const Case& test : cases) {
        // Without the reset, a request left from an earlier round would satisfy the wait below
        // before the new pane had asked.
        m_updates->state->with([&](auto& now) {
            now.products = test.found;
            now.installing.reset();
        });
        const LogCapture log;
        showPane();
        if (test.installError) {
            ASSERT_TRUE(eventually([&] { return m_updates->state->get().installing.has_value(); }));
            deliver(
                [&](auto& delegate) { delegate.installDidFinishWithError(test.installError, {}); });
        }
        ASSERT_TRUE(eventually([] { return onMain([] { return PVAlert::openCount(); }) == 1; }));
        EXPECT_EQ(answerAlert(), localized(test.text)) << test.text;
        // The alert's text is general, so the service's own reason has to reach the log.
        if (!test.found) {
            EXPECT_TRUE(log.contains("The catalogue cannot be read"));
        }
        // showPane() builds a new pane, chooser and window each round, so the old ones are
        // released here, on the main thread, and their queued work is settled first.
        onMain([&] {
            m_pane.reset();
            m_controller.reset();
            m_window.reset();
        });
        settle();
    }
}

TEST(SoftwareUpdateService, ThisComputerHasNoUpdatesToOffer) {
    // The service is used directly, with an empty delegate. Its scan must fail as unavailable, not
    // succeed with an empty list.
    const auto controller = SoftwareUpdate::createDefault()->createController({});
    const Result<std::vector<Product>> products = controller->migrationEligibleProducts();
    ASSERT_FALSE(products);
    EXPECT_TRUE(products.error().is(PlatformError::Unavailable));
}

} // namespace
} // namespace portavo::test
