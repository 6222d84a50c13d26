// The customize pane and its view, through the welcome controller, against a real daemon that
// sees the old sample computer as a disk.

#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVCustomizeDataController.h"
#include "assistant/customize/PVCustomizeTreeModel.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "platform/base/Log.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTreeView>

#include <filesystem>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using State = PVCustomizeTreeNodeState;

/// The chooser, with the source already confirmed.
class PickedSource final : public FakePane<PVSourceSelectionPane> {
public:
    // Both arguments are moved on: the journal and parent into the base, the source into m_source.
    // The fixture builds this pane only when the factory is asked, so it gets the source that
    // SetUp found.
    PickedSource(std::shared_ptr<PaneJournal> journal, PVPaneFactory::Parent parent,
                 std::shared_ptr<PVSystem_Client> source)
        : FakePane("chooser", std::move(journal), std::move(parent)), m_source(std::move(source)) {}
    // Answers from the start with the source given at construction, so one Continue on the chooser
    // is enough to reach the customize pane.
    std::shared_ptr<PVSystem_Client> finalSystemSelected() const override { return m_source; }
    void pressedRightButton() override {}
    bool pressedLeftButton() override { return true; }

private:
    std::shared_ptr<PVSystem_Client> m_source;
};

/// Steps that show nothing and go straight on, noting that they were asked.
struct PassingSteps {
    // Shared with the test, which compares its events in order. The order in which the steps are
    // asked is therefore part of what is checked.
    std::shared_ptr<PaneJournal> journal;
    std::vector<std::string> standardUsers;

    // Each step keeps a plain pointer to the PassingSteps that made it and owns nothing through
    // it. That object has to outlive its steps; in the fixture, m_steps is declared before the
    // panes and the controller and so is destroyed after them.
    struct Passwords final : PVCustomizePasswordStep {
        PassingSteps* steps;
        // False means that there is nothing to collect, so the sequence goes on within the same
        // press instead of stopping at a password tab.
        bool setupPasswordCollection() override {
            steps->journal->events.push_back("passwords");
            return false;
        }
        std::vector<std::string> getStandardUserNamesWeAreMigrating() const override {
            return steps->standardUsers;
        }
        // Calls dismissed before returning, as if the person had closed the reminder at once;
        // without that call whoever waits for it would not go on.
        void remindToNoteDownPasswordForStandardUsers(const std::vector<std::string>&,
                                                      std::function<void()> dismissed) override {
            steps->journal->events.push_back("reminder");
            dismissed();
        }
        QWidget* passwordTab() override { return new QWidget; }
    };
    struct Conflicts final : PVCustomizeConflictStep {
        PassingSteps* steps;
        // The flag is read when the step is asked, not when it is made, so a test can change it
        // between two presses of Continue. True reports the sheet as cancelled, false lets the
        // sequence go on.
        void proceedToConflictResolution(std::function<void(bool)> ended) override {
            steps->journal->events.push_back("conflicts");
            ended(steps->cancelConflicts);
        }
    };
    struct Encryption final : PVCustomizeEncryptionStep {
        PassingSteps* steps;
        // Answers with a default submission rather than nullopt, and before it returns, so no
        // sheet or further event is needed to finish the sequence.
        void showCryptwellManagementIfNeeded(
            std::function<void(std::optional<PVCryptwellSubmission>)> ended) override {
            steps->journal->events.push_back("encryption");
            ended(PVCryptwellSubmission{});
        }
        std::optional<std::string> fdePassword() const override { return std::nullopt; }
    };
    bool cancelConflicts = false;

    // The three makers capture this and build a new step on each call. What they return must not
    // be used after this object is gone.
    PVCustomizeAcceptSteps make() {
        return {
            .passwords =
                [this](auto) {
                    auto step = std::make_unique<Passwords>();
                    // Set before the step is handed out, since its overrides reach the journal and
                    // the flags through this pointer.
                    step->steps = this;
                    return step;
                },
            .conflicts =
                [this](auto) {
                    auto step = std::make_unique<Conflicts>();
                    step->steps = this;
                    return step;
                },
            .encryption =
                [this](auto) {
                    auto step = std::make_unique<Encryption>();
                    step->steps = this;
                    return step;
                },
        };
    }
};

