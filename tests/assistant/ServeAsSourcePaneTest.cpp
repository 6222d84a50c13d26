// The pane that serves this computer to another one: the daemon of a sample computer serves it,
// and portavo-drive, in a network namespace of its own, is the other computer that asks for it.

#include "assistant/AssistantFixture.h"
#include "assistant/FakePanes.h"
#include "assistant/PVAlert.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/serve/MigrationToAnotherDralController.h"
#include "assistant/serve/PVPasscodeTransformer.h"
#include "platform/base/text/Localization.h"
#include "platform/system/network/WirelessClient.h"
#include "platform/system/processes/Environment.h"
#include "service/client/PVMigrationFrom_Client.h"
#include "support/NamespacedProgram.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <iterator>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using Role = PVWelcomeController::Role;
using Serving = MigrationToAnotherDralController;

/// portavo-drive migrating from the computer of that name, in a network namespace of its own
/// that a veth pair joins to the test's.
class FetchingComputer : public NamespacedProgram {
public:
    /// `number` keeps its link's names apart from those of an earlier one that may linger.
    FetchingComputer(const HostPath& root, const std::string& source, int number)
        : NamespacedProgram("portavo-drive", {"--root", root.bytes, "--from", source},
                            fmt::format("pvf{}", number), fmt::format("10.89.{}.", number)) {}
};

