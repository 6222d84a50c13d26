#include "assistant/serve/MigrationToAnotherDralController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeController.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/network/WirelessClient.h"
#include "service/client/PVMigrationFrom_Client.h"
#include "utils/PVLogging.h"

#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {
namespace {

constexpr std::string_view preferencesFile =
    "/Library/Preferences/SystemConfiguration/preferences.plist";

/// The name that this computer goes by on the network, as its settings keep it.
std::string computerName() {
    const auto preferences = plist::read(Path(std::string(preferencesFile)));
    if (!preferences)
        return {};
    return (*preferences)["System"]["System"]["ComputerName"].asString().value_or("");
}

/// Has the pane read again, on the main queue, which wireless network this computer is on.
class WirelessNameFollower final : public WirelessClientDelegate {
public:
    explicit WirelessNameFollower(std::weak_ptr<MigrationToAnotherDralController> pane)
        : m_pane(std::move(pane)) {}
    void ssidDidChangeForWiFiInterfaceWithName(const std::string&) override {
        Queue::main().async([pane = m_pane] {
            if (auto alive = pane.lock())
                alive->updateCurrentWiFiNetworkName();
        });
    }

private:
    std::weak_ptr<MigrationToAnotherDralController> m_pane;
};

} // namespace

std::shared_ptr<MigrationToAnotherDralController>
MigrationToAnotherDralController::initWithParentController(PVPaneFactory::Parent parent) {
    return mainQueueOwned(new MigrationToAnotherDralController(std::move(parent)));
}

MigrationToAnotherDralController::MigrationToAnotherDralController(PVPaneFactory::Parent parent)
    : m_parentController(std::move(parent)) {
    buildView();
    m_selectedTabIdentifier = instructionsTab;
    m_tabs->setCurrentIndex(0);
}

MigrationToAnotherDralController::~MigrationToAnotherDralController() = default;

QWidget* MigrationToAnotherDralController::view() {
    return m_view.get();
}

void MigrationToAnotherDralController::buildView() {
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName("MigrationToAnotherDralView");
    auto* layout = new QVBoxLayout(m_view.get());
    layout->setContentsMargins(0, 12, 0, 0);
    m_tabs = new QStackedWidget;
    layout->addWidget(m_tabs);

    // Waiting: what to do on the other computer, and what this one is doing meanwhile.
    auto* instructions = new QWidget;
    instructions->setObjectName(qtext(instructionsTab));
    auto* waiting = new QVBoxLayout(instructions);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(12);
    m_descriptionLabel = plainLabel("");
    m_descriptionLabel->setObjectName("descriptionLabel");
    m_relaycastLabel = plainLabel(localized("SOURCE_AWAITING_SELECTION_RELAYCAST_DESCRIPTION"));
    m_relaycastLabel->setAccessibleName(m_relaycastLabel->text());
    m_relaycastLabel->hide();
    m_gear = new QProgressBar;
    m_gear->setObjectName("gear");
    m_gear->setTextVisible(false);
    m_gear->setMaximumWidth(160);
    m_gear->setAccessibleName(qtext(localized("MIGRATION_PAIR_WAITING_ACCESSIBLE")));
    m_statusLabel = plainLabel("");
    m_statusLabel->setObjectName("statusLabel");
    m_wirelessLabel = plainLabel("");
    m_wirelessLabel->setObjectName("wirelessLabel");
    m_wirelessLabel->hide();
    waiting->addWidget(m_descriptionLabel);
    waiting->addWidget(m_relaycastLabel);
    waiting->addSpacing(12);
    waiting->addWidget(m_gear, 0, Qt::AlignHCenter);
    waiting->addWidget(m_statusLabel);
    waiting->addWidget(m_wirelessLabel);
    waiting->addStretch();
    m_statusLabel->setAlignment(Qt::AlignHCenter);
    m_wirelessLabel->setAlignment(Qt::AlignHCenter);
    m_tabs->addWidget(instructions);

    // Pairing: the code, which the person compares with the other computer's.
    auto* trust = new QWidget;
    trust->setObjectName(qtext(trustTab));
    auto* pairing = new QVBoxLayout(trust);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(12);
    auto* explanation = plainLabel(localized("MIGRATION_PAIR_PASSCODE_DESCRIPTION"));
    explanation->setAccessibleName(explanation->text());
    m_passcodeField = new QLabel;
    m_passcodeField->setObjectName("passcodeField");
    m_passcodeField->setTextFormat(Qt::PlainText);
    m_passcodeField->setAlignment(Qt::AlignHCenter);
    m_passcodeField->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                             Qt::TextSelectableByMouse);
    m_passcodeField->setFocusPolicy(Qt::StrongFocus);
    QFont big = m_passcodeField->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setWeight(QFont::DemiBold);
    big.setLetterSpacing(QFont::PercentageSpacing, 120);
    m_passcodeField->setFont(big);
    m_rejectButton = new QPushButton(qtext(localized("MIGRATION_PAIR_REJECT_BUTTON")));
    m_rejectButton->setObjectName("rejectButton");
    m_rejectButton->setAccessibleName(m_rejectButton->text());
    m_rejectButton->setAutoDefault(false);
    QObject::connect(m_rejectButton, &QPushButton::clicked, m_view.get(),
                     [this] { pressedRejectPasscode(); });
    pairing->addWidget(explanation);
    pairing->addSpacing(12);
    pairing->addWidget(m_passcodeField);
    pairing->addSpacing(12);
    pairing->addWidget(m_rejectButton, 0, Qt::AlignHCenter);
    pairing->addStretch();
    m_tabs->addWidget(trust);
}

