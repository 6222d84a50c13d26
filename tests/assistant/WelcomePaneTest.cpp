#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVWelcomeView.h"
#include "platform/base/Log.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "platform/security/KeyBag.h"
#include "platform/system/power/Power.h"
#include "platform/system/root/ServerInformation.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <mutex>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using Role = PVWelcomeController::Role;

/// A power supply that the test plugs in and out.
class FakePower final : public Power {
public:
    explicit FakePower(bool onAC) : m_onAC(onAC) {}
    bool isRunningOnACPower() const override { return m_onAC.get(); }
    std::optional<int> batteryCharge() const override { return 40; }
    Observation observePowerSource(std::function<void(bool)> observer) const override {
        ++observers;
        return m_onAC.observe(std::move(observer));
    }
    /// Tells the observers on the main queue, as the real one does.
    void plug(bool onAC) {
        onMain([&] { m_onAC.set(onAC); });
    }
    mutable std::atomic<int> observers = 0;

private:
    Observable<bool> m_onAC;
};

/// A system volume with per-user keys; the daemon's key bag still answers for itself.
class ProtectedKeyBag final : public KeyBag {
public:
    std::int32_t unlockVolumeKeyBag(std::uint32_t, const Data&) override { return unavailable; }
    std::int32_t lockVolumeKeyBag(std::uint32_t) override { return unavailable; }
    bool isFormattedForContentProtection() const override { return true; }
};

/// The log lines written while it lives.
class LogLines {
public:
    LogLines()
        : m_observation(Log::observe([this](const LogLevel&, const std::string& line) {
              const std::scoped_lock locked(m_lock);
              m_lines.push_back(line);
          })) {}
    bool has(std::string_view text) const {
        const std::scoped_lock locked(m_lock);
        return std::ranges::any_of(m_lines,
                                   [&](const std::string& line) { return line.contains(text); });
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    Observation m_observation;
};

class WelcomePane : public AssistantTest {
protected:
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_controller.reset();
        });
        settle();
        Power::replace(nullptr);
        KeyBag::replace(nullptr);
    }

    void start(std::optional<Dictionary> credentials = std::nullopt) {
        startDaemon();
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .mvtCredentials = std::move(credentials),
                 .panes = m_panes.factory()});
        });
        onMain([&] {
            m_controller->templateView();
            m_controller->welcomeView()->view()->window()->show();
        });
    }
    Pane current() {
        return onMain([&] { return m_controller->currentPaneID(); });
    }
    void choose(Role role) {
        onMain([&] { m_controller->welcomeView()->button(role)->click(); });
    }
    void pressContinue() {
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
    }
    /// The alert on the welcome view's window; null if none shows.
    QMessageBox* alert() {
        return onMain([&]() -> QMessageBox* {
            for (auto* box :
                 m_controller->welcomeView()->view()->window()->findChildren<QMessageBox*>())
                if (box->isVisible())
                    return box;
            return nullptr;
        });
    }
    std::string alertText() {
        return onMain([&] {
            QMessageBox* box = alert();
            return box ? box->informativeText().toStdString() : std::string();
        });
    }
    void answerAlert(int button) {
        onMain([&] { alert()->buttons().at(button)->click(); });
        settle();
    }
    void escapeAlert() {
        onMain([&] { pressKey(*alert(), Qt::Key_Escape); });
        settle();
    }

    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
};

TEST_F(WelcomePane, ServerInUseBlocksOnlyTheSourceRole) {
    // This computer is a server whose set-up is done.
    must(files::createFolders(Path(serverInformation::serverApplication)));
    must(files::createFolders(Path(serverInformation::setupDoneMarker).parent()));
    must(files::write(Path(serverInformation::setupDoneMarker), ""));
    const LogLines log;
    start();
    ASSERT_EQ(onMain([&] { return m_controller->cannotStartMigrationError(); }),
              PVCannotUseMachineToMigrateErrorCode::ServerInUse);

    choose(Role::ToAnotherDral);
    pressContinue();
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_EQ(alertText(), localized("SOURCE_HAS_SERVER_IN_USE_ERROR_DESCRIPTION"));
    answerAlert(0);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(current(), Pane::Welcome);
    // Its one button only closes it, and so does Escape.
    pressContinue();
    ASSERT_NE(alert(), nullptr);
    escapeAlert();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(current(), Pane::Welcome);

    choose(Role::FromDralSources);
    pressContinue();
    EXPECT_EQ(current(), Pane::SourceSelection);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(log.has("Not displaying Alert for 1 as user chose to proceed as Target"));
}

TEST_F(WelcomePane, CodesWithoutAnAlertAreOnlyLogged) {
    start();
    const LogLines log;
    for (const auto code : {PVCannotUseMachineToMigrateErrorCode::LockFailed,
                            PVCannotUseMachineToMigrateErrorCode::PasswordPromptCancelled}) {
        onMain([&] { m_controller->displayAlertOwingTo(code); });
        EXPECT_EQ(alert(), nullptr);
    }
    EXPECT_TRUE(log.has("Welcome Pane: ERROR: requested to display alert for 5"));
    EXPECT_TRUE(log.has("Welcome Pane: ERROR: requested to display alert for 8"));
}

