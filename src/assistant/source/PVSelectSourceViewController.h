#pragma once

#include "assistant/PVPaneIdentifier.h"
#include "assistant/PVViewController.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/source/PVArrayController.h"
#include "assistant/source/PVAuthenticatedMountWindowController.h"
#include "assistant/source/PVBetaEnrollmentController.h"
#include "platform/base/queues/Observable.h"
#include "service/client/PVSystemScannerClient.h"
#include "sources/PVSystemTypes.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace portavo {

class PVSystemPickerView;
class PVSystemScanner_Client;
class PVSystem_Client;
class PVSelectSourceDetailTableDelegate;

/// The tab of the chooser's detail area.
enum class PVSelectSourceDetailTab : std::uint64_t {
    GenericGrid = 0,
    WindowsGrid = 1,
    Shares = 2,
    Backups = 3,
    Volumes = 4,
    Passcode = 5,
    MountingView = 6,
    Snapshots = 7,
};

/// Who hears of the chooser's outcome: the source selection pane.
class PVSelectSourceDelegate {
public:
    virtual ~PVSelectSourceDelegate() = default;
    virtual void userMadeFinalMigrationSourceSelection(const std::shared_ptr<PVSystem_Client>&) = 0;
    virtual void daemonConnectionLost() {}
};