std::string MigrationToAnotherDralController::localizedPasscode(std::uint64_t passcode) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString digits = locale.toString(static_cast<qulonglong>(passcode));
    const QString zero = locale.toString(0);
    while (digits.size() < 6 * zero.size())
        digits.prepend(zero);
    return digits.toStdString();
}

void MigrationToAnotherDralController::viewWillAppear() {
    updatePaneStory(" | Setting up");
    m_descriptionLabel->setText(qtext(localized("SOURCE_AWAITING_SELECTION_DESCRIPTION")));
    m_descriptionLabel->setAccessibleName(m_descriptionLabel->text());

    m_fromClient = PVMigrationFrom_Client::create();
    // The client's values are copied as they change, on the thread of the change.
    m_bindings.push_back(m_fromClient->paired.observeNow([weak = weak_from_this()](bool paired) {
        if (auto pane = weak.lock())
            pane->m_pairAccepted.set(paired);
    }));
    m_bindings.push_back(m_fromClient->passcode.observeNow(
        [weak = weak_from_this()](const std::optional<std::uint64_t>& code) {
            if (auto pane = weak.lock())
                pane->m_passcode.set(code);
        }));
    m_bindings.push_back(m_fromClient->serving.observeNow([weak = weak_from_this()](bool serving) {
        if (auto pane = weak.lock())
            pane->m_serving.set(serving);
    }));

    m_observations.push_back(m_passcode.observe([weak = weak_from_this()](const auto&) {
        Queue::main().async([weak] {
            if (auto pane = weak.lock())
                pane->passcodeChanged();
        });
    }));
    m_observations.push_back(m_pairAccepted.observe([weak = weak_from_this()](bool accepted) {
        Queue::main().async([weak, accepted] {
            if (auto pane = weak.lock())
                pane->pairAcceptedChanged(accepted);
        });
    }));
    m_observations.push_back(m_serving.observe([weak = weak_from_this()](bool) {
        Queue::main().async([weak] {
            if (auto pane = weak.lock())
                pane->refreshStatusLine();
        });
    }));
    m_observations.push_back(
        m_fromClient->daemonCrashed.observe([weak = weak_from_this()](bool crashed) {
            if (!crashed)
                return;
            Queue::main().async([weak] {
                auto pane = weak.lock();
                if (!pane)
                    return;
                if (auto welcome = pane->m_parentController.lock())
                    welcome->reportMigrationCrashed(pane->paneID());
            });
        }));
    m_wirelessDelegate = std::make_shared<WirelessNameFollower>(weak_from_this());
    const auto wireless = WirelessClient::shared();
    wireless->setDelegate(m_wirelessDelegate);
    if (const Result<void> monitoring = wireless->startMonitoringSSIDChanges(); !monitoring)
        PVLogging::error("Unable to monitor for Wi-Fi SSID changes: {}", monitoring.error());

    if (const auto known = m_passcode.get()) {
        updatePaneStory(" | Passcode [Y]");
        m_passcodeField->setText(qtext(localizedPasscode(*known)));
        m_passcodeField->setAccessibleName(m_passcodeField->text());
    } else {
        updatePaneStory(" | Passcode [N]");
        m_fromClient->startServingRemoteDralsWithSecretPassword(std::nullopt);
        Queue::main().async(weakly(this, [this] {
            if (!m_fromClient || m_serving.get())
                return;
            const std::uint64_t reason = m_fromClient->unableToStartServerReason.get();
            PVLogging::error("Alert: Cannot start source server: error [{}]", reason);
            updatePaneStory(" | Alert [Cannot start server]");
            showServerAlert();
        }));
    }
    switchUI(!m_passcode.get().has_value());
}