TEST_F(WelcomePane, OnBatteryContinueWarnsOnceAndThenGoesOn) {
    const auto power = std::make_shared<FakePower>(false);
    Power::replace(power);
    start();
    pressContinue();
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_EQ(alertText(), localized("POWER_WARNING_DESCRIPTION"));
    answerAlert(0);
    EXPECT_EQ(current(), Pane::SourceSelection);
    EXPECT_TRUE(m_controller->paneStory().contains(" | P.A.A. [ignored and continued]"));

    // Back on the welcome pane, still on battery: no second warning.
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    ASSERT_EQ(current(), Pane::Welcome);
    pressContinue();
    EXPECT_EQ(current(), Pane::SourceSelection);
    EXPECT_EQ(power->observers.load(), 1);
}

TEST_F(WelcomePane, CancelledPowerWarningIgnoresALaterPlugButPowerWhileShownMovesOn) {
    const auto power = std::make_shared<FakePower>(false);
    Power::replace(power);
    start();
    pressContinue();
    answerAlert(1);
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_FALSE(onMain([&] { return m_controller->isShowingPowerAlert(); }));
    // Escape is its Cancel, never its Continue.
    pressContinue();
    ASSERT_NE(alert(), nullptr);
    escapeAlert();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_FALSE(m_controller->paneStory().contains(" | P.A.A. [ignored and continued]"));
    // Power that comes after the cancel moves nothing.
    power->plug(true);
    settle();
    EXPECT_EQ(current(), Pane::Welcome);

    power->plug(false);
    pressContinue();
    ASSERT_NE(alert(), nullptr);
    power->plug(true);
    settle();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(current(), Pane::SourceSelection);
}

TEST_F(WelcomePane, UnlockWithoutCredentialsAlertsAndStays) {
    KeyBag::replace(std::make_shared<ProtectedKeyBag>());
    start();
    onMain([&] { m_controller->unlockSystemAndProceed(); });
    EXPECT_EQ(alertText(),
              localized("SOURCE_COULD_NOT_RETRIEVE_ADMIN_CREDENTIALS_ERROR_DESCRIPTION"));
    EXPECT_EQ(current(), Pane::Welcome);
}

TEST_F(WelcomePane, UnlockThatTheDaemonRefusesAlertsOnceAndStays) {
    KeyBag::replace(std::make_shared<ProtectedKeyBag>());
    const LogLines log;
    start(Dictionary{{"mvtAuthenticatedAdminUID", Value(std::uint64_t{501})}});
    onMain([&] { m_controller->unlockSystemAndProceed(); });
    settle();
    // This computer keeps no per-user keys, so the daemon cannot unlock them.
    EXPECT_TRUE(log.has(
        "Unlock status: Failure [Error Domain=PVCannotUseMachineToMigrateErrorDomain Code=4 \"Unlock failed with status [45]\""));
    EXPECT_EQ(alertText(), localized("SYSTEM_FAILED_TO_UNLOCK_ERROR_DESCRIPTION"));
    EXPECT_EQ(current(), Pane::Welcome);
    EXPECT_FALSE(onMain([&] { return m_controller->systemIsUnlocked(); }));
    // Locking what was never unlocked does nothing.
    onMain([&] { m_controller->lockSystem(); });
    EXPECT_TRUE(log.has("Warning: Not attempting to lock system as it is already locked."));
}

TEST_F(WelcomePane, WithoutPerUserKeysUnlockGoesStraightToThePowerCheck) {
    const LogLines log;
    start();
    onMain([&] { m_controller->unlockSystemAndProceed(); });
    settle();
    EXPECT_TRUE(log.has("Skipping unlocking as pok isn't supported."));
    EXPECT_EQ(current(), Pane::SourceSelection);
}

TEST_F(WelcomePane, SetupApplicationHidesTheSourceRole) {
    startDaemon();
    m_controller = onMain([&] {
        return PVWelcomeController::create(
            {.host = m_host,
             .originatingApp = PVRequestOriginatingApplication::Ondra,
             .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
             .panes = m_panes.factory()});
    });
    onMain([&] {
        m_controller->templateView();
        PVWelcomeView* view = m_controller->welcomeView();
        view->view()->window()->show();
        EXPECT_FALSE(view->button(Role::ToAnotherDral)->isVisible());
        EXPECT_TRUE(view->button(Role::FromWindows)->isVisible());
        EXPECT_TRUE(view->button(Role::FromDralSources)->isChecked());
        m_controller->ondraWillTransitionTo("Accounts");
        EXPECT_TRUE(m_controller->paneStory().contains(" | Ondra is proceeding to Accounts"));
    });
}

} // namespace
} // namespace portavo::test
