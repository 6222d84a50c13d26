/*
 * Feeds engine, link and wireless events to a progress view and checks the texts, bar, icons and
 * alerts that result. The fixture starts a daemon; each test then builds its view with make(),
 * after any preference or radio that the view should find in place. Events enter through
 * deliver(), which calls the view on a worker and then lets the main queue catch up, while reads
 * go through onMain(). Cancel and Wi-Fi edit requests come back through two handlers that only
 * count, so a test can tell an alert that was taken down from one whose button was pressed.
 */
#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/progress/PVMigrationProgressViewController.h"
#include "networking/PVConnectionMethod.h"
#include "platform/base/Preferences.h"
#include "platform/base/text/Localization.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "support/FakeWirelessNetwork.h"
#include "utils/PVConnectionFamilyIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>

#include <functional>

namespace portavo::test {
namespace {

/// The progress view on its own, with its own client of a real daemon whose engine is idle.
class ProgressView : public AssistantTest {
protected:
    // No view is made here, because some tests must set a preference first and others choose the
    // direction of the migration.
    void SetUp() override { startDaemon(); }
    void TearDown() override {
        // Alerts are closed without running their actions, so teardown cannot reach the counting
        // handlers. The view goes in the same main-thread step, and settle() then runs what either
        // left queued while the fixture still exists.
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_view.reset();
        });
        settle();
    }
    // Both handlers capture the fixture, so the view must not outlive it. The assignment to m_view
    // happens on the calling thread: a test that wants a second view resets the first inside
    // onMain(), so that it is not released off the main thread here.
    void make(bool toAnotherDral = false) {
        m_view = onMain([&] {
            auto view = PVMigrationProgressViewController::initAsToAnotherDral(
                toAnotherDral, "Anna’s Desktop", std::nullopt);
            view->setCancelHandler([this] { ++m_cancels; });
            view->setEditWifiHandler([this] { ++m_wifiEdits; });
            return view;
        });
    }
    /// As the client would: from a worker, then the main queue runs what it posted.
    template <typename Event>
    void deliver(Event&& event) {
        // sync() returns only after the event has run, which is why callers may capture locals by
        // reference. The assertions after deliver() rely on the settle() that follows, since the
        // view may only have posted its change.
        Queue::global().sync([&] { event(*m_view); });
        settle();
    }
    template <typename Value>
    Value read(Value (PVMigrationProgressViewController::*getter)() const) {
        return onMain([&] { return (m_view.get()->*getter)(); });
    }
    std::string timeText() {
        return onMain([&] { return m_view->timeRemainingString(); });
    }
    // The count comes from a static function and is not tied to m_view, so an alert left open by
    // an earlier step would be counted too.
    int visibleAlerts() {
        return onMain([] { return PVAlert::openCount(); });
    }

    std::shared_ptr<PVMigrationProgressViewController> m_view;
    int m_cancels = 0;
    int m_wifiEdits = 0;
};

// The item counts are fixed at 12500 of 40000, which is where the expected "12,500" and "40,000"
// come from. Without secondsLeft the remaining time keeps the default of a new sample.
PVEngineProgressStatus status(std::uint64_t percent, std::optional<double> secondsLeft,
                              std::optional<double> rate) {
    PVEngineProgressStatus sample;
    sample.phaseDescription = "Copying Anna’s files…";
    sample.overallProgress = percent;
    sample.overallCompletedItems = 12500;
    sample.overallTotalItems = 40000;
    if (secondsLeft)
        sample.overallTimeRemaining = Seconds(*secondsLeft);
    sample.smoothedSizeRate = rate;
    return sample;
}