void MigrationToAnotherDralController::viewDidAppear() {
    if (auto welcome = m_parentController.lock())
        welcome->updateWindowIdentifierWithPaneID(paneID());
}

void MigrationToAnotherDralController::switchUI(bool instructionsMode) {
    const auto welcome = m_parentController.lock();
    if (instructionsMode) {
        updatePaneStory(" | Now mode [Instructions]");
        const bool relaycast = m_fromClient && m_fromClient->usingSharedSecretPassword.get();
        m_selectedTabIdentifier = relaycast ? instructionsRelaycastTab : instructionsTab;
        m_tabs->setCurrentIndex(0);
        m_relaycastLabel->setVisible(relaycast);
        m_showStatus = true;
        m_gearShouldAnimate = true;
        if (welcome)
            welcome->enableRightButton(false);
    } else {
        updatePaneStory(" | Now mode [Passcode]");
        m_selectedTabIdentifier = trustTab;
        m_tabs->setCurrentIndex(1);
        m_showStatus = false;
        m_gearShouldAnimate = false;
        if (welcome)
            welcome->enableRightButton(true);
    }
    // An indicator without a range turns; one with a range stands still.
    m_gear->setRange(0, m_gearShouldAnimate ? 0 : 1);
    m_gear->setVisible(m_gearShouldAnimate);
    refreshStatusLine();
}

void MigrationToAnotherDralController::refreshStatusLine() {
    m_statusLabel->setVisible(m_showStatus);
    m_statusLabel->setText(qtext(statusText()));
    m_statusLabel->setAccessibleName(m_statusLabel->text());
}

std::string MigrationToAnotherDralController::statusText() const {
    if (m_fromClient && m_fromClient->usingSharedSecretPassword.get())
        return localized("MIGRATION_PAIR_RELAYCASTWAIT", m_relaycastPeerName);
    return localized("MIGRATION_PAIR_ADVERTISING", computerName());
}

bool MigrationToAnotherDralController::shouldShowWirelessNetworkName() {
    const bool shown = !m_currentWirelessNetworkName.empty();
    updatePaneStory(fmt::format(" | WiFi [{}]", shown ? 1 : 0));
    return shown;
}

void MigrationToAnotherDralController::updateCurrentWiFiNetworkName() {
    // Of several wireless interfaces, the network of the one that the system lists last.
    const auto wireless = WirelessClient::shared();
    const auto interfaces = wireless->interfaceNames();
    setCurrentWirelessNetworkName(interfaces.empty()
                                      ? std::string()
                                      : wireless->ssidOfInterface(interfaces.back()).value_or(""));
}

void MigrationToAnotherDralController::setCurrentWirelessNetworkName(std::string name) {
    m_currentWirelessNetworkName = std::move(name);
    const bool shown = shouldShowWirelessNetworkName();
    m_wirelessLabel->setVisible(shown);
    m_wirelessLabel->setText(
        shown ? qtext(localized("MIGRATION_PAIR_WIRELESS_NETWORK", m_currentWirelessNetworkName))
              : QString());
    m_wirelessLabel->setAccessibleName(m_wirelessLabel->text());
}

