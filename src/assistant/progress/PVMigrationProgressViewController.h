#pragma once

#include "assistant/PVViewController.h"
#include "platform/base/Error.h"
#include "platform/base/Icon.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Timer.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVEstablishedConnections.h"

#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;

class QProgressBar;
class QWidget;

namespace portavo {

class PVConnectionDisplayable;
class PVProgressConnectionsSheetViewController;
class PVProgress_Client;
class PVSystemMirror;
class PVSystem_Client;

/// Hears the end of the run from the progress view, 5 seconds after the engine reported it.
class PVMigrationProgressViewDelegate {
public:
    virtual ~PVMigrationProgressViewDelegate() = default;
    virtual void migrationRequestCompletedState(PVRequestState completed,
                                                PVRequestState advancingTo,
                                                const std::vector<Error>& errorsAndWarnings) = 0;
};

/// The view inside the progress pane: one or two computers with their names, the status line,
/// the bar, the items moved, the time left, and the link to a network source with the alerts
/// about it. It has a progress client of its own, whose events it follows.
///
/// Made, changed and torn down on the main queue; the engine's events come on the client's
/// queue and are taken to the main queue.
class PVMigrationProgressViewController final
    : public PVViewController,
      public MigrationProgressEventsListener,
      public std::enable_shared_from_this<PVMigrationProgressViewController> {
public:
    static constexpr Seconds completionDelay = 5s;

    static std::shared_ptr<PVMigrationProgressViewController>
    initAsToAnotherDral(bool toAnotherDral, std::optional<std::string> currentSystemName,
                        std::optional<Icon> currentSystemDisplayIcon);
    ~PVMigrationProgressViewController() override;

    void setDelegate(std::weak_ptr<PVMigrationProgressViewDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    void setEditWifiHandler(std::function<void()> handler) {
        m_editWifiHandler = std::move(handler);
    }
    void setCancelHandler(std::function<void()> handler) { m_cancelHandler = std::move(handler); }

    void installProgressViewInSuperview(QWidget* superview);
    void switchToCorrectViewMode();
    void transitionToDualComputerView();
    void switchToSingleComputerView();
    void viewDidAppear();
    void viewDidDisappear();
    void tearDown();

    // The connection details sheet, for a network source

    /// Asks the daemon for the links on a worker, then makes the sheet on the main queue.
    void setUpConnectionDetailsSheet();
    /// Shows the sheet; asked before the set-up has made it, it shows once it is made.
    void displayConnectionDetailsSheet();
    void updateConnectionDetailsSheet(const PVEstablishedConnections& connections);
    void closeConnectionsDetailsSheet();
    /// The active link first, as the fastest, then the others; one "not connected" row when
    /// there is no link at all.
    std::vector<std::shared_ptr<PVConnectionDisplayable>>
    createDataStoreForConnectionDetailsSheetFromConnections(
        const std::optional<PVEstablishedConnections>& connections) const;
    /// The line under the sheet's title; without connections, the source's advice.
    void updateConnectionDetailsRecommendationForConnections(
        const std::optional<PVEstablishedConnections>& connections);
    /// None before the set-up has made it.
    const std::shared_ptr<PVProgressConnectionsSheetViewController>&
    connectionsDetailsController() const {
        return m_connectionsDetailsController;
    }

    // Derived values

    /// None with this computer as the source, or while the source is not known.
    std::optional<std::string> sourceName() const;
    std::optional<Icon> sourceIcon() const;
    std::string targetName() const;
    std::optional<Icon> targetIcon() const { return m_currentSystemDisplayIcon; }
    PVRequestState requestState() const;
    PVRequestType requestType() const;
    bool showNetworkRecommendation() const;
    bool showCurrentConnection() const;
    std::string currentConnectionType();
    std::optional<Icon> currentConnectionIcon() const;
    bool shouldShowWirelessNetworkName() const;
    std::string currentWirelessNetworkNameString() const;
    /// Announced on the main queue when the source, and so its name, changes.
    const Signal<>& sourceNameChanged() const { return m_sourceNameChanged; }

    // What the view shows

    const std::string& progressString() const { return m_progressString; }
    const std::string& timeRemainingString() const { return m_timeRemainingString; }
    const std::string& bytesRemainingString() const { return m_bytesRemainingString; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    bool progressCompleted() const { return m_progressCompleted; }
    bool preferNewProgress() const { return m_preferNewProgress; }
    bool currentlyDisconnected() const { return m_currentlyDisconnected; }
    bool isDualComputerView() const { return m_dualComputerView; }
    const std::shared_ptr<PVProgress_Client>& progressClient() const { return m_progressClient; }
    const QPointer<QMessageBox>& reconnectAlert() const { return m_reconnectAlert; }
    const QPointer<QMessageBox>& systemDisappearanceAlert() const {
        return m_systemDisappearanceAlert;
    }
    const QPointer<QMessageBox>& manualSoftAPAlert() const { return m_manualSoftAPAlert; }
    QLabel* connectionField() const { return m_connectionField; }
    QLabel* targetIconView() const { return m_targetIconView; }

    /// The time-remaining text for a number of seconds, as "About 5 minutes left…".
    static std::string timeRemainingText(std::uint64_t seconds);

    // Alerts

    void showSystemDisappearedAlert();
    void dismissSystemDisappearedAlert();
    void showManualSoftAPAlert(const std::string& name, const std::string& password);
    void dismissManualSoftAPAlert();

    // MigrationProgressEventsListener, on the client's queue
    void engineStartedWithRequestUUID(const std::string& uuid, PVRequestType type) override;
    void engineProcessingText(const PVProcessingText&) override {}
    void enginePercentDone(std::optional<double> percent) override;
    void engineMinutesRemaining(double minutes, std::optional<double> megabytesPerSecond) override;
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    /// Also the pane's way to hand on a completion that the client connected from the start
    /// kept; a second one for the same view changes nothing.
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void engineStateChanged(PVEngineState state) override;
    void sourceDralInterfaceTypeChanged(const std::string& name, PVConnectionMethod type,
                                        PVConnectionFamilyIconType icon) override;
    void attemptingWirelessNetworkSwitch(bool attempting, bool manual) override;
    void wirelessAccessPointCreated(const std::string& name, const std::string& password) override;
    void allEstablishedConnectionsChanged(const PVEstablishedConnections& connections) override;
    void fasterInterfaceRecommendationChanged(const std::string& recommendation) override;
    /// On the main queue: the link to the source was lost (true) or is back (false).
    void reconnecting(bool isReconnecting) override;

private:
    PVMigrationProgressViewController(bool toAnotherDral,
                                      std::optional<std::string> currentSystemName,
                                      std::optional<Icon> currentSystemDisplayIcon);
    void buildLayout();
    void awakeFromLayout();
    /// Runs on the main queue while the view lives.
    void onMain(std::function<void()> work);
    void setSourceSystem(std::shared_ptr<PVSystemMirror> source);
    std::shared_ptr<PVSystem_Client> sourceClient() const;
    void updateProgressPresentation(const PVEngineProgressStatus& status);
    void setBarDeterminate(std::optional<double> percent);
    void setProgressString(std::string text);
    void setTimeRemainingString(std::string text);
    void setBytesRemainingString(std::string text);
    /// Brings every shown value up to date with the fields.
    void refreshDisplay();
    void recomputePeerToPeer();
    QWidget* sheetWindow() const;

    // Fields, as the view keeps them
    bool m_toAnotherDral;
    bool m_haveInterfaceType = false;
    bool m_currentlyDisconnected = false;
    bool m_currentlyDisplayed = false;
    bool m_attemptingWirelessNetworkSwitch = false;
    bool m_attemptingManualWirelessNetworkSwitch = false;
    bool m_isPeerToPeer = false;
    bool m_preferNewProgress = true;
    bool m_progressCompleted = false;
    bool m_dualComputerView = false;
    bool m_tornDown = false;
    std::string m_progressString;
    std::string m_timeRemainingString;
    std::string m_bytesRemainingString;
    std::function<void()> m_editWifiHandler;
    std::weak_ptr<PVMigrationProgressViewDelegate> m_delegate;
    std::function<void()> m_cancelHandler;
    std::string m_sourceInterfaceString;
    PVConnectionMethod m_sourceInterfaceType{};
    PVConnectionFamilyIconType m_sourceInterfaceIconType{};
    std::shared_ptr<PVProgress_Client> m_progressClient;
    std::shared_ptr<PVSystemMirror> m_sourceSystem;
    std::optional<std::string> m_currentSystemName;
    std::optional<Icon> m_currentSystemDisplayIcon;
    QPointer<QMessageBox> m_reconnectAlert;
    QPointer<QMessageBox> m_systemDisappearanceAlert;
    QPointer<QMessageBox> m_manualSoftAPAlert;
    std::string m_currentWirelessNetworkName;
    std::string m_previousConnectionType;
    std::optional<std::string> m_lastKnownSizeRateString;
    std::vector<Observation> m_observations;
    std::shared_ptr<PVProgressConnectionsSheetViewController> m_connectionsDetailsController;
    /// The person asked for the sheet before it was made.
    bool m_connectionDetailsWanted = false;
    Signal<> m_sourceNameChanged;
    Timer m_completionTimer;

    // The layout
    QLabel* m_sourceIconView = nullptr;
    QLabel* m_targetIconView = nullptr;
    QLabel* m_toArrowIconView = nullptr;
    QLabel* m_sourceNameField = nullptr;
    QLabel* m_targetNameField = nullptr;
    QWidget* m_sourceColumn = nullptr;
    QLabel* m_progressField = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QLabel* m_bytesRemainingField = nullptr;
    QLabel* m_timeRemainingField = nullptr;
    QWidget* m_connectionRow = nullptr;
    QLabel* m_connectionIconView = nullptr;
    QLabel* m_connectionField = nullptr;
    QLabel* m_recommendationField = nullptr;
};

} // namespace portavo