/// The source chooser: the grid of the sources that the scanner client mirrors, the levels that
/// open inside one (shares of a network backup device, backups, volumes of a backup disk image,
/// snapshots), and the checks, mounts and connections that lead to the final choice.
///
/// Main queue. Made with create(); the levels hold their systems weakly, so that a system that
/// the scanner drops reads as none.
class PVSelectSourceViewController
    : public PVViewController,
      public PVSystemScannerClient,
      public PVSystemScannerClientChangesProtocol,
      public std::enable_shared_from_this<PVSelectSourceViewController> {
public:
    static std::shared_ptr<PVSelectSourceViewController> create();
    ~PVSelectSourceViewController() override;

    void installSelectViewInSuperview(QWidget* superview) { installViewInSuperview(superview); }

    // Set by the pane

    PVMigrateMode migrateMode() const { return m_migrateMode; }
    void setMigrateMode(PVMigrateMode mode);
    void setDelegate(std::weak_ptr<PVSelectSourceDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    std::function<void()> editWifiHandler;
    std::function<void()> updateSystemHandler;

    // The model

    std::shared_ptr<PVSystem_Client> highlightedSystem() const {
        return m_highlightedSystem.lock();
    }
    void setHighlightedSystem(const std::shared_ptr<PVSystem_Client>& system);
    std::shared_ptr<PVSystem_Client> selectShareSystem() const {
        return m_selectShareSystem.lock();
    }
    void setSelectShareSystem(const std::shared_ptr<PVSystem_Client>& system);
    std::shared_ptr<PVSystem_Client> selectBackupsSystem() const {
        return m_selectBackupsSystem.lock();
    }
    void setSelectBackupsSystem(const std::shared_ptr<PVSystem_Client>& system);
    std::shared_ptr<PVSystem_Client> selectVolumeSystem() const {
        return m_selectVolumeSystem.lock();
    }
    void setSelectVolumeSystem(const std::shared_ptr<PVSystem_Client>& system);
    std::shared_ptr<PVSystem_Client> selectSnapshotSystem() const {
        return m_selectSnapshotSystem.lock();
    }
    void setSelectSnapshotSystem(const std::shared_ptr<PVSystem_Client>& system);
    std::shared_ptr<PVSystem_Client> foundRelaycastResponse() const {
        return m_foundRelaycastResponse.lock();
    }
    std::shared_ptr<PVSystem_Client> finalSelectedSystem() const {
        return m_finalSelectedSystem.lock();
    }
    bool shouldShowPreparingSource() const { return m_shouldShowPreparingSource; }
    bool isSettingUpCustomize() const { return m_settingUpCustomize; }
    bool isWaitingForNetworkSourceConnection() const { return m_waitingForNetworkSourceConnection; }
    bool isWaitingForBenchmarking() const { return m_waitingForBenchmarking; }
    /// This computer's wireless network and station, as the wireless controller knows them.
    const std::optional<std::string>& currentWirelessNetworkName() const {
        return m_currentWirelessNetworkName;
    }
    const std::optional<std::string>& currentWirelessBSSName() const {
        return m_currentWirelessBSSName;
    }

    // Derived

    bool atLeastOneSource() const;
    bool shouldShowStatus() const;
    std::string statusText() const;
    /// Also readies the tab's view.
    PVSelectSourceDetailTab detailViewTabIndex();
    std::string headingText();
    bool otherActionAvailable();
    bool selectActionAvailable();
    bool shouldShowWirelessNetworkName() const;

    /// Told of every store of a property, derived ones included, by its name.
    Observation observe(std::string key, std::function<void()> observer) const;

    // The grid and the tables

    PVArrayController& systemItems() { return m_systemItems; }
    PVArrayController& sharesController() { return m_selectSharesArrayController; }
    PVArrayController& backupsController() { return m_selectBackupsArrayController; }
    PVArrayController& volumesController() { return m_selectVolumesArrayController; }
    PVArrayController& snapshotsController() { return m_selectSnapshotsArrayController; }
    PVSystemPickerView* systemPickerView() const { return m_systemPickerView; }
    QTreeWidget* backupsOutline() const { return m_backupsOutline; }
    QListWidget* sharesTableView() const { return m_sharesTableView; }
    QListWidget* volumeTableView() const { return m_volumeTableView; }
    /// The width that the table was given; 0 before it was sized.
    int tableWidthConstraint(PVSelectSourceDetailTab tab) const;

    static std::optional<PVSourceRowObject>
    selectedObjectFromArrayController(const PVArrayController& controller);
    std::shared_ptr<PVSystem_Client> selectedSystem() const;
    std::shared_ptr<PVSystem_Client> selectedBackupSystem() const;
    std::shared_ptr<PVSystem_Client> selectedVolumeSystem() const;
    std::shared_ptr<PVSystem_Client> selectedShareSystem() const;
    std::shared_ptr<PVSystem_Client> selectedSnapshot() const;
    /// The outline's selected row: a backup source, a disk image or a dated backup.
    std::optional<PVSourceRowObject> selectedBackupsTreeObject() const;

    // What the person does

    void resetForNewSelection(bool clearSelection);
    /// True only when nothing was left to unwind.
    bool pressedBackButton();
    void pressedEditWifi();
    void recalculateDetailTableViewWidthForTab(PVSelectSourceDetailTab tab);
    /// True only while a dated backup is being resolved in the background.
    bool pressedSelectButton();

    // Confirming the pick

    /// The outline's dated backup; none if the selection gives none.
    std::optional<Dictionary> getUserSelectedDatedBackupInfo();
    /// Always false: it acts on the system by its kind.
    bool checkSystem(const std::shared_ptr<PVSystem_Client>& system);
    void selectNetworkSystem(const std::shared_ptr<PVSystem_Client>& system);
    void signalSelection(const std::shared_ptr<PVSystem_Client>& system);
    void signalSelectionImmediate(const std::shared_ptr<PVSystem_Client>& system);
    void
    establishNetworkSourceConnectionStateForSystem(const std::shared_ptr<PVSystem_Client>& system);
    bool shouldShowServerDeprecationAlertForSystem(PVSystem_Client& system);
    void presentServerDeprecationAlertForSystem(const std::shared_ptr<PVSystem_Client>& system);
    bool shouldUpdateToMatchSourceSystem(const PVSystem_Client& system);
    static bool shouldUpdateToMatchProductVersion(const std::optional<std::string>& source,
                                                  const std::optional<std::string>& current);
    static std::string oneDecimalVersion(const std::string& version);
    void presentNeedsUpdateAlertForSystem(const std::shared_ptr<PVSystem_Client>& system);
    bool shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(std::int64_t program) const;
    PVBetaEnrollmentController& betaEnrollmentController() const;
    void presentAlertForShouldEnrollIntoBetaProgramToProceedMigratingFromSource(
        const std::shared_ptr<PVSystem_Client>& system, bool isCompulsory);
    /// Says why `system` cannot be a source; without one, the grid's selected system. A clear
    /// empties the grid's selection once the alert is answered.
    void presentBadSystemAlertAndClear(bool clear,
                                       const std::shared_ptr<PVSystem_Client>& system = nullptr);
    void presentConnectionFailureAlert();
    /// The alert on show, for the tests; null if none.
    QMessageBox* shownAlert() const;

    // A server by its address, and the password of a disk image

    /// Opens the sheet for a server's address, empty.
    void pressedConnectOther();
    void displayConnectOtherShowMessage(std::string message);
    /// Completes the address, refuses one that cannot be used or is known, and hands the rest
    /// to the daemon.
    void clickConnectOtherOK();
    void clickConnectOtherCancel();
    const std::optional<std::string>& connectOtherServer() const { return m_connectOtherServer; }
    /// As typed into the sheet's field.
    void setConnectOtherServer(std::optional<std::string> address);
    const std::string& connectOtherServerStatus() const { return m_connectOtherServerStatus; }
    /// Null until the sheet was first opened; its view is the sheet's window.
    PVViewController* connectOtherServerSheet() const { return m_connectOtherServerSheet.get(); }
    PVAuthenticatedMountWindowController& authMountWindowController() const {
        return *m_authMountWindowController;
    }
    /// How a server's scheme is found for an address typed without one: the platform's probe.
    std::function<std::optional<std::string>(const std::string& server)> schemeProbe;

    // PVSystemScannerClient
    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requestedClientScannerState;
    }
    void
    systemScannerRequestsHighlightOfSystem(const std::shared_ptr<PVSystem_Client>& system) override;
    void daemonConnectionLost() override;

    // PVSystemScannerClientChangesProtocol
    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>& system) override;
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>& system) override;
    void systemScannerSystemChanged(const std::string& key,
                                    const std::shared_ptr<PVSystem_Client>& system) override;
    void
    systemScannerFoundRelaycastResponse(const std::shared_ptr<PVSystem_Client>& system) override;