void MigrationToAnotherDralController::pressedRightButton() {
    if (m_selectedTabIdentifier == trustTab && !m_pairAccepted.get()) {
        pressedAcceptPasscode();
        return;
    }
    if (auto welcome = m_parentController.lock())
        welcome->proceedToNextPane();
}

void MigrationToAnotherDralController::pressedAcceptPasscode() {
    PVLogging::info("User accepted the passcode");
    updatePaneStory(" | Password accepted");
    if (m_fromClient)
        m_fromClient->acceptTrustedPassCode();
}

void MigrationToAnotherDralController::pressedRejectPasscode() {
    updatePaneStory(" | Password rejected");
    if (m_fromClient)
        m_fromClient->rejectTrustedPassCode();
    m_passcode.set(std::nullopt);
    m_passcodeField->clear();
    switchUI(true);
}

void MigrationToAnotherDralController::passcodeChanged() {
    const auto code = m_passcode.get();
    if (!code)
        return;
    m_passcodeField->setText(qtext(localizedPasscode(*code)));
    m_passcodeField->setAccessibleName(
        qtext(localized("MIGRATION_PAIR_PASSCODE_ACCESSIBLE", localizedPasscode(*code))));
    updatePaneStory(" | Passcode [1]");
    switchUI(false);
}

void MigrationToAnotherDralController::pairAcceptedChanged(bool accepted) {
    if (!accepted)
        return;
    updatePaneStory(" | Accepted [1]");
    if (auto welcome = m_parentController.lock())
        welcome->autoPressedRightButton();
}

void MigrationToAnotherDralController::showServerAlert() {
    dismissServerAlert();
    const std::uint64_t reason = m_fromClient ? m_fromClient->unableToStartServerReason.get() : 0;
    const char* text = reason == 1   ? "MIGRATION_STARTUP_FAIL_DESC_ENGINE_STATE_NOT_IDLE"
                       : reason == 2 ? "MIGRATION_STARTUP_FAIL_DESC_HAULWAY_SERVER_NOT_NIL"
                                     : "MIGRATION_STARTUP_FAIL_DESC_GENERIC";
    m_serverFailureAlert =
        PVAlert::showSheet(m_view->window(),
                           {.message = localized("MIGRATION_STARTUP_FAIL_TITLE"),
                            .informativeText = localized(text),
                            .buttons = {localized("MIGRATION_STARTUP_FAIL_BUTTON_GO_BACK")},
                            .style = PVAlert::Style::Critical},
                           weakly(this, [this](int) {
                               m_serverFailureAlert = nullptr;
                               updatePaneStory(" | L.B.A. [Auto]");
                               if (auto welcome = m_parentController.lock())
                                   welcome->autoPressedLeftButton();
                           }));
}

void MigrationToAnotherDralController::dismissServerAlert() {
    if (!m_serverFailureAlert)
        return;
    updatePaneStory(" | Alert dismissed [Server]");
    PVAlert::dismiss(m_serverFailureAlert);
    m_serverFailureAlert = nullptr;
}

void MigrationToAnotherDralController::stopObserving() {
    m_observations.clear();
    if (m_wirelessDelegate) {
        const auto wireless = WirelessClient::shared();
        wireless->stopMonitoringAllEvents();
        wireless->setDelegate({});
        m_wirelessDelegate.reset();
    }
}

void MigrationToAnotherDralController::exitingThisPane() {
    if (m_selectedTabIdentifier == trustTab) {
        updatePaneStory(" | Cleanup - Autorejecting");
        pressedRejectPasscode();
    } else {
        updatePaneStory(" | Cleanup");
    }
    stopObserving();
    m_bindings.clear();
    m_passcode.set(std::nullopt);
    m_gearShouldAnimate = false;
    m_gear->setRange(0, 1);
    if (m_fromClient) {
        m_fromClient->stopServingRemoteDrals();
        m_fromClient.reset();
    }
    PVLogging::info("{}", paneStory());
}

} // namespace portavo