// The cases run in order on one view and depend on each other: the rate of 2.5e6 from the second
// is what the later three expect to see kept.
TEST_F(ProgressView, StatusDictionaryShowsTheFiguresAndKeepsTheLastRate) {
    make();
    ASSERT_TRUE(read(&PVMigrationProgressViewController::preferNewProgress));
    EXPECT_EQ(onMain([&] { return m_view->progressString(); }), localized("MIGRATION_STARTING"));
    const std::string minute = localized("TIME_REMAINING_ABOUT_A_MINUTE");
    // Takes the text up to its ellipsis, since the format with a rate supplies its own ending. If
    // a translation has no ellipsis, find() gives npos and the whole text is used.
    const std::string bareMinute = minute.substr(0, minute.find("…"));
    struct Case {
        PVEngineProgressStatus sample;
        std::string time;
        bool determinate;
    };
    const std::vector<Case> cases = {
        // Ten seconds read as a minute, and without a rate the formatter's text stands.
        {status(10, 10, std::nullopt), minute, true},
        {status(20, 10, 2.5e6),
         localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT", bareMinute, "2.5 MB"), true},
        // A rate of 0 or 1 keeps the last one known.
        {status(30, 10, 1),
         localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT", bareMinute, "2.5 MB"), true},
        // Without a time, or below a second, the line stays; a percent of 0 sets the bar going.
        {status(0, std::nullopt, 9e6),
         localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT", bareMinute, "2.5 MB"), false},
        {status(40, 0.5, 9e6),
         localized("MIGRATION_ENGINE_REMAINING_NOUNITS_FORMAT", bareMinute, "2.5 MB"), true},
    };
    // The last two samples carry 9e6, so "2.5 MB" in their expected line shows that neither the
    // new rate nor the new time was taken: one has no time at all, the other only 0.5 seconds.
    for (const Case& step : cases) {
        SCOPED_TRACE(step.time);
        deliver([&](auto& view) { view.engineProgressUpdate(step.sample); });
        EXPECT_EQ(timeText(), step.time);
        onMain([&] {
            EXPECT_EQ(m_view->progressString(), "Copying Anna’s files…");
            EXPECT_EQ(m_view->bytesRemainingString(),
                      localized("MIGRATION_ENGINE_FILES_TRANSFERRED_TERSE", "12,500"));
            const QProgressBar* bar = m_view->progressIndicator();
            // A QProgressBar whose minimum and maximum are both 0 shows a busy animation instead
            // of a figure, so the value is compared only when the maximum is not 0.
            EXPECT_EQ(bar->maximum() != 0, step.determinate);
            if (step.determinate) {
                EXPECT_EQ(bar->value(), static_cast<int>(step.sample.overallProgress));
            }
            EXPECT_EQ(bar->toolTip().toStdString(),
                      localized("MIGRATION_ENGINE_FILES_TRANSFERRED_DETAILED", "12,500", "40,000"));
        });
    }
    // Without a delegate the end only changes the view, and later samples change nothing.
    deliver([](auto& view) {
        view.migrationRequestCompletedState(PVRequestState::Standard, PVRequestState::Done, {});
    });
    // Had this sample been taken, the bar would read 55 and a time for 600 seconds would appear.
    // The checks expect 100 and an empty line instead.
    deliver([](auto& view) { view.engineProgressUpdate(status(55, 600, 5e6)); });
    onMain([&] {
        EXPECT_TRUE(m_view->progressCompleted());
        EXPECT_EQ(m_view->progressString(), localized("MIGRATION_COMPLETING"));
        EXPECT_EQ(m_view->timeRemainingString(), "");
        EXPECT_EQ(m_view->progressIndicator()->value(), 100);
    });
}

TEST_F(ProgressView, OlderEventsDriveTheBarWhenTheNewProgressIsSwitchedOff) {
    // Written before make(), so that the view cannot have read the flag's earlier value. The
    // ASSERT_FALSE below confirms that the older path is the one under test.
    ASSERT_OK(Preferences::platform().setValue(
        "FeatureFlags",
        Value(Dictionary{{"Portavo", Value(Dictionary{{"NewProgress", Value(false)}})}})));
    make();
    ASSERT_FALSE(read(&PVMigrationProgressViewController::preferNewProgress));
    deliver([](auto& view) { view.enginePercentDone(42.0); });
    // The first argument is in minutes: 10.0 / 60 is ten seconds, which again reads as about a
    // minute. With 1.0 as the second argument no rate is added to the text.
    deliver([](auto& view) { view.engineMinutesRemaining(10.0 / 60, 1.0); });
    EXPECT_EQ(timeText(), localized("TIME_REMAINING_ABOUT_A_MINUTE"));
    // Here the rate is shown as a plain whole number, 12345.0 becoming "12345", without the unit
    // that the newer path adds.
    deliver([](auto& view) { view.engineMinutesRemaining(20, 12345.0); });
    EXPECT_EQ(timeText(),
              localized("MIGRATION_ENGINE_REMAINING_FORMAT",
                        localized("TIME_REMAINING_ABOUT_MINUTES", 20)
                            .substr(0, localized("TIME_REMAINING_ABOUT_MINUTES", 20).find("…")),
                        "12345"));
    // The newer status changes only the items line here.
    deliver([](auto& view) { view.engineProgressUpdate(status(90, 600, 5e6)); });
    // The bar keeps the 42 from enginePercentDone() although the status said 90, and the phase
    // description in that status does not replace the starting text.
    onMain([&] {
        EXPECT_EQ(m_view->progressIndicator()->value(), 42);
        EXPECT_EQ(m_view->progressString(), localized("MIGRATION_STARTING"));
    });
}

TEST_F(ProgressView, VanishedSystemAlertWaitsForTheScreenAndGoesWithoutItsButtons) {
    make();
    // Off screen: no alert yet, but the view knows.
    deliver([](auto& view) { view.engineStateChanged(PVEngineState::Suspending); });
    EXPECT_EQ(visibleAlerts(), 0);
    EXPECT_TRUE(read(&PVMigrationProgressViewController::currentlyDisconnected));
    onMain([&] { m_view->viewDidAppear(); });
    settle();
    ASSERT_EQ(visibleAlerts(), 1);
    EXPECT_EQ(onMain([&] { return m_view->currentConnectionType(); }),
              localized("RECOMMENDATION_FAMILY_NONE"));
    // The engine runs again: the alert goes, and neither of its buttons counts as pressed.
    deliver([](auto& view) { view.engineStateChanged(PVEngineState::Running); });
    // The counters are checked along with the alert, because closing a message box could otherwise
    // be taken for a press of one of its buttons.
    EXPECT_EQ(visibleAlerts(), 0);
    EXPECT_EQ(m_cancels, 0);
    EXPECT_EQ(m_wifiEdits, 0);

    // A lost link before the staging: the reconnect alert, which the link's return takes down.
    onMain([&] { m_view->reconnecting(true); });
    settle();
    ASSERT_EQ(visibleAlerts(), 1);
    onMain([&] {
        EXPECT_NE(m_view->reconnectAlert(), nullptr);
        // The two kinds of alert are held separately, so the earlier one must be gone and not
        // merely reused with another text.
        EXPECT_EQ(m_view->systemDisappearanceAlert(), nullptr);
        auto* box = qobject_cast<QMessageBox*>(m_view->reconnectAlert().data());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(),
                  localized("MIGRATION_PROGRESS_RECONNECT_GENERIC_TITLE"));
        m_view->reconnecting(false);
    });
    settle();
    EXPECT_EQ(visibleAlerts(), 0);
    EXPECT_EQ(m_cancels, 0);
    // Its one button does cancel when pressed.
    onMain([&] { m_view->reconnecting(true); });
    settle();
    onMain([&] {
        // The box is fetched again: the earlier one was taken down when the link returned, and its
        // pointer must not be reused.
        auto* box = qobject_cast<QMessageBox*>(m_view->reconnectAlert().data());
        ASSERT_NE(box, nullptr);
        box->buttons().front()->click();
    });
    settle();
    EXPECT_EQ(m_cancels, 1);
}

TEST_F(ProgressView, EscapeOrClosingTakesTheLinkAlertsDownWithoutStoppingTheRun) {
    using Alert = const QPointer<QMessageBox>& (PVMigrationProgressViewController::*)() const;
    // `show` brings the alert up and `end` reports that its cause is over. `alert` is a getter for
    // a QPointer, which becomes null by itself when the box is deleted.
    struct Case {
        std::string name;
        std::function<void(PVMigrationProgressViewController&)> show, end;
        Alert alert;
    };
    const std::vector<Case> cases = {
        {"vanished system", [](auto& view) { view.engineStateChanged(PVEngineState::Suspending); },
         [](auto& view) { view.engineStateChanged(PVEngineState::Running); },
         &PVMigrationProgressViewController::systemDisappearanceAlert},
        // The link's news comes on the main queue.
        {"lost link", [](auto& view) { Queue::main().async([&view] { view.reconnecting(true); }); },
         [](auto& view) { Queue::main().async([&view] { view.reconnecting(false); }); },
         &PVMigrationProgressViewController::reconnectAlert},
        {"access point to join",
         [](auto& view) {
             // The manual switch has to be announced first; an access point created outside one
             // brings up no alert.
             view.attemptingWirelessNetworkSwitch(true, true);
             view.wirelessAccessPointCreated("Portavo-4F2A", "river-cloud");
         },
         [](auto& view) { view.attemptingWirelessNetworkSwitch(false, false); },
         &PVMigrationProgressViewController::manualSoftAPAlert},
    };
    make();
    onMain([&] { m_view->viewDidAppear(); });
    // One view serves all six rounds, three alerts each dismissed in two ways. A round must
    // therefore end with its alert gone, or the next count of 1 would fail.
    for (const Case& test : cases) {
        for (const bool closing : {false, true}) {
            SCOPED_TRACE(test.name + (closing ? ", closed" : ", Escape"));
            deliver(test.show);
            ASSERT_EQ(visibleAlerts(), 1);
            // Remembered before the dismissal, to show that closing the box does not change what
            // the view says about the link.
            const std::string connection = onMain([&] { return m_view->currentConnectionType(); });
            onMain([&] {
                QMessageBox* box = (m_view.get()->*test.alert)();
                ASSERT_NE(box, nullptr);
                if (closing)
                    box->close();
                else
                    pressKey(*box, Qt::Key_Escape);
            });
            settle();
            // Out of the way, still held by the view, and the run goes on.
            EXPECT_EQ(visibleAlerts(), 0);
            EXPECT_EQ(m_cancels, 0);
            EXPECT_EQ(m_wifiEdits, 0);
            onMain([&] {
                // The pointer is still set, so the box was hidden and not deleted. Only the `end`
                // event below makes the view let go of it.
                EXPECT_NE((m_view.get()->*test.alert)(), nullptr);
                EXPECT_EQ(m_view->currentConnectionType(), connection);
            });
            deliver(test.end);
            onMain([&] { EXPECT_EQ((m_view.get()->*test.alert)(), nullptr); });
        }
    }
}

TEST_F(ProgressView, ManualAccessPointAlertOnlyDuringAManualSwitch) {
    make();
    onMain([&] { m_view->viewDidAppear(); });
    // The same event is sent before and after the switch is announced, so the switch alone
    // accounts for the different outcome.
    deliver([](auto& view) { view.wirelessAccessPointCreated("Portavo-4F2A", "river-cloud"); });
    EXPECT_EQ(visibleAlerts(), 0);
    deliver([](auto& view) { view.attemptingWirelessNetworkSwitch(true, true); });
    EXPECT_EQ(onMain([&] { return m_view->currentConnectionType(); }),
              localized("CONNECTION_TYPE_SWITCHING"));
    deliver([](auto& view) { view.wirelessAccessPointCreated("Portavo-4F2A", "river-cloud"); });
    ASSERT_EQ(visibleAlerts(), 1);
    onMain([&] {
        auto* box = qobject_cast<QMessageBox*>(m_view->manualSoftAPAlert().data());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->informativeText().contains("Portavo-4F2A"));
        EXPECT_TRUE(box->informativeText().contains("river-cloud"));
    });
    // Joined to the access point: the alert goes.
    deliver([](auto& view) {
        view.sourceDralInterfaceTypeChanged("", PVConnectionMethod::SWAP,
                                            PVConnectionFamilyIconType::Wireless);
    });
    EXPECT_EQ(visibleAlerts(), 0);
}

TEST_F(ProgressView, TheWirelessNetworkIsNamedOnlyWhenTheRadioKnowsItAndTheLinkIsWiFi) {
    const auto overWiFi = [](auto& view) {
        view.sourceDralInterfaceTypeChanged("Wi-Fi", PVConnectionMethod::WiFi,
                                            PVConnectionFamilyIconType::Wireless);
    };
    const auto connectionText = [&] {
        return onMain([&] { return m_view->connectionField()->text().toStdString(); });
    };
    // This computer has no radio: no network is named.
    make(true);
    deliver(overWiFi);
    EXPECT_TRUE(connectionText().contains("Wi-Fi"));
    // The network name is shown in parentheses after the link, so the absence of any "(" means
    // that no name was added, not even an empty one.
    EXPECT_FALSE(connectionText().contains("("));

    onMain([&] { m_view.reset(); });
    FakeWirelessNetwork radio;
    radio.join("Home Network", "a4:2b:b0:11:22:33");
    make(true);
    deliver(overWiFi);
    EXPECT_TRUE(connectionText().contains("Wi-Fi (Home Network)")) << connectionText();
    // No new link event follows this join: the changed name reaches the text from the radio alone.
    radio.join("Upstairs", "a4:2b:b0:11:22:34");
    settle();
    EXPECT_TRUE(connectionText().contains("Wi-Fi (Upstairs)")) << connectionText();
    // Not over Wi-Fi, not named.
    deliver([](auto& view) {
        view.sourceDralInterfaceTypeChanged("Ethernet", PVConnectionMethod::Ethernet,
                                            PVConnectionFamilyIconType::Ethernet);
    });
    EXPECT_FALSE(connectionText().contains("Upstairs"));
    // The radio is a local and is destroyed when this body ends, before TearDown() runs. The view
    // is released first so that it does not outlast the radio it follows.
    onMain([&] { m_view.reset(); });
}

TEST_F(ProgressView, ThisComputerAsTheSourceShowsTheLinkThatTheOtherReports) {
    // With true, the name passed by make() becomes the target's, and the source has neither name
    // nor icon.
    make(true);
    onMain([&] {
        EXPECT_FALSE(m_view->sourceName().has_value());
        EXPECT_FALSE(m_view->sourceIcon().has_value());
        EXPECT_EQ(m_view->targetName(), "Anna’s Desktop");
        EXPECT_FALSE(m_view->showCurrentConnection());
    });
    deliver([](auto& view) {
        view.sourceDralInterfaceTypeChanged("Thunderbolt Bridge", PVConnectionMethod::Thunderbolt,
                                            PVConnectionFamilyIconType::Thunderbolt);
    });
    onMain([&] {
        EXPECT_TRUE(m_view->showCurrentConnection());
        EXPECT_EQ(m_view->currentConnectionType(), "Thunderbolt Bridge");
        EXPECT_EQ(m_view->currentConnectionIcon(), PVConnectionFamilyIcons::imageForFamilyIcon(
                                                       PVConnectionFamilyIconType::Thunderbolt));
        EXPECT_TRUE(m_view->connectionField()->text().contains("Thunderbolt Bridge"));
    });
}

TEST_F(ProgressView, ThisComputerShowsOnlyOnceThePaneHasChosenOneComputerOrTwo) {
    // Sending this computer: no source comes, and only the pane's appearance chooses.
    make(true);
    onMain([&] {
        QWidget pane;
        // isVisible() is true only if the parents are shown as well. The pane is therefore shown
        // before the first check, so that a hidden icon there is the view's own doing.
        m_view->installProgressViewInSuperview(&pane);
        pane.show();
        EXPECT_FALSE(m_view->targetIconView()->isVisible());
        m_view->switchToCorrectViewMode();
        EXPECT_FALSE(m_view->isDualComputerView());
        EXPECT_TRUE(m_view->targetIconView()->isVisible());
        // The view goes with its controller, not with the pane.
        m_view->view()->setParent(nullptr);
    });
}

} // namespace
} // namespace portavo::test