// Runs the real customize pane between a fake chooser and other fake panes. Tests act on the
// controller as the host would, and read the result from three places: the current pane, the
// recorded state of the host's Continue button, and the submissions seen in the log. Controller
// and view are touched on the main thread through onMain, and settle follows a step that may leave
// work queued.
class CustomizePane : public AssistantTest {
protected:
    // The daemon has to run before the scanner can report its volumes. Without a source there is
    // nothing to customize, so a null result stops the test here.
    void SetUp() override {
        ASSERT_OK(m_withSource.ensureDaemon());
        m_source = findSource();
        ASSERT_NE(m_source, nullptr);
    }
    // Alerts go first and without their actions, so that closing them cannot drive a controller
    // that is being taken down. Panes and controller are then let go on the main thread, and
    // settle runs what that left queued before the members are destroyed.
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_customizes.clear();
            m_controller.reset();
        });
        settle();
    }

    std::shared_ptr<PVSystem_Client> findSource() {
        const auto scanner = PVSystemScanner_Client::sharedScannerClient();
        // The watch is a member, so it lives as long as the fixture and not just for this search.
        scanner->addScannerClient(m_watch);
        std::shared_ptr<PVSystem_Client> found;
        // The result of the wait is not needed: after 60 seconds without a match, found is still
        // null, and SetUp asserts on that.
        eventually(
            [&] {
                // A volume counts only when it is local, mounted and has a path; the path is
                // tested before it is read. The match on "Old" is case-sensitive, so the
                // lower-case folder name "old" alone does not satisfy it. If several match, the
                // last one is taken.
                for (const auto& system : scanner->allSystems()) {
                    if (system->systemType() == PVSystemType::LocalVolume &&
                        system->state() == PVSystemState::Mounted && system->path() &&
                        system->path()->string().contains("Old"))
                        found = system;
                }
                return found != nullptr;
            },
            60s);
        return found;
    }

    // With terms, the originating application and the warranty flag change together, which is what
    // makes the controller hold the request back for the host's terms. Without them a finished
    // sequence submits directly.
    void makeController(bool withTerms = false) {
        PVPaneFactory panes = m_panes.factory();
        panes.sourceSelection = [this](auto parent) {
            return std::make_shared<PickedSource>(m_panes.journal, parent, m_source);
        };
        panes.customize = [this](auto parent, auto system,
                                 bool again) -> std::shared_ptr<PVCustomizePane> {
            // m_realSteps is read when the pane is made, not when the controller is. A test that
            // wants the assistant's own steps has to set it before it continues from the chooser.
            auto pane = PVCustomizeDataController::create(
                parent, system, again,
                m_realSteps ? PVCustomizeAcceptSteps::standard() : m_steps.make());
            // A second owner beside the controller, so tests can reach the pane. It also keeps the
            // pane alive after the controller drops it, until the vector is cleared.
            m_customizes.push_back(pane);
            return pane;
        };
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = withTerms ? PVRequestOriginatingApplication::Ondra
                                             : PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .shouldShowHWWarranty = withTerms,
                 .panes = std::move(panes)});
        });
        onMain([&] { m_controller->templateView(); });
    }

    Pane current() {
        return onMain([&] { return m_controller->currentPaneID(); });
    }
    void pressContinue() {
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
    }
    /// As the host shows a page.
    void showPage() {
        // The three calls keep the order of a host: the page is fetched, then announced, then
        // reported as visible.
        onMain([&] {
            m_controller->templateView();
            m_controller->currentViewWillAppear();
            m_controller->currentViewDidAppear();
        });
        settle();
    }
    // Gives the view of the pane made last, so at least one customize pane must exist. Tests also
    // call this from inside onMain blocks, where it nests.
    std::shared_ptr<PVMigrationCustomizeViewController> view() {
        return onMain([&] { return m_customizes.back()->customizeViewController(); });
    }
    /// Welcome, the picked source, and pane 3 once its tree is there and sized.
    void walkToCustomize() {
        makeController();
        // The first press leaves the welcome page, the second confirms the picked source. Exactly
        // one customize pane must have been made by then, though it becomes current only later.
        pressContinue();
        ASSERT_EQ(current(), Pane::SourceSelection);
        pressContinue();
        ASSERT_EQ(m_customizes.size(), 1u);
        ASSERT_TRUE(eventually([&] { return current() == Pane::Customize; }, 60s));
        showPage();
        ASSERT_TRUE(eventually(
            [&] {
                // Each poll first lets pending work run, then asks for a tree, a root, finished
                // sizing and an enabled Continue. The tree may still be null at this point, hence
                // the guarded read. Pressing Continue before all of this holds would test the
                // loading state instead.
                settle();
                return onMain([&] {
                    const auto tree = view()->tree();
                    const auto root = tree ? tree->root.get() : nullptr;
                    return root && !root->selectedItemsStillSizing.get() && m_host->nextEnabled;
                });
            },
            120s));
    }
    /// The requests that reached the daemon's queue.
    std::size_t queuedRequests() const {
        // With the error code overload, a queue folder that does not exist yet gives an empty
        // iteration and thus 0, not an exception. Only regular files count, so subfolders do not.
        const std::filesystem::path queue = (hostPath() / "Library/Portavo/Queue").bytes;
        std::error_code error;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(queue, error))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
    int loggedSubmissions() const { return m_submissions.load(); }

    sample::Computer m_old = must(sample::makeOldComputer(m_folder.path() / "old"));
    // Serves the host root and, as a volume, the same folder in which m_old was built. m_old is
    // declared before it, so the computer exists when the daemon starts in SetUp.
    PVDaemonLauncher m_withSource{{.root = hostPath(), .volumes = {m_folder.path() / "old"}}};
    std::shared_ptr<VolumeWatch> m_watch = std::make_shared<VolumeWatch>();
    std::shared_ptr<PVSystem_Client> m_source;
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    PassingSteps m_steps{.journal = std::make_shared<PaneJournal>()};
    bool m_realSteps = false;
    std::vector<std::shared_ptr<PVCustomizeDataController>> m_customizes;
    std::shared_ptr<PVWelcomeController> m_controller;
    /// Each submission logs the tree's root once.
    std::atomic<int> m_submissions = 0;
    // Log lines may come from other threads than the test's, hence the atomic counter. The
    // observation is declared last, so it starts after the counter exists and ends before the
    // counter is destroyed.
    Observation m_log = Log::observe([this](const LogLevel&, const std::string& line) {
        if (line.contains("Customize Space: Node \"__root\""))
            ++m_submissions;
    });
};

