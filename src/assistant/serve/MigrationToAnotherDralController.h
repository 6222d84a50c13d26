#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "platform/base/queues/Observable.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace portavo {

class PVMigrationFrom_Client;
class WirelessClientDelegate;

/// Pane 7: this computer serves itself to another one on the network. It waits for a computer
/// to ask, shows the code that both computers show, and moves to the progress pane once the
/// person has accepted the code and the pairing is done. Main queue; the client's values change
/// on its connection's queue and are shown from the main queue.
class MigrationToAnotherDralController final
    : public PVServeAsSourcePane,
      public std::enable_shared_from_this<MigrationToAnotherDralController> {
public:
    static inline const std::string instructionsTab = "Instructions";
    static inline const std::string instructionsRelaycastTab = "InstructionsRelaycast";
    static inline const std::string trustTab = "Trust";

    static std::shared_ptr<MigrationToAnotherDralController>
    initWithParentController(PVPaneFactory::Parent parent);
    ~MigrationToAnotherDralController() override;

    /// Six digits at least, with the locale's zeros in front.
    static std::string localizedPasscode(std::uint64_t passcode);

    QWidget* view() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void exitingThisPane() override;
    void pressedRightButton() override;

    void switchUI(bool instructionsMode);
    void pressedAcceptPasscode();
    void pressedRejectPasscode();
    void showServerAlert();
    void dismissServerAlert();

    std::string statusText() const;
    bool shouldShowWirelessNetworkName();

    const std::string& selectedTabIdentifier() const { return m_selectedTabIdentifier; }
    bool gearShouldAnimate() const { return m_gearShouldAnimate; }
    bool showStatus() const { return m_showStatus; }
    bool pairAccepted() const { return m_pairAccepted.get(); }
    bool serving() const { return m_serving.get(); }
    std::optional<std::uint64_t> passcode() const { return m_passcode.get(); }
    QMessageBox* serverFailureAlert() const { return m_serverFailureAlert; }
    const std::shared_ptr<PVMigrationFrom_Client>& fromClient() const { return m_fromClient; }
    /// The network of the wireless interface that the system lists last.
    void updateCurrentWiFiNetworkName();
    void setCurrentWirelessNetworkName(std::string name);

private:
    explicit MigrationToAnotherDralController(PVPaneFactory::Parent parent);
    void buildView();
    void passcodeChanged();
    void pairAcceptedChanged(bool accepted);
    void refreshStatusLine();
    void stopObserving();

    PVPaneFactory::Parent m_parentController;
    bool m_gearShouldAnimate = false;
    bool m_showStatus = false;
    // Copies of the client's values, set on the thread of the client's change.
    Observable<bool> m_pairAccepted{false};
    Observable<bool> m_serving{false};
    Observable<std::optional<std::uint64_t>> m_passcode;
    std::string m_selectedTabIdentifier;
    std::string m_relaycastPeerName;
    std::string m_currentWirelessNetworkName;
    std::string m_currentWirelessBSSName;
    std::shared_ptr<PVMigrationFrom_Client> m_fromClient;
    std::vector<Observation> m_bindings;
    std::vector<Observation> m_observations;
    std::shared_ptr<WirelessClientDelegate> m_wirelessDelegate;
    QPointer<QMessageBox> m_serverFailureAlert;

    std::unique_ptr<QWidget> m_view;
    QStackedWidget* m_tabs = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QLabel* m_relaycastLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_wirelessLabel = nullptr;
    QProgressBar* m_gear = nullptr;
    QLabel* m_passcodeField = nullptr;
    QPushButton* m_rejectButton = nullptr;
};

} // namespace portavo
