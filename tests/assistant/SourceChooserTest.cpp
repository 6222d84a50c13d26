/*
 * Tests the page on which a person picks the computer, disk or backup to migrate from, first
 * through its small helpers and then as a whole. The fixture puts the real source selection
 * between fake panes, on a real daemon that finds one disk named "Old Disk". Systems reach the
 * chooser from that daemon, through the shared scanner client, or as mirrors built from
 * dictionaries. A test then selects, goes back or answers an alert, and looks at the chooser's
 * state, at the host's Continue button and at the list of systems handed to the customization.
 * Widgets and controllers are touched on the main thread, and settle() lets queued work finish
 * before a result is read.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVAssistantIcons.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/source/PVSelectSourceDetailDisplayNameTransformer.h"
#include "assistant/source/PVSelectSourceDetailDisplayStateTransformer.h"
#include "assistant/source/PVSelectSourceDetailIneligibilityDescriptionTransformer.h"
#include "assistant/source/PVSelectSourceDetailTableCellView.h"
#include "assistant/source/PVSelectSourceDetailTableDelegate.h"
#include "assistant/source/PVSelectSourceViewController.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "assistant/source/PVSourceIcons.h"
#include "assistant/source/PVSourceSelectionController.h"
#include "assistant/source/PVSystemPickerView.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/BetaProgram.h"
#include "platform/system/processes/Environment.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "service/client/systems/PVSystem_Client_BackloreBased.h"
#include "support/FakeWirelessNetwork.h"

#include <QAccessible>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimeZone>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using Tab = PVSelectSourceDetailTab;

// Builds the client's side of a system from a dictionary like those the daemon sends. Without an
// identifier the class name serves as one, so a test that uses two systems of one class has to
// name at least one of them itself. The result is null if the system made is not of the asked
// Kind, which is why callers check it first.
template <typename Kind = PVSystem_Client>
std::shared_ptr<Kind> mirror(std::string_view daemonClass, Dictionary keys) {
    put(keys, "representedClass", Value(std::string(daemonClass)));
    if (lookUp(keys, "primaryIdentifier").isNone())
        put(keys, "primaryIdentifier", Value(std::string(daemonClass)));
    return std::dynamic_pointer_cast<Kind>(PVSystem_Client::proxyFromDict(keys));
}

// Each row holds this computer's version, the source's version and whether an update is offered.
// 13.4 with a 13.6 source gives yes, and 13.6 with 14.1 gives no because the major differs. In the
// 10.x line the second number counts as the major, so 10.15.6 to 10.15.7 is offered and 10.14.6 to
// 10.15.1 is not. A third number alone, as in 14.1.2 over 14.1, is not enough, and neither is a
// version that is missing on either side.
TEST(SourceChooserVersions, AnUpdateIsOfferedOnlyForANewerMinorOfTheSameMajor) {
    const struct {
        std::optional<std::string> target;
        std::optional<std::string> source;
        bool needed;
    } cases[] = {
        {"13.4", "13.6", true},        {"13.6", "14.1", false},       {"10.15.6", "10.15.7", true},
        {"10.14.6", "10.15.1", false}, {std::nullopt, "13.6", false}, {"13.4", std::nullopt, false},
        {"14.1", "14.1.2", false},     {"10.15.7", "10.15.6", false},
    };
    for (const auto& [target, source, needed] : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", target.value_or("none"), source.value_or("none")));
        // The call takes the source first and the target second, the other way round from the
        // columns of the table.
        EXPECT_EQ(PVSelectSourceViewController::shouldUpdateToMatchProductVersion(source, target),
                  needed);
    }
    // Keeps the first two numbers: 10.15.7 loses its last one, and 14.1 stays as it is.
    EXPECT_EQ(PVSelectSourceViewController::oneDecimalVersion("10.15.7"), "10.15");
    EXPECT_EQ(PVSelectSourceViewController::oneDecimalVersion("14.1"), "14.1");
}

// The labels must count calendar days, not spans of 24 hours. From midnight on 28 March to
// midnight on 30 March only 47 hours pass, and 47 / 24 gives one whole day, so a count by hours
// would call the 28th yesterday.
TEST(SourcePickerItems, YesterdayIsOneCalendarDayEvenAfterAShortDay) {
    // Summer time began on 29 March 2026 in Berlin: that day had 23 hours.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // The moments are built in an explicit zone, while TZ and tzset give the process the same one.
    // Both sides then agree on where a day begins, wherever the test runs.
    const QTimeZone berlin("Europe/Berlin");
    const auto at = [&](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), berlin);
    };
    const auto date = [](const QDateTime& moment) {
        return Date{static_cast<double>(moment.toSecsSinceEpoch())};
    };
    // Fixed instead of read from the clock, so the short day always lies directly before it.
    const QDateTime now = at(30, 10, 0);
    using Transformer = PVSelectSourceDetailDisplayNameTransformer;
    EXPECT_EQ(Transformer::datedLabel(date(at(30, 0, 5)), now), localized("DAY_IS_TODAY"));
    EXPECT_EQ(Transformer::datedLabel(date(at(29, 23, 59)), now), localized("DAY_WAS_YESTERDAY"));
    // Two days back is shown with its date, never as yesterday.
    const std::string twoDaysBack = Transformer::datedLabel(date(at(28, 23, 30)), now);
    EXPECT_NE(twoDaysBack, localized("DAY_WAS_YESTERDAY"));
    EXPECT_TRUE(twoDaysBack.contains("28")) << twoDaysBack;
}

// Draws the same placeholder with different icon names and compares the pixels with the icon
// expected. A name that leads out of the icon folder, has another ending or matches no file must
// fall back to the general icon.
TEST(SourcePickerItems, AnIneligiblePlaceholderIsDrawnWithItsOwnIconWhereItHasOne) {
    ensureApplication();
    const struct {
        std::optional<std::string> own;
        std::string_view drawn;
    } cases[] = {
        {"SadDralmontLaptop.svg", "SadDralmontLaptop"},
        {"SadDralmontRack.svg", "SadDralmontRack"},
        {std::nullopt, "source-unavailable"},
        // Only a file among the icons, and only one that is there.
        {"../icons/SadDralmontLaptop.svg", "source-unavailable"},
        {"SadDralmontLaptop.png", "source-unavailable"},
        {"SadNoSuchModel.svg", "source-unavailable"},
    };
    onMain([&] {
        for (const auto& [own, drawn] : cases) {
            SCOPED_TRACE(own.value_or("none"));
            Dictionary keys{{"systemType", Value(9)},
                            {"ineligible", Value(true)},
                            {"ineligibleReasonKey", Value("INELIGIBLE_DIALOG_MESSAGE")}};
            // The key is left out altogether when there is no icon, which is the third row of the
            // table.
            if (own)
                put(keys, "overrideIcon", Icon{*own, 32}.toValue());
            const auto placeholder = mirror("PVSystem_Daemon_Ineligible", std::move(keys));
            ASSERT_NE(placeholder, nullptr);
            const QImage expected = assistantPixmap(drawn, 64, 1.0).toImage();
            // Two null images compare equal, so without this check a misspelt icon name could make
            // the comparison below pass.
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(sourcePixmap(*placeholder, 64, 1.0).toImage(), expected);
        }
    });
}

// Fixes the Update identifier in a default constructor, so the fake pane built on it answers as
// the update pane.
struct UpdateKind : PVPaneProtocol {
    UpdateKind() : PVPaneProtocol(PVPaneIdentifier::Update) {}
};
class FakeUpdate final : public FakePane<UpdateKind> {
public:
    using FakePane::FakePane;
};

/// A computer on the network, as the daemon would report it.
Dictionary networkSource(Dictionary keys) {
    // The identifier is fixed, so every dictionary made here speaks of the same computer. A first
    // one can make it appear and later ones change it.
    put(keys, "representedClass", Value("PVSystem_Daemon_Network"));
    put(keys, "primaryIdentifier", Value("annas-computer"));
    put(keys, "systemType", Value(10));
    put(keys, "volumeName", Value("Anna’s Computer"));
    // State 0 is only the default. Tests that move the connection along pass a state of their own.
    if (lookUp(keys, "state").isNone())
        put(keys, "state", Value(0));
    return keys;
}

/// The chooser on a real daemon that sees the used computer's disk.
class SourceChooser : public AssistantTest {
protected:
    SourceChooser() : AssistantTest(true) {}

    // The daemon starts before the controller is made. The factory comes from the fake panes and
    // three entries are replaced: the source selection is the real one, while the update and
    // customize panes are fakes that write to the shared journal.
    void SetUp() override {
        startDaemon();
        PVPaneFactory panes = m_panes.factory();
        panes.sourceSelection =
            [](PVPaneFactory::Parent parent) -> std::shared_ptr<PVSourceSelectionPane> {
            return PVSourceSelectionController::create(std::move(parent));
        };
        panes.update = [this](auto parent) {
            return std::make_shared<FakeUpdate>("update", m_panes.journal, parent);
        };
        panes.customize = [this](auto parent, std::shared_ptr<PVSystem_Client> system, bool) {
            // Records what was handed over before the fake is even built, so the list tells which
            // source was taken and how often. The fake is kept as well, so that a test can call
            // becomeReady on it.
            customized.push_back(system);
            auto made = std::make_shared<FakeCustomize>("customize", m_panes.journal, parent);
            m_panes.customizes.push_back(made);
            return made;
        };
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .panes = std::move(panes)});
        });
        onMain([&] { m_controller->templateView(); });
    }
    // Alerts are closed without their actions while the controller they might call still exists.
    // The settle afterwards lets queued work run out before the fixture's members go.
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_controller.reset();
        });
        settle();
    }

    /// Continue on the welcome pane, and the new page shown as the host shows it.
    void enterSourceSelection() {
        // Plays the host's part: it presses Continue, shows the view, then announces that it will
        // appear and did appear. Sources come in from the daemon later, so it goes on polling
        // until the grid has at least one.
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
        ASSERT_EQ(onMain([&] { return m_controller->currentPaneID(); }), Pane::SourceSelection);
        onMain([&] {
            m_controller->templateView()->show();
            m_controller->currentViewWillAppear();
            m_controller->currentViewDidAppear();
        });
        ASSERT_TRUE(eventually([&] {
            settle();
            return onMain([&] { return chooser()->atLeastOneSource(); });
        }));
    }
    std::shared_ptr<PVSourceSelectionController> pane() {
        // The controller knows the pane only by its general interface. The cast succeeds because
        // SetUp put the real controller in that place.
        return std::dynamic_pointer_cast<PVSourceSelectionController>(
            m_controller->sourceSelectionController());
    }
    PVSelectSourceViewController* chooser() { return pane()->selectSourceViewController().get(); }

    /// The system of the grid with that name, once the grid lists it.
    std::shared_ptr<PVSystem_Client> listed(std::string_view name) {
        // Polls the grid by displayed name and keeps the last look. If the name never comes the
        // expectation fails and null is returned, so callers assert the result before they use it.
        std::shared_ptr<PVSystem_Client> found;
        EXPECT_TRUE(eventually([&] {
            settle();
            found = onMain([&]() -> std::shared_ptr<PVSystem_Client> {
                for (const auto& row : chooser()->systemItems().arrangedObjects())
                    if (systemOf(row)->displayName() == name)
                        return systemOf(row);
                return nullptr;
            });
            return found != nullptr;
        }));
        return found;
    }
    /// Picks it in the grid and presses Continue.
    void pick(const std::shared_ptr<PVSystem_Client>& system) {
        // The selection is set on the array controller, so this is not a click on the grid and
        // brings no click alert. If the grid doesn't list the system, the ASSERT leaves the block
        // before the button is pressed.
        onMain([&] {
            ASSERT_TRUE(chooser()->systemItems().selectObject(system));
            chooser()->pressedSelectButton();
        });
        settle();
    }
    /// As the daemon reports a change: from another thread, applied on the main queue.
    void report(const Dictionary& system) {
        PVSystemScanner_Client::sharedScannerClient()->systemChanged(system);
        settle();
    }
    // Presses a button by its place in the box. On the update alert, for example, 0 updates, 1
    // cancels and 2 goes on without updating. The box must be showing, and what the button starts
    // has settled on return.
    void answerAlert(int button) {
        onMain([&] {
            ASSERT_NE(chooser()->shownAlert(), nullptr);
            chooser()->shownAlert()->buttons().at(button)->click();
        });
        settle();
    }

    // Takes the place of the window around the assistant. Its nextEnabled is what the person would
    // see as the Continue button's state.
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    // The systems handed to the customization, in order. An empty list is how the tests know that
    // no source was taken.
    std::vector<std::shared_ptr<PVSystem_Client>> customized;
    std::shared_ptr<PVWelcomeController> m_controller;
};

// Follows a choice from the grid to the customize pane: Continue is pressed, the only disk is
// taken without a selection, the daemon is told, and the pane changes only when the customization
// says it is ready.
TEST_F(SourceChooser, ContinueTakesTheOnlyDiskAndHandsItToTheCustomization) {
    enterSourceSelection();
    onMain([&] {
        const auto& systems = chooser()->systemItems().arrangedObjects();
        ASSERT_EQ(systems.size(), 1u);
        EXPECT_EQ(systemOf(systems.front())->displayName(), "Old Disk");
        // Nothing is selected, yet the only source can be taken.
        EXPECT_FALSE(chooser()->systemItems().selectionIndex());
        EXPECT_TRUE(chooser()->selectActionAvailable());
        EXPECT_EQ(chooser()->detailViewTabIndex(), Tab::GenericGrid);
        EXPECT_EQ(chooser()->statusText(),
                  localized("SELECT_SOURCE_LOOKING_FOR_ADDITIONAL_SOURCES"));
        EXPECT_TRUE(pane()->paneStory().contains(" | Scanning [All]"));
    });
    // Switched on by hand first, so that finding it off afterwards proves that the press turned it
    // off.
    m_host->nextEnabled = true;
    onMain([&] { m_controller->pressedRightButton(); });
    settle();
    ASSERT_TRUE(eventually([&] { return onMain([&] { return customized.size() == 1; }); }));
    onMain([&] {
        // Continue went off at once, and stays off while the choice is being set up.
        EXPECT_FALSE(m_host->nextEnabled);
        EXPECT_TRUE(chooser()->isSettingUpCustomize());
        EXPECT_FALSE(chooser()->selectActionAvailable());
        ASSERT_NE(customized.front(), nullptr);
        EXPECT_EQ(customized.front()->displayName(), "Old Disk");
        EXPECT_EQ(pane()->finalSystemSelected(), customized.front());
        // Once a choice is made the pane stops observing the chooser, so later changes in the grid
        // can't alter it.
        EXPECT_FALSE(pane()->isObserving());
        EXPECT_EQ(chooser()->statusText(),
                  localized("SELECT_SOURCE_SETTING_UP_SELECTION", "Old Disk"));
    });
    // The daemon hears which source was chosen.
    EXPECT_TRUE(eventually([&] {
        // The news goes out to the daemon and comes back as a change of the system, so it is
        // waited for and not expected at once.
        settle();
        return onMain([&] { return customized.front()->isFinalSelectedSystem(); });
    }));
    // Once ready, the customization is entered with it.
    onMain([&] { m_panes.customizes.back()->becomeReady(); });
    EXPECT_EQ(onMain([&] { return m_controller->currentPaneID(); }), Pane::Customize);
}

// The chooser reports whether Continue may be pressed and which heading to show. The pane passes
// the first on only while it is the current one, as the same button serves the other pages too.
TEST_F(SourceChooser, SelectabilityReachesContinueOnlyOnItsOwnPaneButTheHeadingAlways) {
    enterSourceSelection();
    onMain([&] {
        // Off at first, so only the selection that follows can have turned it on.
        m_host->nextEnabled = false;
        chooser()->systemItems().setSelectionIndex(0);
    });
    settle();
    EXPECT_TRUE(m_host->nextEnabled);
    onMain([&] {
        EXPECT_EQ(m_controller->templateView()->bodyText(),
                  localized("SELECT_SOURCE_GENERIC_HEADER"));
    });

    // Back on the welcome pane, the chooser's news leaves Continue alone.
    onMain([&] {
        chooser()->systemItems().setSelectionIndex(std::nullopt);
        m_controller->pressedLeftButton();
    });
    settle();
    ASSERT_EQ(onMain([&] { return m_controller->currentPaneID(); }), Pane::Welcome);
    // Observing is started by hand on the welcome pane, so that the chooser's news does reach the
    // source pane. Continue then stays off only because another pane is current.
    onMain([&] { pane()->startObserving(); });
    m_host->nextEnabled = false;
    onMain([&] { chooser()->systemItems().setSelectionIndex(0); });
    settle();
    EXPECT_FALSE(m_host->nextEnabled);
    // Observing twice observes once; stopping without a start does nothing.
    onMain([&] {
        pane()->startObserving();
        EXPECT_TRUE(pane()->isObserving());
        pane()->stopObserving();
        pane()->stopObserving();
        EXPECT_FALSE(pane()->isObserving());
    });
}

// The chooser can have volumes open over backups over a highlighted source. Back returns false
// while it still closed something within the page, and true only when nothing is left and the page
// itself may be left.
TEST_F(SourceChooser, BackUnwindsOneLevelAtATime) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        // These two systems are not in the grid. The levels are opened by setting them directly,
        // so the order of unwinding is tested without any connection.
        const auto disk = mirror("PVSystem_Daemon_BackloreDisk", {{"systemType", Value(4)}});
        const auto image = mirror("PVSystem_Daemon_BLSparseBundle",
                                  {{"systemType", Value(8)}, {"state", Value(3)}});
        ASSERT_TRUE(disk && image);

        // Volumes over backups: only the volumes close, and the source stays highlighted.
        chooser->setHighlightedSystem(disk);
        chooser->setSelectBackupsSystem(disk);
        chooser->setSelectVolumeSystem(image);
        EXPECT_EQ(chooser->detailViewTabIndex(), Tab::Volumes);
        EXPECT_EQ(chooser->headingText(), localized("SELECT_SOURCE_VOLUME_HEADER"));
        EXPECT_FALSE(chooser->pressedBackButton());
        EXPECT_EQ(chooser->selectVolumeSystem(), nullptr);
        EXPECT_EQ(chooser->highlightedSystem(), disk);
        EXPECT_EQ(chooser->detailViewTabIndex(), Tab::Backups);
        // Backups are the lowest level here, so closing them drops the highlight as well.
        EXPECT_FALSE(chooser->pressedBackButton());
        EXPECT_EQ(chooser->highlightedSystem(), nullptr);

        // Volumes alone: the highlighted system goes with them.
        chooser->setHighlightedSystem(image);
        chooser->setSelectVolumeSystem(image);
        EXPECT_FALSE(chooser->pressedBackButton());
        EXPECT_EQ(chooser->highlightedSystem(), nullptr);

        // Nothing left: Back may leave the pane.
        EXPECT_TRUE(chooser->pressedBackButton());
    });
}

// An image that is itself usable holds one volume that is not. The alert has to speak of the
// system that would be taken, which is the volume chosen inside the image.
TEST_F(SourceChooser, ARefusedVolumeOfABackupImageGivesItsOwnReason) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        const auto image = mirror("PVSystem_Daemon_BLSparseBundle",
                                  {{"systemType", Value(8)},
                                   {"state", Value(3)},
                                   {"foundSystems", Value(1)},
                                   {"childSystems", Value(Array{Value("old")})}});
        const auto volume =
            mirror("PVSystem_Daemon_BackloreBased",
                   {{"primaryIdentifier", Value("old")},
                    {"systemType", Value(5)},
                    {"state", Value(3)},
                    {"ineligible", Value(true)},
                    {"ineligibleReasonKey", Value("INELIGIBLE_DRALOS_UPGRADE_REQUIRED")}});
        ASSERT_TRUE(image && volume);
        // The image lists its child by identifier only. This call supplies the system for it,
        // under the same "old" that stands in childSystems.
        image->updateConcreteChildren({{PVPrimaryIdentifier("old"), volume}});
        auto& items = chooser->systemItems();
        // The rows are copied, extended and set again, so the daemon's own disk stays in the grid
        // in front of the new one.
        auto rows = items.arrangedObjects();
        rows.emplace_back(image);
        items.setContent(rows);
        ASSERT_TRUE(items.selectObject(image));
        chooser->setHighlightedSystem(image);
        chooser->setSelectVolumeSystem(image);
        chooser->volumesController().setSelectionIndex(0);
        // An ineligible volume still leaves Continue available, since pressing it is how the
        // person learns the reason.
        ASSERT_TRUE(chooser->selectActionAvailable());

        chooser->pressedSelectButton();
        ASSERT_NE(chooser->shownAlert(), nullptr);
        // The volume's reason, not the state line of the image around it.
        EXPECT_EQ(chooser->shownAlert()->informativeText().toStdString(),
                  localized("INELIGIBLE_DRALOS_UPGRADE_REQUIRED"));
    });
    // The refusal must end with the alert and hand nothing on.
    EXPECT_TRUE(customized.empty());
}

// The label follows the radio: hidden without a network, showing the name after joining and hidden
// again after leaving. The chooser keeps the address of the base station apart from the name
// shown.
TEST_F(SourceChooser, TheWirelessNetworkIsShownWhileTheRadioIsOnOne) {
    // Made before the chooser is entered, so the chooser finds this radio from the start.
    FakeWirelessNetwork radio;
    enterSourceSelection();
    // Tells a hidden label from an empty one by returning nothing for the first. Each call settles
    // beforehand, so news from the radio has reached the label.
    const auto line = [&] {
        settle();
        return onMain([&]() -> std::optional<std::string> {
            const auto* label = chooser()->view()->findChild<QLabel*>("wirelessLabel");
            if (label->isHidden())
                return std::nullopt;
            return label->text().toStdString();
        });
    };
    EXPECT_EQ(line(), std::nullopt);
    radio.join("Home Network", "a4:2b:b0:11:22:33");
    EXPECT_EQ(line(), "Home Network");
    EXPECT_EQ(onMain([&] { return chooser()->currentWirelessBSSName(); }), "a4:2b:b0:11:22:33");
    radio.leave();
    EXPECT_EQ(line(), std::nullopt);
}

// A known passcode would normally open the passcode tab, but a hand-over hint keeps the chooser on
// the grid.
TEST_F(SourceChooser, ANetworkSourceWithAHandOverHintStaysOnTheGrid) {
    enterSourceSelection();
    onMain([&] {
        const auto source = mirror("PVSystem_Daemon_Network", {{"systemType", Value(10)},
                                                               {"sourceKnowsPasscode", Value(true)},
                                                               {"relaycastHint", Value("a1b2")}});
        ASSERT_NE(source, nullptr);
        chooser()->setHighlightedSystem(source);
        EXPECT_EQ(chooser()->detailViewTabIndex(), Tab::GenericGrid);
        // Only the hint is taken away, by an empty value. The tab changes without highlighting the
        // source again, so the chooser must be following changes of the highlighted system.
        source->updateFromDictRepresentation({{"relaycastHint", Value()}});
        EXPECT_EQ(chooser()->detailViewTabIndex(), Tab::Passcode);
    });
}

// Doesn't use enterSourceSelection, because that waits for a source and here the list must start
// empty. The role has to be chosen before Continue, as it decides what the chooser lists.
TEST_F(SourceChooser, ThePCRoleListsOnlyPCs) {
    onMain([&] {
        m_controller->welcomeView()->button(PVWelcomeController::Role::FromWindows)->click();
    });
    onMain([&] { m_controller->pressedRightButton(); });
    settle();
    onMain([&] {
        m_controller->templateView()->show();
        m_controller->currentViewWillAppear();
    });
    settle();
    onMain([&] {
        EXPECT_EQ(chooser()->migrateMode(), PVMigrateMode::FromWindows);
        // The daemon's disk exists in this test too, so an empty grid shows that it was filtered
        // out.
        EXPECT_FALSE(chooser()->atLeastOneSource());
        EXPECT_EQ(chooser()->detailViewTabIndex(), Tab::WindowsGrid);
        EXPECT_EQ(chooser()->headingText(), localized("SELECT_SOURCE_WINDOWS_HEADER"));
    });
    PVSystemScanner_Client::sharedScannerClient()->systemAppeared(
        {{"representedClass", Value("PVSystem_Daemon_Windows")},
         {"primaryIdentifier", Value("bens-pc")},
         {"systemType", Value(11)},
         {"volumeName", Value("Ben’s PC")}});
    EXPECT_NE(listed("Ben’s PC"), nullptr);
    // One row, the PC alone, even after the grid has been filled anew.
    EXPECT_EQ(onMain([&] { return chooser()->systemItems().arrangedObjects().size(); }), 1u);
}

// Removing the volume's system closes that level and leaves the backups open. Removing the
// highlighted disk, on which everything else rests, closes all that is left.
TEST_F(SourceChooser, ASystemThatGoesAwayClosesItsLevelOrResetsTheChooser) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        const auto disk = mirror("PVSystem_Daemon_BackloreDisk", {{"systemType", Value(4)}});
        const auto image = mirror("PVSystem_Daemon_BLSparseBundle", {{"systemType", Value(8)}});
        chooser->setHighlightedSystem(disk);
        chooser->setSelectBackupsSystem(disk);
        chooser->setSelectVolumeSystem(image);
        chooser->systemScannerRemovedSystem(image);
        EXPECT_EQ(chooser->selectVolumeSystem(), nullptr);
        EXPECT_EQ(chooser->selectBackupsSystem(), disk);
        chooser->systemScannerRemovedSystem(disk);
        EXPECT_EQ(chooser->highlightedSystem(), nullptr);
        EXPECT_EQ(chooser->selectBackupsSystem(), nullptr);
        // A system that the grid does not list is not highlighted.
        chooser->systemScannerRequestsHighlightOfSystem(image);
        // The image was never put into the grid, so the request must leave the selection empty and
        // not fall on another row.
        EXPECT_FALSE(chooser->systemItems().selectionIndex());
    });
}

// Moving through the grid with the arrow keys passes over unusable sources, so an alert at each
// would be in the way. A click is a deliberate choice and is answered with the reason.
TEST_F(SourceChooser, ClickingAnIneligibleSourceAlertsAndClearsButTheKeyboardDoesNot) {
    enterSourceSelection();
    const auto unusable = mirror("PVSystem_Daemon_Ineligible",
                                 {{"systemType", Value(9)},
                                  {"ineligible", Value(true)},
                                  {"ineligibleReasonKey", Value("INELIGIBLE_DIALOG_MESSAGE")}});
    ASSERT_NE(unusable, nullptr);
    onMain([&] {
        auto& items = chooser()->systemItems();
        auto rows = items.arrangedObjects();
        // Added after the daemon's disk, which makes it row 1 in the selections and item lookups
        // below.
        rows.emplace_back(unusable);
        items.setContent(rows);
        // By the keyboard: no alert.
        items.setSelectionIndex(1);
        EXPECT_EQ(chooser()->shownAlert(), nullptr);
        items.setSelectionIndex(std::nullopt);
        // By a click.
        QWidget* item = chooser()->systemPickerView()->itemAt(1)->view();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10),
                          item->mapToGlobal(QPointF(10, 10)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // sendEvent delivers the press before it returns, so the alert can be checked in the same
        // block.
        QApplication::sendEvent(item, &press);
        ASSERT_NE(chooser()->shownAlert(), nullptr);
        EXPECT_EQ(chooser()->shownAlert()->text().toStdString(),
                  localized("INELIGIBLE_DIALOG_MESSAGE"));
        // The selection lasts as long as the alert shows, and its OK is what clears it.
        EXPECT_EQ(items.selectionIndex(), 1u);
        // Escape is its OK.
        pressKey(*chooser()->shownAlert(), Qt::Key_Escape);
        EXPECT_FALSE(items.selectionIndex());
    });
}

// A computer's name comes from outside and may contain tags. Qt guesses the format of label text
// by itself unless told otherwise, so the labels must be set to plain text and the tooltip must be
// escaped.
TEST_F(SourceChooser, ANameThatLooksLikeMarkupIsShownAsTypedInTheGridAndItsAlert) {
    enterSourceSelection();
    const QString name = "<b>Ben</b> <font color=red>Lindqvist</font>";
    const auto source =
        mirror("PVSystem_Daemon_Ineligible", {{"systemType", Value(9)},
                                              {"ineligible", Value(true)},
                                              {"systemName", Value(name.toStdString())}});
    ASSERT_NE(source, nullptr);
    onMain([&] {
        auto& items = chooser()->systemItems();
        auto rows = items.arrangedObjects();
        rows.emplace_back(source);
        items.setContent(rows);
    });
    settle();
    onMain([&] {
        // Counts the labels that were really checked. Without it a grid item that has no tooltip
        // would pass with an empty loop.
        int shown = 0;
        for (const QLabel* label :
             chooser()->systemPickerView()->itemAt(1)->view()->findChildren<QLabel*>()) {
            if (label->toolTip().isEmpty())
                continue;
            ++shown;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            QTextDocument tip;
            // Tooltips are read as rich text when they look like it. Reading this one as HTML must
            // give back the name exactly, tags included, which holds only if it was escaped.
            tip.setHtml(label->toolTip());
            EXPECT_EQ(tip.toPlainText(), name);
        }
        EXPECT_EQ(shown, 1);
        chooser()->systemItems().setSelectionIndex(1);
        chooser()->presentConnectionFailureAlert();
    });
    onMain([&] {
        QMessageBox* box = chooser()->shownAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(name));
        for (const QLabel* label : box->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
            box->grab().toImage().save(qtext(*folder + "/source-connect-failed-sheet.png"));
    });
}

// The width is measured first for an empty table and then for one with a short name and one of 400
// wide letters. Both must give the same width, so one extreme name can't stretch the page.
TEST_F(SourceChooser, DetailTablesKeepTheirWidthBetweenTheNarrowestAndTheWidest) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        const auto device = mirror("PVSystem_Daemon_Vaultbox",
                                   {{"systemType", Value(6)},
                                    {"childSystems", Value(Array{Value("short"), Value("long")})}});
        const auto shortShare =
            mirror("PVSystem_Daemon_RemoteDiskShare", {{"primaryIdentifier", Value("short")},
                                                       {"systemType", Value(7)},
                                                       {"humanName", Value("Shared")}});
        const auto longShare = mirror("PVSystem_Daemon_RemoteDiskShare",
                                      {{"primaryIdentifier", Value("long")},
                                       {"systemType", Value(7)},
                                       {"humanName", Value(std::string(400, 'W'))}});
        ASSERT_TRUE(device && shortShare && longShare);
        // The device names its shares by identifier, and here each identifier gets its system. The
        // sharesController has rows to show only after that.
        device->updateConcreteChildren(
            {{PVPrimaryIdentifier("short"), shortShare}, {PVPrimaryIdentifier("long"), longShare}});

        // An empty table is the narrowest width, with its spacing and scroller.
        chooser->recalculateDetailTableViewWidthForTab(Tab::Shares);
        // The bounds allow 286 up to 329, which leaves room for spacing and a scroller of
        // differing width.
        const int empty = chooser->tableWidthConstraint(Tab::Shares);
        EXPECT_GE(empty, 286);
        EXPECT_LT(empty, 330);

        chooser->setHighlightedSystem(device);
        chooser->setSelectShareSystem(device);
        EXPECT_EQ(chooser->detailViewTabIndex(), Tab::Shares);
        ASSERT_EQ(chooser->sharesController().arrangedObjects().size(), 2u);
        // The very wide name does not widen the table.
        EXPECT_EQ(chooser->tableWidthConstraint(Tab::Shares), empty);
        // Without a share chosen Continue waits; with one it may go on.
        chooser->systemItems().setSelectionIndex(0);
        EXPECT_FALSE(chooser->selectActionAvailable());
        chooser->sharesController().setSelectionIndex(0);
        EXPECT_TRUE(chooser->selectActionAvailable());
    });
}

// Changes the state of one chosen backup in place and checks after each change whether Continue is
// available. The selection stays the same, so the state and the kind alone decide.
TEST_F(SourceChooser, ABackupCanBeTakenOnlyOnceItsStateAllows) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        const auto disk =
            mirror("PVSystem_Daemon_BackloreDisk",
                   {{"systemType", Value(4)}, {"childSystems", Value(Array{Value("backup")})}});
        const auto backup =
            mirror("PVSystem_Daemon_BackloreBased", {{"primaryIdentifier", Value("backup")},
                                                     {"systemType", Value(5)},
                                                     {"systemName", Value("Anna’s Computer")}});
        ASSERT_TRUE(disk && backup);
        disk->updateConcreteChildren({{PVPrimaryIdentifier("backup"), backup}});
        // A row of the grid is selected as well, so that Continue can only be waiting for a choice
        // among the backups.
        chooser->systemItems().setSelectionIndex(0);
        chooser->setHighlightedSystem(disk);
        chooser->setSelectBackupsSystem(disk);
        ASSERT_EQ(chooser->detailViewTabIndex(), Tab::Backups);
        EXPECT_EQ(chooser->headingText(), localized("SELECT_SOURCE_BACKUP_HEADER"));
        // Nothing chosen among the backups yet.
        EXPECT_FALSE(chooser->selectActionAvailable());
        chooser->backupsController().setSelectionIndex(0);
        // For kind 5, states 0 and 3 let the backup be taken, while 1, 2 and 4 don't. The last row
        // keeps state 3 and changes the kind to 4, which is refused, so the state alone is not
        // enough.
        const struct {
            int state;
            int kind;
            bool available;
        } cases[] = {
            {0, 5, true}, {1, 5, false}, {2, 5, false}, {4, 5, false}, {3, 5, true}, {3, 4, false},
        };
        for (const auto& [state, kind, available] : cases) {
            SCOPED_TRACE(fmt::format("state {} kind {}", state, kind));
            // Sends only the two keys that change. The backup stays the same object, and so stays
            // the chosen one.
            backup->updateFromDictRepresentation(
                {{"state", Value(state)}, {"systemType", Value(kind)}});
            EXPECT_EQ(chooser->selectActionAvailable(), available);
        }
        // Picked in the outline, a backup whose dated backups are not known gives none to take.
        chooser->backupsOutline()->setCurrentItem(chooser->backupsOutline()->topLevelItem(0));
        // A pick in the outline fills this in, so Continue is refused for what was picked and not
        // for want of a pick.
        ASSERT_TRUE(chooser->selectedBackupsTreeObject().has_value());
        EXPECT_FALSE(chooser->selectActionAvailable());
    });
}

// Checks the text helpers behind the rows first, then the delegate that marks rows as selected.
TEST_F(SourceChooser, DetailRowsFollowTheVerySelectedObjectAndGreyAnIneligibleBackup) {
    enterSourceSelection();
    onMain([&] {
        const auto backup = mirror("PVSystem_Daemon_BackloreBased",
                                   {{"systemType", Value(5)},
                                    {"systemName", Value("Anna’s Computer")},
                                    {"volumeName", Value("Old Disk")},
                                    {"ineligible", Value(true)},
                                    {"ineligibleReasonKey", Value("INELIGIBLE_DIALOG_MESSAGE")}});
        ASSERT_NE(backup, nullptr);
        const auto name = PVSelectSourceDetailDisplayNameTransformer::transformedValue(backup);
        // The name is put together as the system's name with the volume's in brackets, and the
        // flag beside it says that the row is drawn grey.
        EXPECT_EQ(name, (PVGreyableText{"Anna’s Computer (Old Disk)", true}));
        EXPECT_EQ(PVSelectSourceDetailIneligibilityDescriptionTransformer::transformedValue(backup),
                  "INELIGIBLE_DIALOG_MESSAGE");
        const auto plain =
            mirror("PVSystem_Daemon_BackloreBased",
                   {{"primaryIdentifier", Value("plain")}, {"systemType", Value(5)}});
        EXPECT_FALSE(PVSelectSourceDetailDisplayNameTransformer::transformedValue(plain)->greyed);
        const auto disk = mirror("PVSystem_Daemon_DLDiskBased", {{"systemType", Value(0)}});
        // No reason is given for a system that isn't ineligible, so the result is empty and not an
        // empty text.
        EXPECT_EQ(PVSelectSourceDetailIneligibilityDescriptionTransformer::transformedValue(disk),
                  std::nullopt);

        // Two equal entries, told apart by identity.
        const Dictionary entry{{"backup_date", Value(Date::now())}};
        // Two separate copies with the same content. Comparing by value would mark both rows as
        // selected, and comparing by pointer marks only the second.
        const PVSourceRowObject first = std::make_shared<const Dictionary>(entry);
        const PVSourceRowObject second = std::make_shared<const Dictionary>(entry);
        PVArrayController rows;
        rows.setContent({first, second});
        QListWidget table;
        // Declared after the rows and the table it works on, so it is destroyed before them.
        PVSelectSourceDetailTableDelegate delegate(&table);
        delegate.setBackingData(&rows);
        rows.setSelectionIndex(1);
        EXPECT_FALSE(delegate.viewForRow(0)->selected());
        EXPECT_TRUE(delegate.viewForRow(1)->selected());
        // The table's own current row has to follow the array controller, or the keyboard would go
        // on from the wrong place.
        EXPECT_EQ(table.currentRow(), 1);
    });
}

// The daemon sends a key as the reason for a failure. Both the state helper and the second column
// of the backups outline must show the localized words for it and not the key.
TEST_F(SourceChooser, AFailedImageAmongTheBackupsSaysItsReasonInWords) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        const auto disk =
            mirror("PVSystem_Daemon_BackloreDisk",
                   {{"systemType", Value(4)}, {"childSystems", Value(Array{Value("image")})}});
        const auto image = mirror("PVSystem_Daemon_BLSparseBundle",
                                  {{"primaryIdentifier", Value("image")},
                                   {"systemType", Value(8)},
                                   {"state", Value(4)},
                                   {"stateErrorReasonKey", Value("INELIGIBLE_NON_DRALOS")}});
        ASSERT_TRUE(disk && image);
        disk->updateConcreteChildren({{PVPrimaryIdentifier("image"), image}});
        const std::string words = localized("INELIGIBLE_NON_DRALOS");
        EXPECT_EQ(PVSelectSourceDetailDisplayStateTransformer::transformedValue(image)->text,
                  words);
        chooser->setHighlightedSystem(disk);
        chooser->setSelectBackupsSystem(disk);
        ASSERT_EQ(chooser->backupsOutline()->topLevelItemCount(), 1);
        EXPECT_EQ(chooser->backupsOutline()->topLevelItem(0)->text(1).toStdString(), words);
    });
}

// Highlighting a source lifts it out of the grid. Its item stays selected, so the choice is not
// lost, but it is no longer drawn as selected.
TEST_F(SourceChooser, ALiftedItemKeepsItsSelectionButNotItsLook) {
    enterSourceSelection();
    onMain([&] {
        chooser()->systemItems().setSelectionIndex(0);
        PVSelectSourceViewItem* item = chooser()->systemPickerView()->itemAt(0);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->shouldDrawSelected());
        chooser()->setHighlightedSystem(item->representedObject());
        EXPECT_TRUE(item->isSelected());
        EXPECT_FALSE(item->shouldDrawSelected());
        // It is read as one element, by its name and what its icon shows.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(item->view());
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->role(), QAccessible::Grouping);
        // No children means that a screen reader finds one element and doesn't read the icon and
        // the labels one by one.
        EXPECT_EQ(spoken->childCount(), 0);
        EXPECT_TRUE(spoken->text(QAccessible::Name).contains("Old Disk"));
    });
}

// Walks one network source through a connection by sending the states the daemon would report: 0
// when it appears, 1 with a passcode, and 4 for the failure.
TEST_F(SourceChooser, ANetworkSourceShowsItsCodeThenAFailedConnectionAlertsAndClears) {
    enterSourceSelection();
    PVSystemScanner_Client::sharedScannerClient()->systemAppeared(networkSource({}));
    const auto source = listed("Anna’s Computer");
    ASSERT_NE(source, nullptr);
    // Pressing Continue on a network source starts the connection and doesn't hand it on, so the
    // chooser is now waiting.
    pick(source);
    onMain([&] {
        // Connecting: Continue waits, and the status names the source.
        EXPECT_TRUE(chooser()->isWaitingForNetworkSourceConnection());
        EXPECT_EQ(chooser()->highlightedSystem(), source);
        EXPECT_FALSE(chooser()->selectActionAvailable());
        EXPECT_EQ(chooser()->statusText(),
                  localized("SELECT_SOURCE_SETTING_UP_SELECTION", "Anna’s Computer"));
    });

    // The source has been told the code: it is shown, for the person to compare.
    report(networkSource({{"state", Value(1)},
                          {"sourceKnowsPasscode", Value(true)},
                          {"passcode", Value(std::uint64_t{42917})}}));
    // The code ends the wait, but Continue stays off, since the connection has not been made yet.
    onMain([&] {
        EXPECT_FALSE(chooser()->isWaitingForNetworkSourceConnection());
        EXPECT_EQ(chooser()->detailViewTabIndex(), Tab::Passcode);
        EXPECT_EQ(chooser()->headingText(), localized("SELECT_SOURCE_GENERIC_HEADER"));
        EXPECT_FALSE(chooser()->selectActionAvailable());
    });

    // The failure takes the highlight away before the alert is answered. The selection in the grid
    // goes only with the alert's OK.
    report(networkSource({{"state", Value(4)}, {"sourceKnowsPasscode", Value(false)}}));
    onMain([&] {
        EXPECT_EQ(chooser()->highlightedSystem(), nullptr);
        ASSERT_NE(chooser()->shownAlert(), nullptr);
        EXPECT_EQ(chooser()->shownAlert()->text().toStdString(),
                  localized("SELECT_SOURCE_CONNECT_FAILED_DIALOG_MESSAGE", "Anna’s Computer"));
        // Escape is its OK, which only empties the selection.
        pressKey(*chooser()->shownAlert(), Qt::Key_Escape);
    });
    settle();
    EXPECT_EQ(onMain([&] { return chooser()->shownAlert(); }), nullptr);
    EXPECT_FALSE(onMain([&] { return chooser()->systemItems().selectionIndex().has_value(); }));
    EXPECT_TRUE(customized.empty());
}

/// Counts the questions about this computer's beta programme, each a decision on enrolling.
class CountingBetaProgram final : public BetaProgram {
public:
    // The interface asks through a const function, so the counter has to be mutable to be raised
    // here.
    std::int64_t currentSeedProgram(const Path&) const override {
        ++questions;
        return none;
    }
    bool enroll(const Path&, std::int64_t) override { return false; }
    // Atomic, so that the count holds even if questions come from another thread than the one that
    // reads it.
    mutable std::atomic<int> questions = 0;
};

// Goes through the three answers of the update alert for a 14.3 source: cancelling returns to the
// list, going on connects the source, and updating leaves for the update pane. The beta programme
// may be asked only when the person decides.
TEST_F(SourceChooser, ANewerSourceOffersTheUpdateWhoseAnswersLeadOnBackOrToTheUpdate) {
    const auto program = std::make_shared<CountingBetaProgram>();
    // In place before the page is entered, so no question can reach the real programme. The test
    // keeps its own pointer to read the count.
    BetaProgram::replace(program);
    enterSourceSelection();
    // This computer runs 14.1.
    PVSystemScanner_Client::sharedScannerClient()->systemAppeared(
        networkSource({{"productVersion", Value("14.3")}}));
    const auto source = listed("Anna’s Computer");
    ASSERT_NE(source, nullptr);

    // Cancel, or Escape: back to the list, nothing highlighted.
    for (const bool escape : {false, true}) {
        // The alert is the same in both rounds. The first is ended with button 1 and the second
        // with Escape, and both must leave the same state behind, so the source can be picked
        // again.
        pick(source);
        EXPECT_EQ(onMain([&] { return chooser()->shownAlert()->informativeText().toStdString(); }),
                  localized("SELECT_SOURCE_UPDATE_NEEDED_DIALOG_FORMAT_MESSAGE", "14.3"));
        if (escape) {
            onMain([&] { pressKey(*chooser()->shownAlert(), Qt::Key_Escape); });
            settle();
        } else {
            answerAlert(1);
        }
        onMain([&] {
            EXPECT_EQ(chooser()->shownAlert(), nullptr);
            EXPECT_EQ(chooser()->highlightedSystem(), nullptr);
            EXPECT_FALSE(chooser()->isWaitingForNetworkSourceConnection());
            EXPECT_NE(m_controller->currentPaneID(), Pane::Update);
        });
    }
    // Nothing was decided about enrolling, so the analytics hear nothing of it.
    EXPECT_EQ(program->questions, 0);

    // Continue without updating: the source is connected.
    pick(source);
    answerAlert(2);
    EXPECT_TRUE(onMain([&] { return chooser()->isWaitingForNetworkSourceConnection(); }));
    // Gives up the connection that has just begun and returns false because it stays on the page.
    // The next pick then starts from the list again.
    onMain([&] { EXPECT_FALSE(chooser()->pressedBackButton()); });

    // Update: the assistant leaves for the update.
    pick(source);
    answerAlert(0);
    EXPECT_EQ(onMain([&] { return m_controller->currentPaneID(); }), Pane::Update);
    // The count was 0 after both cancelled rounds, so the two questions fall in the steps that
    // followed, where the person did decide.
    EXPECT_EQ(program->questions, 2);
    BetaProgram::replace(nullptr);
}

// Three ways of refusing must each empty the selection and take nothing. Only the OK hands the
// disk to the customization.
TEST_F(SourceChooser, TheServerWarningGoesOnOnlyWithItsOKAndEscapeIsItsCancel) {
    enterSourceSelection();
    const auto disk = listed("Old Disk");
    ASSERT_NE(disk, nullptr);
    const std::vector<std::pair<std::string, std::function<void(QMessageBox&)>>> refusals = {
        {"Cancel", [](QMessageBox& box) { box.buttons().at(1)->click(); }},
        {"Escape", [](QMessageBox& box) { pressKey(box, Qt::Key_Escape); }},
        {"closed", [](QMessageBox& box) { box.close(); }},
    };
    // The alert is raised directly because the disk here is no server. The disk is selected anew
    // each time, since every refusal has cleared the selection.
    const auto warn = [&] {
        onMain([&] {
            ASSERT_TRUE(chooser()->systemItems().selectObject(disk));
            chooser()->presentServerDeprecationAlertForSystem(disk);
            ASSERT_NE(chooser()->shownAlert(), nullptr);
            EXPECT_EQ(chooser()->shownAlert()->text().toStdString(),
                      localized("SELECT_SOURCE_WARNING_DRALOS_SERVER_DEPRECATION_MESSAGE"));
        });
    };
    for (const auto& [name, refuse] : refusals) {
        SCOPED_TRACE(name);
        warn();
        onMain([&] { refuse(*chooser()->shownAlert()); });
        settle();
        onMain([&] {
            EXPECT_EQ(chooser()->shownAlert(), nullptr);
            EXPECT_FALSE(chooser()->systemItems().selectionIndex().has_value());
        });
        EXPECT_TRUE(customized.empty());
    }
    // Its OK takes the disk as it stands.
    warn();
    answerAlert(0);
    // Exactly one, because the refusals before it added nothing.
    ASSERT_EQ(customized.size(), 1u);
    EXPECT_EQ(customized.front(), disk);
}

// The grid must follow a disk that disappears while it is selected, and Continue must not act on
// what is gone.
TEST_F(SourceChooser, AnUnpluggedDiskLeavesTheGridAndContinueWaits) {
    enterSourceSelection();
    const auto disk = listed("Old Disk");
    ASSERT_NE(disk, nullptr);
    onMain([&] { chooser()->systemItems().selectObject(disk); });
    // Moving the disk's folder away from the place where the daemon finds it has the effect of
    // unplugging it. The daemon notices on its own, so the grid is polled afterwards.
    std::filesystem::rename((m_folder.path() / "old").bytes, (m_folder.path() / "gone").bytes);
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return !chooser()->atLeastOneSource(); });
    }));
    onMain([&] {
        EXPECT_FALSE(chooser()->selectActionAvailable());
        // Pressing must be harmless even though the button should be off: it returns false and
        // hands nothing on.
        EXPECT_FALSE(chooser()->pressedSelectButton());
        EXPECT_TRUE(chooser()->shouldShowStatus());
    });
    EXPECT_TRUE(customized.empty());
}

// The loss is reported to the chooser, and from there it has to reach the assistant, which records
// a crash, goes to the summary and stops observing the source pane.
TEST_F(SourceChooser, ALostDaemonIsReportedAsACrashOfTheSourceSelection) {
    enterSourceSelection();
    // As the scanner client tells its clients when its connection fails.
    onMain([&] { chooser()->daemonConnectionLost(); });
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return m_controller->currentPaneID() == Pane::Summary; });
    }));
    EXPECT_TRUE(onMain([&] { return m_controller->daemonCrashed(); }));
    EXPECT_FALSE(onMain([&] { return pane()->isObserving(); }));
}

/// The used computer is a server whose set-up was completed.
class SourceChooserOnAServer : public SourceChooser {
protected:
    // The base class is built first, so its folder exists by now, and the daemon starts only in
    // SetUp. The server's application and the file that marks its set-up as done are therefore
    // there before the daemon first looks at the disk.
    SourceChooserOnAServer() {
        const std::filesystem::path root = (m_folder.path() / "old").bytes;
        std::filesystem::create_directories(root / "Applications/Hostdesk.app");
        std::filesystem::create_directories(root / "private/var/db");
        std::ofstream(root / "private/var/db/.ServerSetupDone").put('\n');
    }
};

// Uses a disk that the daemon itself refuses, so the reason travels the whole way from its check
// to the alert.
TEST_F(SourceChooserOnAServer, AnIneligibleDiskSaysWhyAndStaysSelected) {
    enterSourceSelection();
    const auto disk = listed("Old Disk");
    ASSERT_NE(disk, nullptr);
    // The daemon refuses this server as a source, and says why.
    ASSERT_TRUE(onMain([&] { return disk->ineligible(); }));
    pick(disk);
    onMain([&] {
        ASSERT_NE(chooser()->shownAlert(), nullptr);
        EXPECT_EQ(chooser()->shownAlert()->text().toStdString(),
                  localized("INELIGIBLE_DIALOG_MESSAGE"));
        // The display state is a key, and the alert shows its localized text. The check that
        // follows makes sure the two are not equal merely because both are empty.
        EXPECT_EQ(chooser()->shownAlert()->informativeText().toStdString(),
                  localized(disk->displayState().value_or("")));
        EXPECT_FALSE(chooser()->shownAlert()->informativeText().isEmpty());
    });
    answerAlert(0);
    EXPECT_TRUE(customized.empty());
    // Continue keeps the selection: only a click on the grid clears it.
    EXPECT_TRUE(onMain([&] { return chooser()->systemItems().selectionIndex().has_value(); }));
}

TEST_F(SourceChooser, ALocalVolumeAboutToBeConnectedIsOnlyTakenOnceMounted) {
    enterSourceSelection();
    const auto disk = listed("Old Disk");
    ASSERT_NE(disk, nullptr);
    // A change of state while the choice is being set up is not acted on.
    pick(disk);
    ASSERT_EQ(customized.size(), 1u);
    // Sends a change of state for a disk that has already been handed over. Acting on it would
    // take the disk a second time and make the count 2.
    onMain([&] { chooser()->systemScannerSystemChanged("state", disk); });
    settle();
    EXPECT_EQ(customized.size(), 1u);
}

} // namespace
} // namespace portavo::test

namespace portavo::test {
namespace {

// Takes typed addresses through the sheet: blank ones and ones without a host are refused, a bare
// name gets a scheme, a known share is refused, and a good one joins the grid and closes the
// sheet. The second half works the sheet's own widgets and every way of closing it.
TEST_F(SourceChooser, AServerTypedByAddressIsCompletedRefusedWhenKnownOrUnusableAndAdded) {
    enterSourceSelection();
    std::vector<std::string> probed;
    // Before the sheet is first opened there may be none at all, so its existence is checked
    // before its view.
    const auto sheetShown = [&] {
        settle();
        return onMain([&] {
            return chooser()->connectOtherServerSheet() &&
                   chooser()->connectOtherServerSheet()->view()->isVisible();
        });
    };
    // Sets the text and presses Connect in one block, then settles before it reads the status,
    // because the answer can come after the press.
    const auto submit = [&](std::string typed) {
        onMain([&] {
            chooser()->setConnectOtherServer(std::move(typed));
            chooser()->clickConnectOtherOK();
        });
        settle();
        return onMain([&] { return chooser()->connectOtherServerStatus(); });
    };
    onMain([&] {
        // Replaces the search for a server's scheme, so no network is needed. Only "nas" has an
        // answer, and each question is noted.
        chooser()->schemeProbe = [&](const std::string& server) -> std::optional<std::string> {
            probed.push_back(server);
            return server == "nas" ? std::optional<std::string>("smb") : std::nullopt;
        };
        chooser()->pressedConnectOther();
    });
    ASSERT_TRUE(sheetShown());

    const std::string invalid = localized("MIGRATE_SOURCE_MOUNT_INVALID_URL");
    EXPECT_EQ(submit("   \n"), invalid);
    EXPECT_EQ(submit("smb://"), invalid);
    // A server name alone is completed with the scheme it speaks, and then added.
    EXPECT_EQ(submit("  nas/Backups  "), localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECTING"));
    // One question in all: the two invalid entries were refused without a probe, and the server
    // was asked about by its name alone, without the path "Backups".
    EXPECT_EQ(probed, std::vector<std::string>{"nas"});
    // "  nas/Backups  " is trimmed, "nas" gives smb, and the completed address replaces what was
    // typed.
    EXPECT_EQ(onMain([&] { return chooser()->connectOtherServer(); }), "smb://nas/Backups");
    EXPECT_FALSE(sheetShown());
    ASSERT_TRUE(listed("smb://nas/Backups"));

    // Opened again, it is empty; the same share is refused, and the sheet stays.
    onMain([&] { chooser()->pressedConnectOther(); });
    ASSERT_TRUE(sheetShown());
    onMain([&] {
        EXPECT_EQ(chooser()->connectOtherServer(), std::nullopt);
        EXPECT_EQ(chooser()->connectOtherServerStatus(), "");
    });
    // Compared in its completed form, so the full address matches the entry that was first typed
    // without a scheme.
    EXPECT_EQ(submit("smb://nas/Backups"), localized("MIGRATE_SOURCE_MOUNT_DUPLICATE_URL"));
    EXPECT_TRUE(sheetShown());
    // One with blanks inside parses once it is encoded.
    EXPECT_EQ(submit("smb://nas/Old Backups"), localized("BACKUP_SOURCE_CONNECT_SHEET_CONNECTING"));
    ASSERT_TRUE(listed("smb://nas/Old%20Backups"));
    // An address without a host, whose scheme no probe finds, leaves the sheet open.
    onMain([&] { chooser()->pressedConnectOther(); });
    ASSERT_TRUE(sheetShown());
    // The probe returns nothing for this name, so no address can be built. The status stays empty
    // and the person can correct the text.
    EXPECT_EQ(submit("unknown"), "");
    EXPECT_TRUE(sheetShown());

    // The sheet is a view of its own layout with the chooser as its owner, and its controls are
    // the chooser's: what is typed, Connect and Cancel.
    onMain([&] {
        PVViewController* sheet = chooser()->connectOtherServerSheet();
        EXPECT_EQ(sheet->owner().lock().get(), static_cast<void*>(chooser()));
        auto* field = sheet->view()->findChild<QLineEdit*>("connectOtherServer");
        ASSERT_NE(field, nullptr);
        field->clear();
        // Real key presses are used because setText doesn't emit the field's textEdited signal.
        // Only the text of each event matters here, so the key code is 0.
        for (const QChar typed : QString("smb://")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(typed));
            QApplication::sendEvent(field, &press);
        }
        EXPECT_EQ(chooser()->connectOtherServer(), "smb://");
        // Finding the button by its name and clicking it tests that the sheet is wired to the
        // chooser, whose methods the earlier steps called directly.
        sheet->view()->findChild<QPushButton*>("clickConnectOtherOK")->click();
    });
    settle();
    EXPECT_EQ(onMain([&] { return chooser()->connectOtherServerStatus(); }), invalid);
    EXPECT_TRUE(sheetShown());
    onMain([&] {
        chooser()
            ->connectOtherServerSheet()
            ->view()
            ->findChild<QPushButton*>("clickConnectOtherCancel")
            ->click();
    });
    EXPECT_FALSE(sheetShown());
    // Escape and the close button are its Cancel too.
    for (const PutAway& way : waysToPutAway) {
        SCOPED_TRACE(way.name);
        onMain([&] { chooser()->pressedConnectOther(); });
        ASSERT_TRUE(sheetShown());
        // Each round opens the sheet again, so a way of closing it that left it half open would
        // show in the next round.
        onMain([&] { way.putAway(*chooser()->connectOtherServerSheet()->view()); });
        EXPECT_FALSE(sheetShown());
    }
}

// The sheet holds the image it unlocks and the typed password only while it is open. Every way of
// closing it must clear both, and only Unlock hands the password on.
TEST_F(SourceChooser, AnEncryptedImageAsksForItsPasswordWhichGoesWithTheSheet) {
    enterSourceSelection();
    onMain([&] {
        auto* chooser = this->chooser();
        // Asks for the concrete class and not the general one, since this system is passed on as
        // an image with a password.
        const auto image = mirror<PVSystem_Client_BLSparseBundle>(
            "PVSystem_Daemon_BLSparseBundle", {{"systemType", Value(8)},
                                               {"state", Value(0)},
                                               {"volumeName", Value("Anna’s Backup")},
                                               {"encryptedBundle", Value(true)}});
        ASSERT_TRUE(image);
        auto& sheet = chooser->authMountWindowController();
        // Escape and the close button are its Cancel.
        std::vector<std::pair<std::string, std::function<void()>>> cancels = {
            {"Cancel", [&] { sheet.pressedCancel(); }}};
        for (const PutAway& way : waysToPutAway)
            cancels.emplace_back(way.name, [&] {
                // The sheet is a window of its own, so it is looked for among the visible
                // top-level windows by its type.
                for (QWidget* shown : QApplication::topLevelWidgets())
                    if (dynamic_cast<PVSheetWindow*>(shown) && shown->isVisible())
                        way.putAway(*shown);
            });
        for (const auto& [way, cancel] : cancels) {
            SCOPED_TRACE(way);
            // The image is encrypted and not mounted, so checking it opens the password sheet
            // instead of going on.
            chooser->checkSystem(image);
            ASSERT_TRUE(sheet.isShown());
            EXPECT_EQ(sheet.lockedSystem(), image);
            sheet.setPassword("typed secret");
            cancel();
            EXPECT_FALSE(sheet.isShown());
            EXPECT_EQ(sheet.lockedSystem(), nullptr);
            EXPECT_EQ(sheet.password(), "");
            // Cancelling leaves the image as it was, which is why the next round can ask for the
            // password again.
            EXPECT_EQ(image->state(), PVSystemState::NotMounted);
        }

        // Shown again, it starts empty; Unlock hands the password on and forgets it.
        chooser->checkSystem(image);
        ASSERT_TRUE(sheet.isShown());
        EXPECT_EQ(sheet.password(), "");
        sheet.setPassword("typed secret");
        sheet.pressedUnlock();
        EXPECT_FALSE(sheet.isShown());
        EXPECT_EQ(sheet.password(), "");
        EXPECT_EQ(sheet.lockedSystem(), nullptr);
    });
}

} // namespace
} // namespace portavo::test