TEST_F(CustomizePane, OneContinueRunsTheStepsSubmitsAndMovesOnToProgress) {
    walkToCustomize();
    onMain([&] {
        // The outline shows the tree in words, not keys, and its check boxes are the selection.
        auto* outline = view()->outlineView();
        auto* model = view()->outlineModel();
        // More than two rows shows that the outline was filled from the tree, so the loop below
        // does not pass by having nothing to look at.
        ASSERT_GT(model->rowCount(), 2);
        bool sawApplications = false;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString name = model->index(row, 0).data().toString();
            EXPECT_FALSE(name.startsWith("USER_CHOICE")) << name.toStdString();
            sawApplications |= name == qtext(localized("USER_CHOICE_MIGRATE_APPS"));
        }
        EXPECT_TRUE(sawApplications);
        EXPECT_TRUE(outline->isVisibleTo(view()->view()));
        EXPECT_FALSE(view()->spaceSummaryLabel()->text().isEmpty());
        EXPECT_FALSE(view()->spaceSummaryLabel()->text().contains("{}"));
    });

    pressContinue();
    ASSERT_TRUE(eventually([&] { return current() == Pane::Progress; }));
    // The password step is asked twice, at the start and again after encryption. Both times it
    // answers false, so one press runs through all four events. No reminder appears, as
    // standardUsers is empty.
    EXPECT_EQ(m_steps.journal->events,
              (std::vector<std::string>{"passwords", "conflicts", "encryption", "passwords"}));
    EXPECT_TRUE(m_customizes.back()->paneStory().contains("R.B.A [Next]"));
    // The request reaches the queue folder some time after the pane has changed, so this polls.
    // The exact number of submissions is taken from the log instead.
    EXPECT_TRUE(eventually([&] { return queuedRequests() >= 1; }, 30s));
    EXPECT_EQ(loggedSubmissions(), 1);
}

TEST_F(CustomizePane, TheAssistantsOwnStepsAskForTheAdministratorsPasswordFirst) {
    // Has to come before the walk, during which the pane is made with its steps.
    m_realSteps = true;
    walkToCustomize();
    pressContinue();
    // Anna administers the old computer: the password tab comes, and Continue waits for her.
    EXPECT_EQ(current(), Pane::Customize);
    EXPECT_EQ(onMain([&] { return view()->viewModeTabIndex(); }),
              PVCustomizeViewModeTab::CollectingPasswords);
    EXPECT_TRUE(
        onMain([&] { return m_controller->customizeDataController()->isCollectingPasswords(); }));
    EXPECT_TRUE(eventually([&] {
        settle();
        return !m_host->nextEnabled;
    }));
    // The sequence has stopped at the password tab, so nothing may have been sent yet.
    EXPECT_EQ(loggedSubmissions(), 0);
    // Back leaves the tab, not the pane.
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    EXPECT_EQ(current(), Pane::Customize);
    EXPECT_EQ(onMain([&] { return view()->viewModeTabIndex(); }),
              PVCustomizeViewModeTab::AdvancedTree);
    EXPECT_TRUE(eventually([&] {
        settle();
        return m_host->nextEnabled.load();
    }));
}

