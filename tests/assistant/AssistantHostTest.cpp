/*
 * Drives the assistant's real window with clicks and key presses and checks what it then shows,
 * from the welcome page over the choice and unlocking of a source to the customization and the
 * resume after a restart. The base fixture starts a daemon, creates the host window and drops it
 * again; the fixtures derived from it choose the volumes the daemon gets to see. Test bodies run
 * beside the main thread, so widgets are touched inside onMain, while settle and eventually give
 * the daemon's answers time to reach the page. Some tests instead hand reports straight to the
 * shared scanner client, as if the daemon had sent them. Nearly every stage ends in a screenshot
 * that also fails when something is cut off.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/customize/PVCustomizeDataController.h"
#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "assistant/host/PVAssistantHost.h"
#include "assistant/source/PVSelectSourceViewController.h"
#include "assistant/source/PVSelectSourceViewItem.h"
#include "assistant/source/PVSourceSelectionController.h"
#include "assistant/source/PVSystemPickerView.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/Environment.h"
#include "rig/sample/Backups.h"
#include "rig/sample/EncryptedMedia.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_BLSparseBundle.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/tree/PVCustomizeTree_Client.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>

#include <set>

namespace portavo::test {
namespace {

// Owns one host window for the length of a test. The helpers called from test bodies enter the
// main thread by themselves. They are also called from code that is already inside onMain, so
// onMain has to work when nested.
class AssistantHost : public AssistantTest {
protected:
    // A plain true or false picks this constructor, because a non-template wins over the template
    // below when both match exactly. Any other type, even an int such as 1, would go to the
    // template and fail to compile.
    explicit AssistantHost(bool oldComputer = false) : AssistantTest(oldComputer) {}
    // Takes a callable that builds volumes in the temporary folder and returns their paths. Being
    // a template, it accepts a bare lambda and does the conversion to std::function here, which
    // spares the derived fixtures from spelling out the signature.
    template <typename Volumes>
    explicit AssistantHost(Volumes volumes)
        : AssistantTest(std::function<std::vector<HostPath>(const TemporaryFolder&)>(volumes)) {}
    // The daemon is started before the host is created, so the host finds it running from its
    // first moment. The window belongs to the main thread and is therefore made and shown there.
    void SetUp() override {
        startDaemon();
        m_host = onMain([] { return PVAssistantHost::create(); });
        // The smallest size is the hardest case for the clipping check in screenshot(): a text
        // that fits here has at least this much room in a larger window.
        onMain([&] { showAtSmallestSize(*m_host->window()); });
    }
    // Widgets must be destroyed on the main thread, so the reset happens there and not in the
    // fixture's destructor. The settle afterwards lets events run that the closing window has left
    // in the queue.
    void TearDown() override {
        onMain([&] { m_host.reset(); });
        settle();
    }

    /// Draws the window as it is now; kept where PORTAVO_SCREENSHOTS says, for people to look at.
    /// Nothing of the page may be cut off.
    QImage screenshot(std::string_view name) {
        // Layout and repaint requests wait in the event queue; without this the picture could show
        // the state before the last click.
        settle();
        return onMain([&] {
            // Comparing with an empty list, not just testing for emptiness, makes a failure print
            // which widgets are clipped. It is an EXPECT, so the picture is still saved and shows
            // the problem.
            EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{}) << name;
            // The pixmap is turned into an image while still on the main thread: a QPixmap belongs
            // to the GUI thread, whereas a QImage may be read by the test body afterwards.
            QImage image = m_host->window()->grab().toImage();
            // With the variable unset nothing is written, but the clipping check above has run all
            // the same.
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                image.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
            return image;
        });
    }
    /// A sheet drawn over the window behind it.
    void sheetScreenshot(QWidget* sheet, std::string_view name) {
        settle();
        onMain([&] {
            // The ASSERT leaves this lambda and not the calling test, so a missing sheet is
            // reported and the test goes on. A null sheet is caught before isVisible() is asked.
            ASSERT_TRUE(sheet && sheet->isVisible());
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS")) {
                // grab() draws one widget with its children, so window and sheet are grabbed apart
                // and put together here. The window is dimmed with black at 60 of 255, then the
                // sheet goes 40 pixels below the top, centred: a 420 wide sheet on a 720 wide
                // window starts at (720 - 420) / 2 = 150.
                QImage window = m_host->window()->grab().toImage();
                const QImage drawn = sheet->grab().toImage();
                QPainter painter(&window);
                painter.fillRect(window.rect(), QColor(0, 0, 0, 60));
                painter.drawImage((window.width() - drawn.width()) / 2, 40, drawn);
                // The painter has to let go of the image before it is saved.
                painter.end();
                window.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
            }
        });
    }
    // Call it on the main thread, and only while the controller's source selection is a
    // PVSourceSelectionController: the result of the cast is used at once.
    std::shared_ptr<PVSelectSourceViewController> chooser() {
        return std::dynamic_pointer_cast<PVSourceSelectionController>(
                   m_host->controller()->sourceSelectionController())
            ->selectSourceViewController();
    }
    std::string pageTitle() {
        // Gives an empty title while no page is shown, so a loop that waits for a title just keeps
        // waiting in that moment.
        return onMain([&] { return m_host->shownPage() ? m_host->shownPage()->title() : ""; });
    }
    // Takes the getter and not the button, so the button is looked up on the main thread at the
    // moment of the click. QAbstractButton::click() does nothing on a disabled button, which the
    // tests use to show that Continue is really off. The settle covers what the click sets off in
    // the window; whatever needs an answer from the daemon still has to be awaited with
    // eventually.
    void click(QPushButton* (PVAssistantHost::*button)() const) {
        onMain([&] { (m_host.get()->*button)()->click(); });
        settle();
    }

    // Filled in SetUp and released in TearDown, both on the main thread.
    std::shared_ptr<PVAssistantHost> m_host;
};

TEST_F(AssistantHost, WelcomePageShowsOnceWithItsTextsAndButtons) {
    onMain([&] { m_host->startAssistant(); });
    const QImage welcome = screenshot("welcome");
    EXPECT_EQ(pageTitle(), localized("WELCOME_TITLE"));
    onMain([&] {
        EXPECT_EQ(m_host->nextButton()->text().toStdString(), localized("BUTTON_CONTINUE"));
        EXPECT_EQ(m_host->previousButton()->text().toStdString(),
                  localized("BUTTON_QUIT_MIGRATION"));
        EXPECT_TRUE(m_host->nextButton()->isEnabled());
        EXPECT_FALSE(m_host->alternateButton()->isVisible());
        EXPECT_FALSE(m_host->nextButton()->accessibleName().isEmpty());
        // The window's object name follows the page shown: it is "Welcome" here and "Customize"
        // once the customization has come up.
        EXPECT_EQ(m_host->window()->objectName().toStdString(), "Welcome");
        // No key of the string table shows anywhere.
        for (const QLabel* label : m_host->window()->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains(QRegularExpression("^[A-Z][A-Z0-9_]{3,}$")))
                << label->text().toStdString();
        // The page came once: one appearance in the story.
        const std::string story = m_host->controller()->paneStory();
        // Splitting at the marker gives one part more than there are markers, so 2 means exactly
        // one appearance; a page that appeared twice would give 3. The explicit string_view
        // matters: a bare literal would be taken as an array, and its closing zero would become
        // part of the pattern, which then never matches.
        EXPECT_EQ(
            std::ranges::distance(std::views::split(story, std::string_view(" | View appearing"))),
            2);
    });
    EXPECT_FALSE(welcome.isNull());
    EXPECT_GE(welcome.width(), 720);
    // Something was drawn: the page is not one flat colour.
    std::set<QRgb> colours;
    // Looks at one pixel in sixteen, which is plenty to tell a drawn page from an empty one and
    // keeps the set cheap to fill.
    for (int y = 0; y < welcome.height(); y += 4)
        for (int x = 0; x < welcome.width(); x += 4)
            colours.insert(welcome.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
}

TEST_F(AssistantHost, ClicksWalkToTheSourceSelectionAndBack) {
    onMain([&] { m_host->startAssistant(); });
    settle();
    // The role is chosen before Continue because it decides the next page's header: this one leads
    // to the Windows text checked below.
    onMain([&] {
        m_host->controller()
            ->welcomeView()
            ->button(PVWelcomeController::Role::FromWindows)
            ->click();
    });
    click(&PVAssistantHost::nextButton);
    EXPECT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    onMain([&] {
        EXPECT_EQ(m_host->shownPage()->bodyText(), localized("SELECT_SOURCE_WINDOWS_HEADER"));
        // No PC is on the network: the page says that it keeps looking.
        const auto labels = m_host->window()->findChildren<QLabel*>();
        // findChildren also returns labels that are hidden at the moment, so a matching text
        // counts only on a visible label.
        EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) {
            return label->isVisible() &&
                   label->text().toStdString() ==
                       localized("SELECT_SOURCE_LOOKING_FOR_ADDITIONAL_SOURCES");
        }));
    });
    screenshot("source-selection-windows");
    // Without a source Continue stays, and Back returns to the welcome page.
    EXPECT_FALSE(onMain([&] { return m_host->nextButton()->isEnabled(); }));
    // This click lands on a disabled button and must change nothing; the title on the next line
    // proves that the page stayed.
    click(&PVAssistantHost::nextButton);
    EXPECT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    click(&PVAssistantHost::previousButton);
    EXPECT_EQ(pageTitle(), localized("WELCOME_TITLE"));
    // The choice made at the start must survive the way there and back, since the user would
    // otherwise have to pick the role again.
    onMain([&] {
        EXPECT_TRUE(m_host->controller()
                        ->welcomeView()
                        ->button(PVWelcomeController::Role::FromWindows)
                        ->isChecked());
    });
}

/// The window on a daemon that also sees a used computer's disk.
class AssistantHostWithSource : public AssistantHost {
protected:
    // The true asks the base fixture for the old computer, whose disk then shows up in the chooser
    // as "Old Disk".
    AssistantHostWithSource() : AssistantHost(true) {}
};

TEST_F(AssistantHostWithSource, ClickingTheDiskAndContinueChoosesItAsTheSource) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    ASSERT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    // Looks the widget up afresh at each call instead of keeping a pointer, and gives null as long
    // as no such widget is visible.
    const auto item = [&] {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), "Old Disk"); });
    };
    // The disk is reported by the daemon some time after the page has come up. Settling inside the
    // condition lets the window take in that report between two looks.
    ASSERT_TRUE(eventually([&] {
        settle();
        return item() != nullptr;
    }));
    // item() is called inside onMain on purpose: lookup and press happen in one turn of the main
    // thread, so the widget cannot be replaced between them.
    onMain([&] { pressOn(item()); });
    screenshot("source-selection");
    EXPECT_TRUE(onMain([&] { return m_host->nextButton()->isEnabled(); }));
    click(&PVAssistantHost::nextButton);
    // The choice is handed on: Continue waits for the customization, and the page says so.
    // The choice is handed on: until the customization is ready, Continue waits and the page
    // says so. A quick customization may already have taken the page.
    const std::string preparing = localized("SELECT_SOURCE_SETTING_UP_SELECTION", "Old Disk");
    // Set anew at each look. The message may be gone before the first look, so the wait ends
    // either with the message seen or with the customization page already there.
    bool sawPreparing = false;
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] {
            const auto labels = m_host->window()->findChildren<QLabel*>();
            sawPreparing = std::ranges::any_of(labels, [&](const QLabel* label) {
                return label->isVisible() && label->text().toStdString() == preparing;
            });
            // Label and button are read in the same turn on the main thread, so the message and
            // the disabled Continue are known to hold at the same time.
            if (sawPreparing) {
                EXPECT_FALSE(m_host->nextButton()->isEnabled());
            }
            return sawPreparing || m_host->shownPage()->title() == localized("CUSTOMIZATION_TITLE");
        });
    }));
    // Reads the choice from the controller and not from the page, since the customization may have
    // replaced the chooser by now.
    const auto chosen = onMain(
        [&] { return m_host->controller()->sourceSelectionController()->finalSystemSelected(); });
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->displayName(), "Old Disk");
}

TEST_F(AssistantHostWithSource, ReturnOnAChoiceAndOnTheGridMovesOnAndTheGridShowsItsFocus) {
    onMain([&] {
        m_host->startAssistant();
        m_host->window()->activateWindow();
    });
    // Keys go to the active window; on a display it becomes so a moment later.
    ASSERT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return m_host->window()->isActiveWindow(); });
    }));
    // Sends Return to the window, as the keyboard would, so what happens depends on the widget
    // that has the focus. The ASSERT ends only the inner lambda; it reports a window without
    // focus, in which the key would prove nothing.
    const auto pressReturn = [&] {
        onMain([&] {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            pressKey(*m_host->window(), Qt::Key_Return);
        });
        settle();
    };
    // The choice gets the focus but is not clicked, so it is Return alone that has to move the
    // page on.
    onMain([&] {
        m_host->controller()
            ->welcomeView()
            ->button(PVWelcomeController::Role::FromDralSources)
            ->setFocus(Qt::TabFocusReason);
    });
    pressReturn();
    ASSERT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));

    // The grid itself is kept for the rest of the test, but its items are asked for anew each
    // time.
    PVSystemPickerView* grid = onMain([&] { return chooser()->systemPickerView(); });
    ASSERT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return grid->itemAt(0) != nullptr; });
    }));
    // Walks the focus from the grid to Continue and back. The first item must show the focus
    // exactly while the grid has it, although nothing is selected yet; without that a keyboard
    // user could not tell what Space would choose.
    onMain([&] {
        grid->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(grid->hasFocus());
        // Before a source is chosen the first one shows where the keyboard is.
        EXPECT_FALSE(grid->itemAt(0)->isSelected());
        EXPECT_TRUE(grid->itemAt(0)->shouldDrawFocus());
        m_host->nextButton()->setFocus();
        EXPECT_FALSE(grid->itemAt(0)->shouldDrawFocus());
        grid->setFocus(Qt::TabFocusReason);
    });
    screenshot("source-selection-focus");
    // Space chooses the source that shows the focus.
    onMain([&] {
        // Once chosen, the item must go on showing the focus, as the grid still has it.
        pressKey(*m_host->window(), Qt::Key_Space);
        EXPECT_TRUE(grid->itemAt(0)->isSelected());
        EXPECT_TRUE(grid->itemAt(0)->shouldDrawFocus());
    });
    // Return can move on only when Continue is enabled, so this has to come true before the key is
    // sent. The focus is still on the grid, which makes this the second case in the test's name.
    ASSERT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return m_host->nextButton()->isEnabled(); });
    }));
    pressReturn();
    // The choice becomes final some time after the key, so it is polled, with null meaning not
    // yet. The wait is given a limit of 60 seconds.
    EXPECT_TRUE(eventually(
        [&] {
            settle();
            return onMain([&] {
                const auto chosen =
                    m_host->controller()->sourceSelectionController()->finalSystemSelected();
                return chosen && chosen->displayName() == "Old Disk";
            });
        },
        60s));
}

TEST_F(AssistantHostWithSource, BackFromTheCustomizationKeepsTheDiskToBeChosenAgain) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    ASSERT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    // One full round from the chooser to the customization, run twice by this test. It returns the
    // outcome so that the caller can ASSERT on it: an ASSERT cannot stand in a lambda that returns
    // a value.
    const auto chooseAndWait = [&] {
        // The only disk is taken by Continue alone.
        EXPECT_TRUE(eventually([&] {
            settle();
            return onMain([&] { return m_host->nextButton()->isEnabled(); });
        }));
        click(&PVAssistantHost::nextButton);
        return eventually(
            [&] {
                settle();
                return pageTitle() == localized("CUSTOMIZATION_TITLE");
            },
            60s);
    };
    ASSERT_TRUE(chooseAndWait());
    click(&PVAssistantHost::previousButton);
    ASSERT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    // Hides the fixture's chooser() from here on; this one holds the selection controller, not its
    // view controller.
    const auto chooser = onMain([&] {
        return std::dynamic_pointer_cast<PVSourceSelectionController>(
            m_host->controller()->sourceSelectionController());
    });
    ASSERT_NE(chooser, nullptr);
    // Back has to undo all of this for a second round to work: no final choice is left, the
    // customization is no longer being set up, and the controller is observing again.
    onMain([&] {
        EXPECT_EQ(chooser->finalSystemSelected(), nullptr);
        EXPECT_FALSE(chooser->selectSourceViewController()->isSettingUpCustomize());
        EXPECT_TRUE(chooser->isObserving());
    });
    // The second round is the real proof: the same disk must be selectable and lead to the
    // customization once more.
    ASSERT_TRUE(chooseAndWait());
    EXPECT_EQ(onMain([&] {
                  return m_host->controller()
                      ->sourceSelectionController()
                      ->finalSystemSelected()
                      ->displayName();
              }),
              "Old Disk");
}

class AssistantHostWithBackupDisk : public AssistantHost {
protected:
    // Builds the backup disk in a subfolder and hands over that path as the one volume to see.
    AssistantHostWithBackupDisk()
        : AssistantHost(std::function([](const TemporaryFolder& folder) {
              must(sample::makeBackupDisk(folder.path() / "backup"));
              return std::vector{folder.path() / "backup"};
          })) {}
};

TEST_F(AssistantHostWithBackupDisk, ABackupDiskOpensItsBackupWithEveryDateBelowIt) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    const auto disk = [&] {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), "Backup Disk"); });
    };
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return disk() != nullptr;
        },
        60s));
    onMain([&] { pressOn(disk()); });
    // Continue on a backup disk does not lead on to the customization yet; it opens the disk's
    // backups within the chooser, which the header below confirms.
    click(&PVAssistantHost::nextButton);
    EXPECT_EQ(onMain([&] { return m_host->shownPage()->bodyText(); }),
              localized("SELECT_SOURCE_BACKUP_HEADER"));

    // The backup of the old computer's disk, and below it its three dates, newest first.
    const auto outline = [&] {
        // Finds the outline by its shape: a visible tree with one top row and three rows below it.
        // Until all three dates have arrived no tree fits, so waiting for a result also waits for
        // the data. The return type is written out because the pointer and nullptr would otherwise
        // give two different types.
        return onMain([&]() -> QTreeWidget* {
            for (auto* tree : m_host->window()->findChildren<QTreeWidget*>())
                if (tree->isVisible() && tree->topLevelItemCount() == 1 &&
                    tree->topLevelItem(0)->childCount() == 3)
                    return tree;
            return nullptr;
        });
    };
    ASSERT_TRUE(eventually([&] {
        settle();
        return outline() != nullptr;
    }));
    // The lift and slide take three quarters of a second.
    const auto start = Clock::now();
    // Settling in a loop, where a plain sleep would do nothing for the window, keeps events
    // running while the time passes. The 1.2 seconds leave a margin over the 0.75 of the
    // animation.
    while (Clock::since(start) < 1.2s)
        settle();
    onMain([&] {
        QTreeWidgetItem* backup = outline()->topLevelItem(0);
        EXPECT_TRUE(backup->text(0).contains("Old Disk")) << backup->text(0).toStdString();
        EXPECT_TRUE(backup->isExpanded());
        // A set keeps equal texts once, so its size of 3 below shows that no two dates read the
        // same.
        std::set<QString> dates;
        for (int child = 0; child < 3; ++child) {
            dates.insert(backup->child(child)->text(0));
            EXPECT_FALSE(backup->child(child)->text(1).isEmpty());
        }
        EXPECT_EQ(dates.size(), 3u);
        EXPECT_TRUE(backup->child(0)->text(0).contains("20"));
        EXPECT_TRUE(backup->child(2)->text(0).contains("6"));
        // The date of the latest backup is shown whole beside the name.
        QTreeWidget* tree = outline();
        // Qt's item views leave the focus frame margin plus one pixel on both sides of a text.
        // With a frame margin of 2 this is 3, so a date 100 pixels wide needs a column of at least
        // 106; in a narrower one it would be cut short with dots.
        const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
        EXPECT_LE(QFontMetrics(tree->font()).horizontalAdvance(backup->text(1)) + 2 * margin,
                  tree->columnWidth(1))
            << backup->text(1).toStdString();
    });
    screenshot("source-selection-backups");
}

TEST_F(AssistantHostWithSource, ANetworkBackupDeviceOpensItsSharesBelowItself) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    // As the daemon would report a backup device on the network with two shares.
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    // Reports go straight to the scanner client, so no device is needed. The shares come first,
    // because the device reported after them refers to them by identifier. The second name is far
    // too long for the window on purpose, to put the clipping check of the shares' screenshot to
    // work.
    for (const auto& [identifier, name] :
         {std::pair{"share-1", "Family Backups"},
          std::pair{"share-2",
                    "Office Backups of the whole family and of everyone who ever worked here"}})
        scanner->systemAppeared({{"representedClass", Value("PVSystem_Daemon_RemoteDiskShare")},
                                 {"primaryIdentifier", Value(identifier)},
                                 {"systemType", Value(7)},
                                 {"humanName", Value(name)},
                                 {"shareName", Value(name)}});
    // The entries in childSystems must equal the primaryIdentifier values given to the shares
    // above; that is what ties the two rows to this device.
    scanner->systemAppeared({{"representedClass", Value("PVSystem_Daemon_Vaultbox")},
                             {"primaryIdentifier", Value("vault")},
                             {"systemType", Value(6)},
                             {"systemName", Value("Backup Station")},
                             {"childSystems", Value(Array{Value("share-1"), Value("share-2")})}});
    const auto device = [&] {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), "Backup Station"); });
    };
    ASSERT_TRUE(eventually([&] {
        settle();
        return device() != nullptr;
    }));
    screenshot("source-selection-device");
    onMain([&] { pressOn(device()); });
    click(&PVAssistantHost::nextButton);
    // The lift and slide take three quarters of a second.
    const auto start = Clock::now();
    while (Clock::since(start) < 1.2s)
        settle();
    EXPECT_EQ(onMain([&] { return m_host->shownPage()->bodyText(); }),
              localized("SELECT_SOURCE_SHARE_HEADER"));
    onMain([&] {
        const auto tables = m_host->window()->findChildren<QListWidget*>();
        // The list is recognised by being visible and having two rows, one for each share
        // reported.
        const auto shares = std::ranges::find_if(tables, [](const QListWidget* table) {
            return table->isVisible() && table->count() == 2;
        });
        ASSERT_NE(shares, tables.end());
    });
    screenshot("source-selection-shares");
    // Back closes the shares and puts the device back among the sources.
    click(&PVAssistantHost::previousButton);
    // The title does not tell the shares from the sources, so the body text is compared as well:
    // the generic header must have replaced the share header.
    EXPECT_EQ(pageTitle(), localized("SOURCE_SELECTION_TITLE"));
    EXPECT_EQ(onMain([&] { return m_host->shownPage()->bodyText(); }),
              localized("SELECT_SOURCE_GENERIC_HEADER"));
}

TEST_F(AssistantHostWithSource, TheServerAndPasswordSheetsShowOverTheChooser) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    // The probe is replaced before the sheet opens, so that confirming an address finds no scheme
    // and depends on no server. The address entered next has a scheme but no host; the sheet must
    // stay up after OK, as the picture requires it to be visible.
    onMain([&] {
        chooser()->schemeProbe = [](const std::string&) { return std::optional<std::string>(); };
        chooser()->pressedConnectOther();
    });
    settle();
    onMain([&] {
        chooser()->setConnectOtherServer("smb://");
        chooser()->clickConnectOtherOK();
    });
    settle();
    sheetScreenshot(
        onMain([&]() -> QWidget* { return chooser()->connectOtherServerSheet()->view(); }),
        "source-selection-server-address");
    // Puts the first sheet away before the password sheet is asked for.
    onMain([&] { chooser()->clickConnectOtherCancel(); });

    // Makes the client object of an encrypted image from a dictionary alone, with no image on
    // disk. The cast doubles as a check that the class named in the dictionary gave the expected
    // type.
    const auto image =
        std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(PVSystem_Client::proxyFromDict(
            {{"representedClass", Value("PVSystem_Daemon_BLSparseBundle")},
             {"primaryIdentifier", Value("image")},
             {"systemType", Value(8)},
             {"displayName", Value("Anna’s Backups")},
             {"encryptedBundle", Value(true)}}));
    ASSERT_TRUE(image);
    onMain([&] { chooser()->checkSystem(image); });
    // The password only fills the field for the picture. Unlock is not pressed, and the sheet is
    // cancelled afterwards.
    onMain([&] { chooser()->authMountWindowController().setPassword("secret"); });
    sheetScreenshot(onMain([&] { return chooser()->authMountWindowController().window(); }),
                    "source-selection-image-password");
    onMain([&] { chooser()->authMountWindowController().pressedCancel(); });
}

/// The old computer on an encrypted volume, which anna's password unlocks.
class AssistantHostWithEncryptedSource : public AssistantHost {
protected:
    // The lambda captures this to leave the old computer in m_oldComputer while the volume is
    // being filled. The volume unlocks with the password of an account on that computer, and the
    // test later reads the same password from there to type it.
    AssistantHostWithEncryptedSource()
        : AssistantHost([this](const TemporaryFolder& folder) {
              const HostPath image = folder.path() / "vault.img";
              must(sample::makeEncryptedVolumeImage(
                  image, [this](const HostPath& root) -> Result<sample::UnlockUsers> {
                      m_oldComputer = TRY(sample::makeOldComputer(root));
                      return sample::UnlockUsers{{"anna", m_oldComputer->account("anna").password}};
                  }));
              return std::vector{image};
          }) {}

    // Gives the first disk that is still locked, or null while none has been reported. After the
    // unlocking it would no longer find the disk, so the test keeps the pointer from its first
    // call.
    static std::shared_ptr<PVSystem_Client_DLDiskBased> lockedVolume() {
        for (const auto& system : PVSystemScanner_Client::sharedScannerClient()->allSystems())
            if (auto volume = std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(system);
                volume && volume->isPasswordLocked())
                return volume;
        return nullptr;
    }
    // Gives the prompt only if it says exactly this text. The first request and the one after a
    // wrong password differ just in their text, so waiting for a text tells the two apart.
    static PVPasswordPrompt* promptSaying(const std::string& text) {
        return onMain([&]() -> PVPasswordPrompt* {
            auto* prompt = PVPasswordPrompt::shown();
            return prompt && prompt->promptText() == text ? prompt : nullptr;
        });
    }
};

TEST_F(AssistantHostWithEncryptedSource, ALockedDiskAsksForAPasswordUntilItIsOneThatUnlocksIt) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    std::shared_ptr<PVSystem_Client_DLDiskBased> volume;
    ASSERT_TRUE(eventually([&] { return (volume = lockedVolume()) != nullptr; }));
    screenshot("source-selection-locked");

    // Goes straight to the check that asks for the password, without a press in the grid.
    onMain([&] { chooser()->checkSystem(volume); });
    const std::string name = volume->displayName();
    const std::string asked = localized("DISK_UNLOCK_PROMPT", name);
    ASSERT_TRUE(eventually([&] { return promptSaying(asked) != nullptr; }));
    sheetScreenshot(onMain([&] { return PVPasswordPrompt::shown()->window(); }),
                    "source-selection-unlock");
    // Typing and confirming happen in one turn of the main thread, so both reach the same prompt.
    onMain([&] {
        promptSaying(asked)->type("not the password");
        PVPasswordPrompt::shown()->pressOK();
    });

    const std::string again = localized("DISK_UNLOCK_PROMPT_WRONG_PASSWORD", name);
    ASSERT_TRUE(eventually([&] { return promptSaying(again) != nullptr; }));
    // The new text alone could hide a disk that was opened anyway, so the lock is checked too.
    EXPECT_TRUE(volume->isPasswordLocked());
    sheetScreenshot(onMain([&] { return PVPasswordPrompt::shown()->window(); }),
                    "source-selection-unlock-wrong");
    onMain([&] {
        promptSaying(again)->type(m_oldComputer->account("anna").password);
        PVPasswordPrompt::shown()->pressOK();
    });
    // Unlocked and mounted are two separate facts, and the disk is usable as a source only with
    // both; hence the wait for the pair.
    ASSERT_TRUE(eventually([&] {
        settle();
        return !volume->isPasswordLocked() && volume->state() == PVSystemState::Mounted;
    }));
    // After success no prompt may be left over, not even the one that reported the wrong password.
    EXPECT_EQ(onMain([] { return PVPasswordPrompt::shown(); }), nullptr);
    screenshot("source-selection-unlocked");
}

/// A folder that holds an encrypted backup image of the old computer.
class AssistantHostWithEncryptedImage : public AssistantHost {
protected:
    // Hands over the folder and not the image in it, so the daemon has to discover the image by
    // itself. The inner callback fills the image with a backup and passes a failure on through its
    // Result.
    AssistantHostWithEncryptedImage()
        : AssistantHost([](const TemporaryFolder& folder) {
              const HostPath disk = folder.folder("Backups");
              must(sample::makeBackupImage(disk,
                                           {.name = "Old Computer", .password = "image-secret"},
                                           [](const HostPath& top) -> Result<void> {
                                               TRY(sample::addBackupOfOldComputer(top));
                                               return {};
                                           }));
              return std::vector{disk};
          }) {}

    // Gives the first image the scanner knows, or null before one is reported. The fixture makes a
    // single image, so first is enough.
    static std::shared_ptr<PVSystem_Client_BLSparseBundle> image() {
        for (const auto& system : PVSystemScanner_Client::sharedScannerClient()->allSystems())
            if (auto found = std::dynamic_pointer_cast<PVSystem_Client_BLSparseBundle>(system))
                return found;
        return nullptr;
    }
};

TEST_F(AssistantHostWithEncryptedImage, TheImagesPasswordOpensItsBackupsAndAWrongOneSaysSo) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    std::shared_ptr<PVSystem_Client_BLSparseBundle> found;
    // Being reported is not enough: the test goes on when the image is known to be encrypted and
    // not mounted, the state from which a password is asked for.
    ASSERT_TRUE(eventually([&] {
        found = image();
        return found && found->encryptedBundle() && found->state() == PVSystemState::NotMounted;
    }));
    screenshot("source-selection-encrypted-image");

    // Picked in the grid and continued, as a person would.
    const std::string name = found->displayName();
    // If no visible widget bears the name, the press is left out and Continue works with whatever
    // is selected.
    onMain([&] {
        if (QWidget* widget = visibleWidgetNamed(*m_host->window(), name))
            pressOn(widget);
    });
    click(&PVAssistantHost::nextButton);
    // Settles before it looks, so it serves both as a single question right after a click and as
    // the condition of a wait.
    const auto sheetShown = [&] {
        settle();
        return onMain([&] { return chooser()->authMountWindowController().isShown(); });
    };
    const auto typeAndUnlock = [&](const std::string& password) {
        onMain([&] {
            chooser()->authMountWindowController().setPassword(password);
            chooser()->authMountWindowController().pressedUnlock();
        });
    };
    ASSERT_TRUE(sheetShown());
    EXPECT_EQ(onMain([&] { return chooser()->authMountWindowController().reason(); }), "");
    typeAndUnlock("not the password");
    // The failure is awaited on the system itself first, because the reason read below is filled
    // in by the failed attempt.
    ASSERT_TRUE(eventually([&] { return found->state() == PVSystemState::MountFailed; }));
    // Despite its name, stateErrorReasonKey() gives the finished, localized text here and not a
    // key of the string table.
    EXPECT_EQ(found->stateErrorReasonKey(), localized("MOUNT_FAILED_AUTHENTICATION_ERROR"));
    // It asks again, and says why.
    ASSERT_TRUE(eventually(sheetShown));
    EXPECT_EQ(onMain([&] { return chooser()->authMountWindowController().reason(); }),
              localized("MOUNT_FAILED_AUTHENTICATION_ERROR"));
    screenshot("source-selection-encrypted-image-wrong");
    sheetScreenshot(onMain([&] { return chooser()->authMountWindowController().window(); }),
                    "source-selection-image-password-wrong");

    typeAndUnlock("image-secret");
    // The backups inside are waited for as well as the mount: an image that is mounted but still
    // without children would make the last picture show an empty entry.
    ASSERT_TRUE(eventually([&] {
        settle();
        return found->state() == PVSystemState::Mounted && !found->childSystems().empty();
    }));
    screenshot("source-selection-encrypted-image-open");
}

TEST_F(AssistantHost, APCShowsTheCodeToCompareWhileItConnects) {
    onMain([&] { m_host->startAssistant(); });
    settle();
    onMain([&] {
        m_host->controller()
            ->welcomeView()
            ->button(PVWelcomeController::Role::FromWindows)
            ->click();
    });
    click(&PVAssistantHost::nextButton);
    const auto scanner = PVSystemScanner_Client::sharedScannerClient();
    // Adds the same identity to whatever keys are given, so the first report and the later change
    // are about one and the same PC. The dictionary is taken by value, which leaves the caller's
    // untouched.
    const auto pc = [](Dictionary keys) {
        put(keys, "representedClass", Value("PVSystem_Daemon_Windows"));
        put(keys, "primaryIdentifier", Value("bens-pc"));
        put(keys, "systemType", Value(11));
        put(keys, "volumeName", Value("Ben’s PC"));
        put(keys, "isNetworkSystem", Value(true));
        return keys;
    };
    scanner->systemAppeared(pc({{"state", Value(0)}}));
    const auto item = [&] {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), "Ben’s PC"); });
    };
    ASSERT_TRUE(eventually([&] {
        settle();
        return item() != nullptr;
    }));
    onMain([&] { pressOn(item()); });
    // Continue comes before the change below: the PC must already be the chosen one when its code
    // arrives.
    click(&PVAssistantHost::nextButton);
    // The passcode travels as a number, so leading zeros are lost on the way and the page has to
    // put them back.
    scanner->systemChanged(pc({{"state", Value(1)},
                               {"sourceKnowsPasscode", Value(true)},
                               {"passcode", Value(std::uint64_t{42917})}}));
    const auto start = Clock::now();
    while (Clock::since(start) < 1.2s)
        settle();
    EXPECT_EQ(onMain([&] { return m_host->shownPage()->bodyText(); }),
              localized("SELECT_SOURCE_WINDOWS_HEADER"));
    onMain([&] {
        // The number 42917 has five digits and must appear filled up to six, as "042917";
        // otherwise it would not match the code on the other screen digit by digit.
        const auto labels = m_host->window()->findChildren<QLabel*>();
        EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) {
            return label->isVisible() && label->text().contains("042917");
        }));
        // Comparing the codes is not a choice to confirm here: Continue stays off while the
        // connection is being made.
        EXPECT_FALSE(m_host->nextButton()->isEnabled());
    });
    screenshot("source-selection-passcode");
}

TEST_F(AssistantHostWithSource, TheChosenDiskLeadsToItsSelectionTreeAndThePasswordTab) {
    onMain([&] { m_host->startAssistant(); });
    click(&PVAssistantHost::nextButton);
    const auto disk = [&] {
        return onMain([&] { return visibleWidgetNamed(*m_host->window(), "Old Disk"); });
    };
    ASSERT_TRUE(eventually([&] {
        settle();
        return disk() != nullptr;
    }));
    onMain([&] { pressOn(disk()); });
    settle();
    click(&PVAssistantHost::nextButton);
    ASSERT_TRUE(eventually(
        [&] {
            settle();
            return pageTitle() == localized("CUSTOMIZATION_TITLE");
        },
        60s));
    // Continue comes on once something is ticked; the sizes follow.
    ASSERT_TRUE(eventually(
        [&] {
            // Pane, tree and root may each be absent at first, and any of them missing counts as
            // not ready. Waiting until the selected items are sized keeps the picture from being
            // taken with sizes still to come.
            settle();
            return onMain([&] {
                const auto pane = std::dynamic_pointer_cast<PVCustomizeDataController>(
                    m_host->controller()->customizeDataController());
                const auto tree = pane ? pane->customizeViewController()->tree() : nullptr;
                return m_host->nextButton()->isEnabled() && tree && tree->root.get() &&
                       !tree->root.get()->selectedItemsStillSizing.get();
            });
        },
        60s));
    screenshot("customize");
    // Expanding everything puts the longest rows through the clipping check of the screenshot;
    // collapsing restores the short outline for what follows.
    onMain([&] { m_host->window()->findChild<QTreeView*>()->expandAll(); });
    screenshot("customize-expanded");
    onMain([&] { m_host->window()->findChild<QTreeView*>()->collapseAll(); });
    onMain([&] {
        auto* outline = m_host->window()->findChild<QTreeView*>();
        ASSERT_NE(outline, nullptr);
        EXPECT_TRUE(outline->isVisible());
        EXPECT_FALSE(outline->accessibleName().isEmpty());
        EXPECT_GT(outline->model()->rowCount(), 2);
        // Looks for leftovers anywhere in a text: a key, recognised by capitals with an
        // underscore, or an unfilled {} placeholder. A word such as "USB" has no underscore and
        // passes.
        for (const QLabel* label : m_host->window()->findChildren<QLabel*>())
            EXPECT_FALSE(
                label->text().contains(QRegularExpression("[A-Z][A-Z0-9]*_[A-Z0-9_]+|\\{\\}")))
                << label->text().toStdString();
        EXPECT_EQ(m_host->window()->objectName().toStdString(), "Customize");
    });

    // The old disk's administrator needs a password here: the tab asks for it first.
    click(&PVAssistantHost::nextButton);
    // The password tab belongs to the customization page, so the title stays the same and
    // isCollectingPasswords() has to tell the two apart.
    EXPECT_EQ(pageTitle(), localized("CUSTOMIZATION_TITLE"));
    EXPECT_TRUE(onMain(
        [&] { return m_host->controller()->customizeDataController()->isCollectingPasswords(); }));
    // With a password still owed, Continue must go off; it may do so a moment after the tab has
    // opened, hence the wait.
    EXPECT_TRUE(eventually([&] {
        settle();
        return onMain([&] { return !m_host->nextButton()->isEnabled(); });
    }));
    screenshot("customize-passwords");
    // Back leaves the password tab first and not the whole page.
    click(&PVAssistantHost::previousButton);
    EXPECT_FALSE(onMain(
        [&] { return m_host->controller()->customizeDataController()->isCollectingPasswords(); }));
    // The password tab, hidden again, gives back its room: the choices fit without scrolling.
    EXPECT_EQ(
        onMain([&] { return m_host->shownPage()->scroller()->verticalScrollBar()->maximum(); }), 0);

    // The disk goes away: an alert says so, and goes by itself when the disk is back.
    onMain([&] {
        m_host->controller()->customizeDataController()->displayAlertForLosingSourceDisk(true);
    });
    screenshot("customize-source-lost");
    onMain([&] {
        m_host->controller()->customizeDataController()->displayAlertForLosingSourceDisk(false);
    });
    settle();
    // The alert's coming and going must not have moved the page.
    EXPECT_EQ(pageTitle(), localized("CUSTOMIZATION_TITLE"));
}

TEST_F(AssistantHost, ResumeMarkerKeepsOnlyTheLatestWord) {
    // One step: what is written, and the marker that must be found right after it.
    struct Case {
        std::function<void(PVAssistantHost&)> write;
        PVAssistantHost::Resume expected;
    };
    // The steps build on one another and their order matters. The restart has to replace the
    // update marker, and consuming has to clear it. The update is then written a second time so
    // that the revert has something to take away; on an empty marker its None would prove nothing.
    const std::vector<Case> cases = {
        {[](auto& host) { host.writeCookiesBeforeUpdating(); },
         PVAssistantHost::Resume::AfterUpdate},
        {[](auto& host) { host.writeCookiesBeforeRestarting(); },
         PVAssistantHost::Resume::AfterRestart},
        {[](auto& host) { host.consumeMigrationOndraCookie(); }, PVAssistantHost::Resume::None},
        {[](auto& host) { host.writeCookiesBeforeUpdating(); },
         PVAssistantHost::Resume::AfterUpdate},
        {[](auto& host) { host.revertCookiesWrittenPreemptivelyBeforeUpdating(); },
         PVAssistantHost::Resume::None},
    };
    for (const Case& step : cases) {
        onMain([&] { step.write(*m_host); });
        // The marker is read without the host object: it is kept outside it, which is what lets a
        // later start find it.
        EXPECT_EQ(PVAssistantHost::resumeMarker(), step.expected);
    }
    // An idle daemon, and no marker: a fresh start that asks nothing more of the daemon.
    EXPECT_EQ(PVAssistantHost::startUpModeFor(PVAssistantHost::Resume::None),
              PVStartUpMode::LaunchedByMigrationApp);
    EXPECT_EQ(PVAssistantHost::startUpModeFor(PVAssistantHost::Resume::AfterUpdate),
              PVStartUpMode::ResumeAfterUpdate);
}

TEST_F(AssistantHost, OpenedAfterTheRestartItSaysWhatItWaitsForAndWhatToDoWhenTheWaitRunsOut) {
    onMain([&] { m_host->writeCookiesBeforeRestarting(); });
    // Lists the alternate, previous and next buttons in this order, with a blank for an alternate
    // that is hidden or a next that is disabled. The previous button shows its text even when
    // disabled, so that has to be checked separately. Call it on the main thread; the wrapper
    // below is for the test body.
    const auto shownButtons = [&] {
        return std::vector<std::string>{
            m_host->alternateButton()->isVisible() ? m_host->alternateButton()->text().toStdString()
                                                   : "",
            m_host->previousButton()->text().toStdString(),
            m_host->nextButton()->isEnabled() ? m_host->nextButton()->text().toStdString() : "",
        };
    };
    const auto buttons = [&] { return onMain(shownButtons); };
    const std::string timedOut = localized("RESUME_TIMED_OUT_TITLE");
    // The daemon here has no move to take up, and no time is given to wait: the wait runs out at
    // once, and the page it shows meanwhile is seen before the answer can come.
    onMain([&] {
        // Everything up to the end of this block runs in the same turn of the main thread, so the
        // expired wait cannot replace the page before it has been checked.
        m_host->start(0s);
        EXPECT_EQ(m_host->shownPage()->title(), localized("RESUME_WAIT_TITLE"));
        EXPECT_EQ(shownButtons(),
                  (std::vector<std::string>{"", localized("BUTTON_QUIT_MIGRATION"), ""}));
        // screenshot() is no use here: it settles, and the waiting page would be gone. The layout
        // is therefore brought up to date by hand before the clipping check.
        m_host->window()->layout()->activate();
        EXPECT_EQ(clippedWidgets(*m_host->window()), std::vector<std::string>{});
        if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
            m_host->window()->grab().save(QString::fromStdString(*folder + "/resume-waiting.png"));
    });
    ASSERT_TRUE(eventually([&] { return pageTitle() == timedOut; }));
    screenshot("resume-timed-out");
    EXPECT_EQ(onMain([&] { return m_host->shownPage()->bodyText(); }),
              localized("RESUME_TIMED_OUT_DESCRIPTION"));
    // The buttons change their parts on this page: quitting moves to the alternate button, the
    // previous one goes on regardless, and the next one waits again.
    EXPECT_EQ(buttons(), (std::vector<std::string>{localized("BUTTON_QUIT_MIGRATION"),
                                                   localized("RESUME_CONTINUE_ANYWAY_BUTTON"),
                                                   localized("RESUME_WAIT_AGAIN_BUTTON")}));
    // Waiting again shows the waiting page once more, until that wait runs out too.
    onMain([&] {
        // Clicked directly and not through click(), whose settle could let the new wait run out
        // before the title is read.
        m_host->nextButton()->click();
        EXPECT_EQ(m_host->shownPage()->title(), localized("RESUME_WAIT_TITLE"));
    });
    ASSERT_TRUE(eventually([&] { return pageTitle() == timedOut; }));
    // Going on regardless starts the assistant with what the daemon has: nothing, here. Until
    // the daemon has answered no other choice is left, which would start a second assistant or
    // cover this one with a later wait.
    onMain([&] {
        m_host->previousButton()->click();
        // The text is still there on the disabled button, so the list looks as if it could be
        // pressed; the check below settles that it cannot.
        EXPECT_EQ(shownButtons(),
                  (std::vector<std::string>{"", localized("RESUME_CONTINUE_ANYWAY_BUTTON"), ""}));
        EXPECT_FALSE(m_host->previousButton()->isEnabled());
    });
    ASSERT_TRUE(eventually([&] { return pageTitle() == localized("WELCOME_TITLE"); }));
    // The welcome page has its buttons back, as after any start.
    EXPECT_EQ(buttons(), (std::vector<std::string>{"", localized("BUTTON_QUIT_MIGRATION"),
                                                   localized("BUTTON_CONTINUE")}));
    // The button was disabled while the daemon was being asked, and must not stay so on the
    // welcome page, where it is the way to quit.
    EXPECT_TRUE(onMain([&] { return m_host->previousButton()->isEnabled(); }));
}

TEST_F(AssistantHost, RestartEndsTheWindowWithTheRestartStatus) {
    onMain([&] { m_host->startAssistant(); });
    // From a worker, as the restart preparation calls it.
    EXPECT_TRUE(m_host->restart());
    settle();
    // The host outlives its window's disappearance: the window is hidden but still there to be
    // asked, and the host keeps the request for a restart so it can be read afterwards.
    EXPECT_TRUE(onMain([&] { return m_host->restartRequested(); }));
    EXPECT_FALSE(onMain([&] { return m_host->window()->isVisible(); }));
}

} // namespace
} // namespace portavo::test