class ServeAsSourcePane : public AssistantTest {
protected:
    void SetUp() override {
        startDaemon();
        PVPaneFactory factory = m_panes.factory();
        factory.serveAsSource = [this](PVPaneFactory::Parent parent) {
            auto made = Serving::initWithParentController(std::move(parent));
            m_pane = made;
            return made;
        };
        m_controller = onMain([&] {
            return PVWelcomeController::create(
                {.host = m_host,
                 .originatingApp = PVRequestOriginatingApplication::Movanti,
                 .startUpMode = PVStartUpMode::LaunchedByMigrationApp,
                 .panes = std::move(factory)});
        });
        onMain([&] {
            m_controller->templateView();
            m_controller->welcomeView()->view()->window()->show();
        });
    }
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            m_controller.reset();
        });
        settle();
    }

    /// Chooses to send this computer's things, and shows the pane.
    void enterPane() {
        onMain([&] { m_controller->welcomeView()->button(Role::ToAnotherDral)->click(); });
        onMain([&] { m_controller->pressedRightButton(); });
        settle();
        ASSERT_EQ(current(), Pane::SourceAwaitingSelection);
        onMain([&] {
            // In a window of its own, as the host shows it.
            QWidget* page = m_controller->templateView();
            page->resize(760, 480);
            page->show();
            m_controller->currentViewWillAppear();
            m_controller->currentViewDidAppear();
        });
        settle();
    }
    /// Draws the page as it is now; kept where PORTAVO_SCREENSHOTS says, for people to look at.
    void screenshot(std::string_view name) {
        settle();
        onMain([&] {
            QWidget* page = m_controller->templateView();
            QApplication::processEvents();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                page->grab().toImage().save(
                    QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }
    Pane current() {
        return onMain([&] { return m_controller->currentPaneID(); });
    }
    /// The pane that the welcome controller holds; null once it has let go of it.
    std::shared_ptr<Serving> pane() {
        return onMain([&] { return m_pane.lock(); });
    }
    template <typename Widget>
    Widget* child(const char* name) {
        return onMain([&] { return pane()->view()->findChild<Widget*>(name); });
    }
    std::string tab() {
        return onMain([&] { return pane()->selectedTabIdentifier(); });
    }
    QMessageBox* alert() {
        return onMain([&]() -> QMessageBox* {
            for (auto* box : pane()->view()->window()->findChildren<QMessageBox*>())
                if (box->isVisible())
                    return box;
            return nullptr;
        });
    }

    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    FakePanes m_panes;
    std::shared_ptr<PVWelcomeController> m_controller;
    std::weak_ptr<Serving> m_pane;
};

TEST_F(ServeAsSourcePane, ServesWhileShownAndSaysWhyWhenItCannot) {
    // It serves, waits with Continue off, and names this computer as the other sees it.
    enterPane();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(onMain([&] { return pane()->serving(); }));
    EXPECT_EQ(tab(), Serving::instructionsTab);
    EXPECT_FALSE(m_host->nextEnabled);
    EXPECT_EQ(onMain([&] { return child<QLabel>("statusLabel")->text().toStdString(); }),
              localized("MIGRATION_PAIR_ADVERTISING", m_computer.name));
    EXPECT_EQ(onMain([&] { return child<QLabel>("descriptionLabel")->text().toStdString(); }),
              localized("SOURCE_AWAITING_SELECTION_DESCRIPTION"));

    screenshot("serve-as-source-waiting");

    // Each reason that the daemon gives for not serving has its text; the only button goes back.
    const std::pair<std::uint64_t, const char*> reasons[] = {
        {1, "MIGRATION_STARTUP_FAIL_DESC_ENGINE_STATE_NOT_IDLE"},
        {2, "MIGRATION_STARTUP_FAIL_DESC_HAULWAY_SERVER_NOT_NIL"},
        {3, "MIGRATION_STARTUP_FAIL_DESC_GENERIC"},
    };
    for (const auto& [reason, text] : reasons) {
        onMain([&] {
            pane()->fromClient()->unableToStartServerReason.set(reason);
            pane()->showServerAlert();
        });
        ASSERT_TRUE(eventually([&] { return alert() != nullptr; }));
        EXPECT_EQ(onMain([&] { return alert()->informativeText().toStdString(); }),
                  localized(text));
        EXPECT_EQ(onMain([&] { return alert()->buttons().size(); }), 1);
    }
    // One alert at a time: each replaced the one before.
    EXPECT_EQ(onMain([&] { return PVAlert::openCount(); }), 1);
    onMain([&] { pane()->fromClient()->unableToStartServerReason.set(0); });
    // Escape and the close button leave the choice to the button.
    onMain([&] {
        pressKey(*alert(), Qt::Key_Escape);
        alert()->close();
    });
    settle();
    EXPECT_EQ(onMain([&] { return PVAlert::openCount(); }), 1);
    EXPECT_EQ(current(), Pane::SourceAwaitingSelection);
    onMain([&] { alert()->buttons().at(0)->click(); });
    settle();
    EXPECT_EQ(current(), Pane::Welcome);

    // Going back stopped serving: once the server has gone, another client may serve again.
    // Until then a start is refused, as one serves still.
    const auto other = PVMigrationFrom_Client::create();
    EXPECT_TRUE(eventually([&] {
        other->startServingRemoteDralsWithSecretPassword(std::nullopt);
        return other->serving.get();
    }));
    other->stopServingRemoteDrals();
}

TEST_F(ServeAsSourcePane, LeavingWhileACodeWaitsRejectsItAndThenStopsServing) {
    enterPane();
    // A code as the daemon reports it when a computer asks to pair.
    onMain([&] { pane()->fromClient()->passcode.set(std::uint64_t{4711}); });
    ASSERT_TRUE(eventually([&] { return tab() == Serving::trustTab; }));
    EXPECT_EQ(onMain([&] { return child<QLabel>("passcodeField")->text().toStdString(); }),
              Serving::localizedPasscode(4711));

    const std::shared_ptr<Serving> left = pane();
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    EXPECT_EQ(current(), Pane::Welcome);
    const std::string story = onMain([&] { return left->paneStory(); });
    EXPECT_THAT(story, ::testing::HasSubstr(" | Cleanup - Autorejecting | Password rejected"));
    EXPECT_FALSE(onMain([&] { return left->passcode().has_value(); }));
    // Serving has stopped: once the server has gone, another client may serve.
    const auto other = PVMigrationFrom_Client::create();
    EXPECT_TRUE(eventually([&] {
        other->startServingRemoteDralsWithSecretPassword(std::nullopt);
        return other->serving.get();
    }));
    other->stopServingRemoteDrals();
}

/// Two wireless interfaces; the one listed last is on the network given, and tells its changes
/// while it is monitored.
class TwoInterfaces final : public WirelessClient {
public:
    std::vector<std::string> interfaceNames() const override { return {"wlan0", "wlan1"}; }
    void stopHostAPMode(const std::string&) override {}
    std::optional<std::string> ssidOfInterface(const std::string& interface) const override {
        return interface == "wlan1" ? network.get() : std::optional<std::string>("Not this one");
    }
    Result<void> startMonitoringSSIDChanges() override {
        if (refuseMonitoring)
            return fail(PlatformError::Unavailable, "The radio is off");
        monitoring = true;
        return {};
    }
    void stopMonitoringAllEvents() override { monitoring = false; }
    void activate() override {}
    void invalidate() override {}
    std::optional<WirelessNetworkProfile>
    knownNetworkProfileMatching(const WirelessNetworkProfile&) const override {
        return std::nullopt;
    }
    Result<void> addKnownNetworkProfile(const WirelessNetworkProfile&) override { return {}; }
    void useSystemKeychainDomain() override {}
    int setPasswordForNetwork(const Data&, const std::string&) override { return 0; }

    void join(std::optional<std::string> name) {
        network.set(std::move(name));
        if (monitoring)
            notifySSIDDidChange("wlan1");
    }

    Guarded<std::optional<std::string>> network;
    std::atomic<bool> monitoring = false;
    bool refuseMonitoring = false;
};

TEST_F(ServeAsSourcePane, NamesTheNetworkOfTheLastWirelessInterfaceWhileShown) {
    const auto wireless = std::make_shared<TwoInterfaces>();
    WirelessClient::replace(wireless);
    enterPane();
    EXPECT_TRUE(wireless->monitoring);
    const auto label = [&] {
        return onMain([&] {
            const auto* shown = child<QLabel>("wirelessLabel");
            return shown->isVisible() ? shown->text().toStdString() : std::string("hidden");
        });
    };
    EXPECT_EQ(label(), "hidden");
    wireless->join("Home Network");
    EXPECT_TRUE(eventually(
        [&] { return label() == localized("MIGRATION_PAIR_WIRELESS_NETWORK", "Home Network"); }));
    wireless->join(std::nullopt);
    EXPECT_TRUE(eventually([&] { return label() == "hidden"; }));
    EXPECT_THAT(onMain([&] { return pane()->paneStory(); }),
                ::testing::HasSubstr(" | WiFi [1] | WiFi [0]"));

    // Once the pane has gone, nothing is followed.
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    EXPECT_FALSE(wireless->monitoring);

    // A radio that cannot be followed is only logged.
    wireless->refuseMonitoring = true;
    const LogCapture log;
    enterPane();
    EXPECT_TRUE(log.contains("Unable to monitor for Wi-Fi SSID changes: "));
    EXPECT_TRUE(log.contains("The radio is off"));
    EXPECT_EQ(current(), Pane::SourceAwaitingSelection);
    onMain([&] { m_controller->pressedLeftButton(); });
    settle();
    WirelessClient::replace(nullptr);
}

/// What the fetching computer wrote, and both daemons' logs: why the two did not pair.
std::string whatBothSaid(const FetchingComputer& target, const HostPath& targetRoot,
                         const HostPath& servedRoot) {
    const auto logOf = [](const HostPath& root) {
        std::ifstream log((root / "private/var/log/portavo.log").bytes);
        return std::string(std::istreambuf_iterator<char>(log), {});
    };
    return fmt::format("{}\n--- the fetching computer's daemon:\n{}\n--- this computer's:\n{}",
                       target.output(), logOf(targetRoot), logOf(servedRoot));
}

// One test for both answers: two at once would share the test's network namespace and the
// name that this computer is advertised under.
TEST_F(ServeAsSourcePane, ShowsTheCodeARejectionEndsThePairingAndAnAcceptanceMovesOn) {
    enterPane();
    const TemporaryFolder elsewhere;
    must(sample::makeNewComputer(elsewhere.path() / "target"));
    std::optional<FetchingComputer> target(std::in_place, elsewhere.path() / "target",
                                           m_computer.name, 0);
    const auto said = [&] {
        return whatBothSaid(*target, elsewhere.path() / "target", hostPath());
    };

    ASSERT_TRUE(eventually([&] { return tab() == Serving::trustTab; }, 120s)) << said();
    const auto code = onMain([&] { return pane()->passcode(); });
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(onMain([&] { return child<QLabel>("passcodeField")->text().toStdString(); }),
              Serving::localizedPasscode(*code));
    EXPECT_EQ(onMain([&] { return child<QLabel>("passcodeField")->text().size(); }), 6);
    EXPECT_TRUE(m_host->nextEnabled);
    screenshot("serve-as-source-code");

    onMain([&] { child<QPushButton>("rejectButton")->click(); });
    settle();
    EXPECT_EQ(tab(), Serving::instructionsTab);
    EXPECT_FALSE(m_host->nextEnabled);
    // The refused computer gives up at once, served nothing, and this one waits for another.
    ASSERT_TRUE(eventually([&] { return target->succeeded().has_value(); }, 30s)) << said();
    EXPECT_FALSE(*target->succeeded()) << said();
    EXPECT_THAT(target->output(), ::testing::HasSubstr("could not connect"));
    EXPECT_THAT(target->output(), ::testing::Not(::testing::HasSubstr("The migration is done")));
    EXPECT_EQ(current(), Pane::SourceAwaitingSelection);
    EXPECT_TRUE(onMain([&] { return pane()->serving(); }));

    // The computer asks again, and this time the code is accepted.
    target.reset();
    target.emplace(elsewhere.path() / "target", m_computer.name, 1);
    ASSERT_TRUE(eventually([&] { return tab() == Serving::trustTab; }, 60s)) << said();
    onMain([&] { m_controller->pressedRightButton(); });
    ASSERT_TRUE(eventually([&] { return current() == Pane::Progress; }, 60s)) << said();
    // The pane stays, so that its serving lasts as long as the migration.
    EXPECT_TRUE(onMain([&] { return pane()->pairAccepted(); }));
}

TEST(PasscodeText, IsSixDigitsWithLeadingZeros) {
    ensureApplication();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(MigrationToAnotherDralController::localizedPasscode(42), "000042");
    EXPECT_EQ(MigrationToAnotherDralController::localizedPasscode(987654), "987654");
}

TEST(PasscodeTransformer, PadsNumbersInOneScriptAndLeavesOtherValuesAlone) {
    ensureApplication();
    QLocale::setDefault(QLocale::c());
    const PVPasscodeTransformer plain(QStringList{"en-GB", "ar"});
    EXPECT_EQ(plain.transformedValue(Value(std::int64_t{42})), Value("000042"));
    EXPECT_EQ(plain.transformedValue(Value(std::int64_t{1234567})), Value("1234567"));
    EXPECT_EQ(plain.transformedValue(Value("not a code")), Value("not a code"));
    EXPECT_TRUE(plain.transformedValue(Value()).isNone());

    // Arabic digits are padded with Arabic zeros, not with the zeros of the locale before.
    const PVPasscodeTransformer arabic(QStringList{"ar", "en"});
    EXPECT_EQ(arabic.transformedValue(Value(std::int64_t{42})),
              Value("\u0660\u0660\u0660\u0660\u0664\u0662"));
}

} // namespace
} // namespace portavo::test