TEST_F(CustomizePane, OutlineCheckBoxesSetTheSelectionAndNothingSelectedTurnsContinueOff) {
    walkToCustomize();
    onMain([&] {
        auto* model = view()->outlineModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto index = model->index(row, 0);
            // Rows without a check box are passed over, since they cannot be set through the
            // model.
            if (model->flags(index) & Qt::ItemIsUserCheckable) {
                EXPECT_TRUE(model->setData(index, Qt::Unchecked, Qt::CheckStateRole));
            }
        }
        // Read in a second pass, after all the boxes are cleared, and over every row including
        // those without a check box: each one must have ended up Off.
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_EQ(PVCustomizeTreeModel::nodeOf(model->index(row, 0))->userSelected.get(),
                      State::Off);
    });
    ASSERT_TRUE(eventually([&] {
        settle();
        return !m_host->nextEnabled;
    }));
    // Continue does nothing now but press into the sequence again.
    onMain([&] {
        // One checked row is enough to turn Continue on again.
        auto* model = view()->outlineModel();
        model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    });
    EXPECT_TRUE(eventually([&] {
        settle();
        return m_host->nextEnabled.load();
    }));
}

TEST_F(CustomizePane, SpaceOnAnOutlineRowTicksAndUnticksIt) {
    walkToCustomize();
    onMain([&] {
        auto* outline = view()->outlineView();
        auto* model = view()->outlineModel();
        const QModelIndex first = model->index(0, 0);
        const auto node = PVCustomizeTreeModel::nodeOf(first);
        // The loop expects Off and then On, which holds only if the row starts checked and can be
        // toggled.
        ASSERT_TRUE(model->flags(first) & Qt::ItemIsUserCheckable);
        ASSERT_EQ(node->userSelected.get(), State::On);
        outline->setFocus();
        outline->setCurrentIndex(first);
        for (const State expected : {State::Off, State::On}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
            // sendEvent delivers before it returns, so the node can be read right after the
            // release without waiting.
            QApplication::sendEvent(outline, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
            QApplication::sendEvent(outline, &release);
            EXPECT_EQ(node->userSelected.get(), expected);
        }
    });
}

TEST_F(CustomizePane, TooLittleSpaceTurnsContinueOffAndSaysSoInRed) {
    walkToCustomize();
    const auto tree = onMain([&] { return view()->tree(); });
    // As the tree computes it: exactly nothing left is not enough. The daemon's own estimate of
    // the free space may still arrive and is put back each time.
    ASSERT_TRUE(eventually([&] {
        onMain([&] { tree->freeSpace.set(0); });
        settle();
        return !m_host->nextEnabled;
    }));
    onMain([&] {
        EXPECT_FALSE(view()->sufficientSpaceToMigrate());
        const PVStyledText text = view()->spaceSummaryLabel()->styledText();
        EXPECT_EQ(text.role, PVStyledText::Role::Red);
        // The section call keeps what stands before the first X: a text such as "Needs X of Y"
        // would give "Needs ". The comparison therefore holds whatever sizes the label shows.
        EXPECT_TRUE(text.text.startsWith(
            qtext(localized("USER_CHOICE_NOSPACE_ADVANCED", "X", "Y")).section("X", 0, 0)));
    });
    // While the daemon classifies the files, its own words stand there.
    onMain([&] { view()->customizeClient()->pathingProgressMessage.set("Looking at 12 files"); });
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return view()->spaceSummaryLabel()->text() == "Looking at 12 files"; });
    }));
    onMain([&] {
        // Both have to change: the message gives the label back to the space summary, and a single
        // free byte is already enough, against 0 above.
        view()->customizeClient()->pathingProgressMessage.set(std::nullopt);
        tree->freeSpace.set(1);
    });
    EXPECT_TRUE(eventually([&] {
        settle();
        return m_host->nextEnabled.load();
    }));
    onMain([&] {
        // Free space that is not known counts as sufficient, so a missing estimate does not block
        // the migration.
        tree->freeSpace.set(std::nullopt);
        EXPECT_TRUE(view()->sufficientSpaceToMigrate());
    });
}