private:
    PVSelectSourceViewController();
    void init();
    void awakeFromLayout();
    void buildView();
    void buildHighlightingView();
    void loadConnectOtherServerSheet();
    PVSheetWindow* connectOtherServerWindow() const;

    /// Tells the observers of `key` and of what depends on it.
    void didChange(std::string_view key);
    void setCurrentWirelessNetworkName(const std::string& name);
    void setFlag(bool& field, bool value, std::string_view key);
    void setLevel(std::weak_ptr<PVSystem_Client>& field,
                  const std::shared_ptr<PVSystem_Client>& system, std::string_view key);
    void highlightedSystemChanged(const std::shared_ptr<PVSystem_Client>& previous);
    void selectionIndexesChanged(bool isGrid);
    void reloadSystems();
    void reloadLevels();
    void reloadBackupsOutline();
    /// The row object that an item of the backups outline stands for.
    std::optional<PVSourceRowObject> backupsTreeObjectOf(QTreeWidgetItem* item);
    void showTab();
    void showStatus();

    void highlightSystem();
    void unhighlightSystem();
    /// Opens the backups level of a system, and highlights it.
    void highlightAndOpenBackups(const std::shared_ptr<PVSystem_Client>& system);
    /// Escape presses `escapeButton`: each alert here has one that only goes back to choosing.
    QMessageBox* showAlert(std::string message, std::string informativeText,
                           std::vector<std::string> buttons, int escapeButton,
                           std::function<void(int)> ended);
    void proceedPastUpdateChecks(const std::shared_ptr<PVSystem_Client>& system);
    void handleStateChange(const std::shared_ptr<PVSystem_Client>& system);
    /// An encrypted backup disk image that failed to mount asks for its password again, and says
    /// why: neither the grid nor the image's level shows its reason otherwise.
    void askAgainForPasswordOf(const std::shared_ptr<PVSystem_Client>& system);
    QWidget* alertWindow() const;

    PVMigrateMode m_migrateMode = PVMigrateMode::NotChosen;
    std::weak_ptr<PVSelectSourceDelegate> m_delegate;
    std::shared_ptr<PVSystemScanner_Client> m_scannerClient;
    Observable<PVScannerStateMask> m_requestedClientScannerState{0};

    std::weak_ptr<PVSystem_Client> m_highlightedSystem;
    std::weak_ptr<PVSystem_Client> m_selectShareSystem;
    std::weak_ptr<PVSystem_Client> m_selectBackupsSystem;
    std::weak_ptr<PVSystem_Client> m_selectVolumeSystem;
    std::weak_ptr<PVSystem_Client> m_selectSnapshotSystem;
    std::weak_ptr<PVSystem_Client> m_foundRelaycastResponse;
    std::weak_ptr<PVSystem_Client> m_finalSelectedSystem;
    bool m_shouldShowPreparingSource = false;
    bool m_settingUpCustomize = false;
    bool m_waitingForNetworkSourceConnection = false;
    bool m_waitingForBenchmarking = false;
    std::optional<std::string> m_currentWirelessNetworkName;
    std::optional<std::string> m_currentWirelessBSSName;

    PVArrayController m_systemItems;
    PVArrayController m_selectSharesArrayController;
    PVArrayController m_selectBackupsArrayController;
    PVArrayController m_selectVolumesArrayController;
    PVArrayController m_selectSnapshotsArrayController;
    /// The outline's selected row, and its announcements.
    std::optional<PVSourceRowObject> m_backupsTreeSelection;
    Signal<> m_backupsTreeSelectionChanged;

    Signal<std::string> m_changed;
    std::vector<Observation> m_observations;

    QWidget* m_selectSystemViewContainer = nullptr;
    PVSystemPickerView* m_systemPickerView = nullptr;
    QStackedWidget* m_detailTabs = nullptr;
    QListWidget* m_sharesTableView = nullptr;
    QListWidget* m_volumeTableView = nullptr;
    QListWidget* m_snapshotsTableView = nullptr;
    QTreeWidget* m_backupsOutline = nullptr;
    QLabel* m_passcodeInstructionsLabel = nullptr;
    QLabel* m_passcodeLabel = nullptr;
    QWidget* m_accessoryMountingContainerView = nullptr;
    QProgressBar* m_noSourcesProgressIndicator = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_wirelessLabel = nullptr;
    QPushButton* m_editWifiButton = nullptr;
    QPushButton* m_connectOtherButton = nullptr;
    /// Made from its layout on first use, with the chooser as its owner.
    std::unique_ptr<PVViewController> m_connectOtherServerSheet;
    QLineEdit* m_connectOtherServerField = nullptr;
    QLabel* m_connectOtherServerStatusLabel = nullptr;
    std::optional<std::string> m_connectOtherServer;
    std::string m_connectOtherServerStatus;
    std::unique_ptr<PVAuthenticatedMountWindowController> m_authMountWindowController;
    int m_sharesTableViewWidthContstraint = 0;
    int m_volumeTableViewWidthContstraint = 0;
    std::unique_ptr<PVSelectSourceDetailTableDelegate> m_sharesDelegate;
    std::unique_ptr<PVSelectSourceDetailTableDelegate> m_volumesDelegate;
    std::unique_ptr<PVSelectSourceDetailTableDelegate> m_snapshotsDelegate;
    QLabel* m_highlightingView = nullptr;
    double m_highlightingViewXPosConstraint = 0;
    bool m_reloadingOutline = false;
    /// The backup source of each top-level row of the outline.
    std::vector<std::weak_ptr<PVSystem_Client>> m_outlineSources;
    /// The disk image that the last "EncryptedSystem" entry stood for.
    std::weak_ptr<PVSystem_Client> m_encryptedSystemOfEntry;
    QPointer<QMessageBox> m_shownAlert;
    /// Made once, and shown again for each source that asks.
    mutable std::unique_ptr<PVBetaEnrollmentController> m_betaEnrollmentController;
};

} // namespace portavo