TEST_F(CustomizePane, AnOverriddenTargetReachesOnlyTheTreeAndAnUnknownOneIsIgnored) {
    makeController();
    const auto here = PVSystem_Client::currentSystem();
    ASSERT_NE(here, nullptr);
    // Builds a view under the override, waits until it is ready and returns the target of its
    // tree. The variable stays set until then, because the target is settled while the view loads,
    // and it is removed before the next call.
    const auto treeFor = [&](const char* overridden) {
        ::setenv("PVOVERRIDEMIGRATIONTARGET", overridden, 1);
        const auto made = onMain([&] {
            auto view = PVMigrationCustomizeViewController::create({}, m_steps.make());
            view->setupForSystem(m_source, {});
            return view;
        });
        EXPECT_TRUE(eventually(
            [&] { return onMain([&] { return made->customizationIsReady.get(); }); }, 60s));
        ::unsetenv("PVOVERRIDEMIGRATIONTARGET");
        const auto target = onMain([&] { return made->tree()->targetSystem(); });
        onMain([&] { made->pressedBackButton(); });
        Queue::main().async([gone = made] {});
        return target;
    };
    std::vector<std::string> lines;
    // Declared after lines, so it stops observing before the vector it writes to is destroyed.
    const auto observation = Log::observe([&](const LogLevel&, const std::string& line) {
        if (line.contains("TARGET PATH OVERRIDE: "))
            lines.push_back(line);
    });
    EXPECT_EQ(treeFor("/Volumes/Nowhere/"), here);
    // The daemon's root is this computer's volume, found by its path.
    ASSERT_TRUE(here->path());
    const std::string root = here->path()->string();
    // An override that is taken and one that is ignored both give this system here. Only the log
    // lines checked below tell the two apart.
    EXPECT_EQ(treeFor(root.c_str()), here);
    // The source's own disk cannot be its target: the tree would fail to find its users'
    // conflicts.
    ASSERT_TRUE(m_source->path());
    const std::string sourceRoot = m_source->path()->string();
    EXPECT_EQ(treeFor(sourceRoot.c_str()), here);
    settle();
    // One line for each call, in the order of the calls, so the index names the case.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].contains("Could not find system rooted at /Volumes/Nowhere, ignoring"))
        << lines[0];
    EXPECT_TRUE(lines[1].contains(fmt::format("Targetting system at {} rather than /",
                                              Path(root).withoutTrailingSlash().string())))
        << lines[1];
    EXPECT_TRUE(lines[2].contains(fmt::format("The system at {} is the source, ignoring override.",
                                              Path(sourceRoot).withoutTrailingSlash().string())))
        << lines[2];
}

TEST_F(CustomizePane, APaneThatIsNotToCustomizeAgainNeverSaysItIsReady) {
    makeController();
    pressContinue();
    ASSERT_EQ(current(), Pane::SourceSelection);
    auto pane = onMain([&] {
        // Made directly with again as false, beside the controller's own flow, so it is not in
        // m_customizes and the test has to take it down itself.
        return PVCustomizeDataController::create(m_controller, m_source, false, m_steps.make());
    });
    // Waits until the view itself is ready; only then does the pane's refusal to say so mean
    // anything.
    EXPECT_TRUE(eventually(
        [&] {
            return onMain(
                [&] { return pane->customizeViewController()->customizationIsReady.get(); });
        },
        60s));
    settle();
    EXPECT_FALSE(onMain([&] { return pane->isCustomizationReady(); }));
    EXPECT_EQ(current(), Pane::SourceSelection);
    onMain([&] {
        // The pane is told that it is left before its last reference here goes, both on the main
        // thread.
        pane->exitingThisPane();
        pane.reset();
    });
    settle();
}

TEST_F(CustomizePane, BackReleasesTheClientAndIsNoLostDaemon) {
    walkToCustomize();
    // Weak, so that the test does not itself keep alive the client whose release it checks.
    const std::weak_ptr<PVCustomize_Client> client = view()->customizeClient();
    ASSERT_FALSE(client.expired());
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    EXPECT_EQ(current(), Pane::SourceSelection);
    EXPECT_EQ(onMain([&] { return m_controller->customizeDataController(); }), nullptr);
    // The fixture's own reference to the pane must go too, or the client could stay alive through
    // it and the wait below would run out.
    onMain([&] { m_customizes.clear(); });
    settle();
    EXPECT_TRUE(eventually([&] {
        settle();
        return client.expired();
    }));
    settle();
    EXPECT_FALSE(onMain([&] { return m_controller->daemonCrashed(); }));
    EXPECT_EQ(current(), Pane::SourceSelection);
    // The next Continue customizes afresh.
    pressContinue();
    EXPECT_TRUE(eventually([&] { return current() == Pane::Customize; }, 60s));
    // The vector was cleared above, so one entry means that a new pane was made.
    EXPECT_EQ(m_customizes.size(), 1u);
}

TEST_F(CustomizePane, ACancelledConflictSheetSubmitsNothingAndTheNextContinueStartsOver) {
    walkToCustomize();
    m_steps.cancelConflicts = true;
    pressContinue();
    EXPECT_EQ(current(), Pane::Customize);
    EXPECT_FALSE(onMain([&] { return view()->requestReadyToBeSubmitted(); }));
    m_steps.cancelConflicts = false;
    pressContinue();
    EXPECT_TRUE(eventually([&] { return current() == Pane::Progress; }));
    // Counted over both presses: the cancelled one added nothing, the second one added one.
    EXPECT_EQ(loggedSubmissions(), 1);
}

TEST_F(CustomizePane, TheTermsHoldTheRequestBackAndItIsSentOnceAfterThem) {
    // Set up by hand, since walkToCustomize would make a controller without terms.
    makeController(true);
    pressContinue();
    pressContinue();
    ASSERT_TRUE(eventually([&] { return current() == Pane::Customize; }, 60s));
    showPage();
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            // Continue is tested first, so the tree is read only once it is on.
            return m_host->nextEnabled && onMain([&] {
                       const auto root = view()->tree()->root.get();
                       return !root->selectedItemsStillSizing.get();
                   });
        },
        120s));

    // The sequence ends with the request held back, and the host's terms come first.
    pressContinue();
    EXPECT_TRUE(onMain([&] { return view()->requestReadyToBeSubmitted(); }));
    EXPECT_EQ(loggedSubmissions(), 0);
    EXPECT_EQ(current(), Pane::Customize);
    // True stands for accepted terms: the controller then submits the held request and moves on in
    // one go.
    onMain([&] { m_controller->returnFromSideTrip(PVSideTrip::TermsAgreement, true); });
    settle();
    ASSERT_EQ(current(), Pane::Progress);
    EXPECT_EQ(loggedSubmissions(), 1);

    // Back to pane 3, as after too little space: the view submits by itself now, and the move to
    // pane 4 sends nothing more.
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    ASSERT_EQ(current(), Pane::Customize);
    showPage();
    ASSERT_TRUE(eventually([&] {
        settle();
        return m_host->nextEnabled.load();
    }));
    pressContinue();
    ASSERT_TRUE(eventually([&] { return current() == Pane::Progress; }));
    // The total for both passes: one sent after the terms, one by the view itself.
    EXPECT_EQ(loggedSubmissions(), 2);
}

TEST_F(CustomizePane, TheReconnectAlertComesOnceAndGoesWithoutCancelling) {
    walkToCustomize();
    const auto pane = m_customizes.back();
    onMain([&] {
        // Two notices of the same loss must share one alert, so the count is 1 and not 2.
        pane->displayAlertForLosingSourceDisk(true);
        pane->displayAlertForLosingSourceDisk(true);
    });
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 1);
    // Escape puts it out of the way and keeps the choices; the disk's return still ends it.
    onMain([&] {
        // The alert is found as the visible message box among the top-level widgets, as the test
        // holds no pointer to it.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                pressKey(*box, Qt::Key_Escape);
    });
    settle();
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
    EXPECT_FALSE(onMain([&] { return m_controller->wasCanceled(); }));
    EXPECT_EQ(current(), Pane::Customize);
    // Once put away, the alert does not come back for the same loss, even when the loss is
    // reported again.
    onMain([&] { pane->displayAlertForLosingSourceDisk(true); });
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
    onMain([&] { pane->displayAlertForLosingSourceDisk(false); });
    settle();
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
    EXPECT_FALSE(onMain([&] { return m_controller->wasCanceled(); }));
    EXPECT_EQ(current(), Pane::Customize);
    // A second report of the return finds nothing open and must change nothing.
    onMain([&] { pane->displayAlertForLosingSourceDisk(false); });
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 0);
}

} // namespace
} // namespace portavo::test
