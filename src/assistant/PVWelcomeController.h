#pragma once

#include "assistant/ONSecondPartyHost.h"
#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneIdentifier.h"
#include "assistant/PVTemplateView.h"
#include "platform/base/Error.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/values/Value.h"
#include "service/client/PVSystemScannerClient.h"
#include "service/protocol/PVRequestEnums.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace portavo {

class PVCapturingVestigo;
class PVCreateIAUser;
class PVProgress_Client;
class PVWelcomeView;

/// Why this computer cannot serve as the source, or why the welcome pane stops.
enum class PVCannotUseMachineToMigrateErrorCode : std::uint64_t {
    None = 0,
    ServerInUse = 1,
    InvalidTXTRecord = 2,
    MissingAdminCredentials = 3,
    UnlockFailed = 4,
    LockFailed = 5,
    WrongPassword = 6,
    UserCreationFailed = 7,
    PasswordPromptCancelled = 8,
    EngineNotIdle = 9,
};
extern const std::string_view PVCannotUseMachineToMigrateErrorDomain;

/// The root of the assistant: the welcome pane's controller, the owner of every other pane's
/// controller, and the one that decides which pane comes first and which follows each Continue
/// and Back. Panes reach the host and the run-wide services only through it.
///
/// Main queue, unless an operation says otherwise. Made by the host with create(); the host
/// relays the presses of its buttons to it through the actions that it installs.
class PVWelcomeController : public PVSystemScannerClient,
                            public std::enable_shared_from_this<PVWelcomeController> {
public:
    enum class Role { None, FromDralSources, FromWindows, ToAnotherDral };

    struct Options {
        std::weak_ptr<ONSecondPartyHost> host;
        PVRequestOriginatingApplication originatingApp = PVRequestOriginatingApplication::Unknown;
        PVStartUpMode startUpMode = PVStartUpMode::Decide;
        /// The host wants its terms before the request is submitted (setup application only).
        bool shouldShowHWWarranty = false;
        /// "mvtAuthenticatedAdminUID" and "mvtAuthenticatedAdminPassword", or none.
        std::optional<Dictionary> mvtCredentials;
        PVPaneFactory panes = PVPaneFactory::standard();
    };

    // The daemon's state, asked once for the process.

    static std::shared_ptr<PVProgress_Client> primaryProgressClient();
    /// "engineState", "requestType" and "requestState". Any thread; only the first call asks.
    static Dictionary primaryProgressClientState();
    static void prefetchPrimaryProgressClientValues();
    static bool isPrimaryProgressClientValuesPrefetchComplete();
    /// For tests, which each start a daemon of their own in one process: ends the primary
    /// client's connection and forgets what it answered, so that the next use connects anew.
    static void forgetPrimaryProgressClientForTesting();

    /// With its first pane chosen. The daemon must be listening.
    static std::shared_ptr<PVWelcomeController> create(Options options);
    ~PVWelcomeController() override;

    // The pane order

    /// From any thread; off the main queue it hops there.
    void proceedToNextPane();
    void pressedRightButton();
    void pressedLeftButton();
    void autoPressedRightButton();
    void autoPressedLeftButton();
    void proceedToSummaryPane();
    void proceedToProgressPane();
    void proceedToRestartPane();
    void proceedToSourceSelectionPane();
    /// The source chooser enters the inline update pane.
    void updateSystem();
    void sideTripTo(PVSideTrip trip);
    /// The host's answer to sideTripTo().
    void returnFromSideTrip(PVSideTrip trip, bool result);
    /// From any thread: the daemon went away while `reporter` was shown.
    void reportMigrationCrashed(PVPaneIdentifier reporter);

    // Stories

    void updateCurrentPaneStoryWith(std::string_view fragment);
    void resetStoryForPaneID(PVPaneIdentifier pane);
    std::string description() const;
    const std::string& paneStory() const { return m_paneStory; }

    // The page and the buttons

    /// Builds the page of the current pane and sets the host's buttons; for the host.
    PVTemplateView* templateView();
    void setupAllButtons();
    void pressedAlternateButton();
    void enableRightButton(bool enabled);
    void updateBodyText(const std::optional<std::string>& text);
    void updateWindowIdentifierWithPaneID(PVPaneIdentifier pane);
    static bool hasAdminUsers();
    /// The host calls these around showing each page: the welcome view's own, or the pane's.
    /// `shown` is the pane whose page goes; its controller may be gone already.
    void paneViewWillDisappear(PVPaneIdentifier shown);
    void currentViewWillAppear();
    void currentViewDidAppear();

    // The welcome pane

    void pressedSomeRadioButton(Role role);
    /// The power check, then proceedToNextPane().
    void proceedFromWelcomePane();
    /// Whether this computer can serve as a source; the answer may come after the first
    /// Continue, and then counts for later ones.
    void setErrorIfDralCannotBeASource();
    /// The alert of a code that has one; others are logged.
    void displayAlertOwingTo(PVCannotUseMachineToMigrateErrorCode code);
    void startObservingPowerSource();
    void stopObservingPowerSource();
    void connectedToACPower();
    /// The host's entry points: unlocking ends in the power check, as Continue does. Unlocking
    /// blocks the main queue for at most unlockLimit.
    void unlockSystemAndProceed();
    void lockSystem();
    bool supportsPerOSKeys() const;
    static constexpr Seconds unlockLimit = 10s;
    /// The setup application's entry points.
    void skippingMigration() {}
    void ondraWillTransitionTo(std::string_view nextPane);
    bool systemIsUnlocked() const { return m_systemIsUnlocked->load(); }
    bool isShowingPowerAlert() const { return !m_acPowerAlert.isNull(); }

    // Run-wide services

    void cancelMigrationFromWindow(QWidget* window);
    void cancelCurrentMigrationAndProceed();
    /// The host's reports while it captures; any thread.
    void updateCapturingVestigoProgressPercent(double percent);
    void completedCapturingVestigo();
    /// Prepares the special start-up and restarts, whether the preparation answers or not.
    void prepAndRestart();
    void finallyRestart();
    void writeCookiesBeforeUpdating();
    void revertCookiesWrittenPreemptivelyBeforeUpdating();
    void writeCookiesBeforeRestarting();
    void consumeMigrationOndraCookiePostMigration();
    void migrationPerformed();

    // The daemon's answers, asked synchronously; any thread.

    bool isRestartRequired() const;
    bool isAnUpgradeMigration() const;
    bool copiedUsers() const;
    bool isEngineDoneWithRequestState(PVRequestState* state,
                                      std::optional<std::vector<Error>>* errorsAndWarnings) const;
    void acknowledgeCompletion() const;
    std::optional<Error> verifyAndCreateIAUserWithPassword(const std::string& password) const;

    // The source disk

    void displayAlertOwingToLosingConnectedDisk(bool lost);

    // PVSystemScannerClient
    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requestedClientScannerState;
    }
    void daemonConnectionLost() override;

    // Of the scanner's news, the source disk's
    void systemScannerLostCurrentSourceDisk(bool lost);
    void unlockSystemWithPrimaryID(const PVPrimaryIdentifier& identifier);

    // State that the panes and the host read

    PVPaneIdentifier paneID() const { return PVPaneIdentifier::Welcome; }
    PVPaneIdentifier currentPaneID() const { return m_currentPaneID.load(); }
    PVMigrateMode finalModeSelected() const { return m_finalModeSelected; }
    void setFinalModeSelected(PVMigrateMode mode) { m_finalModeSelected = mode; }
    Role finalOptionSelected() const { return m_finalOptionSelected; }
    PVRequestOriginatingApplication originatingApp() const { return m_originatingApp; }
    bool isOriginatingAppOndra() const { return m_isOriginatingAppOndra; }
    bool shouldShowHWWarranty() const { return m_shouldShowHWWarranty; }
    bool licenceAgreementShown() const { return m_licenceAgreementShown; }
    const std::optional<Dictionary>& mvtCredentials() const { return m_mvtCredentials; }
    /// The setup administrator's, once their account is made.
    void setMvtCredentials(std::optional<Dictionary> credentials) {
        m_mvtCredentials = std::move(credentials);
    }
    /// Made at a fresh start in the setup application; the host drives it.
    const std::shared_ptr<PVCreateIAUser>& iaUserCreationController() const {
        return m_iaUserCreationController;
    }
    const std::shared_ptr<PVProgress_Client>& progressClient() const { return m_progressClient; }
    std::vector<Error>& errors() { return m_errors; }
    std::vector<Error>& warnings() { return m_warnings; }
    const Array& incompatibleAppInfo() const { return m_incompatibleAppInfo; }
    /// Taken from the daemon when the progress pane is done.
    void setIncompatibleAppInfo(Array entries) { m_incompatibleAppInfo = std::move(entries); }
    /// The panes set the scan bits that they want.
    void setRequestedClientScannerState(PVScannerStateMask mask) {
        m_requestedClientScannerState.set(mask);
    }
    PVCannotUseMachineToMigrateErrorCode cannotStartMigrationError() const {
        return m_cannotStartMigrationError->load();
    }
    bool daemonCrashed() const { return m_daemonCrashed; }
    bool wasCanceled() const { return m_wasCanceled; }
    /// Also set by the progress pane for a run that the engine stopped by itself.
    void setWasCanceled(bool canceled) { m_wasCanceled = canceled; }
    bool isUpdating() const { return m_isUpdating; }
    void setIsUpdating(bool updating) { m_isUpdating = updating; }
    bool doneUpdating() const { return m_doneUpdating; }
    void setDoneUpdating(bool done) { m_doneUpdating = done; }
    bool isProceedingToProgressPanePostReboot() const {
        return m_isProceedingToProgressPanePostReboot;
    }
    bool wasPerformedThroughANetworkingMode() const { return m_wasPerformedThroughANetworkingMode; }
    void setWasPerformedThroughANetworkingMode(bool networking) {
        m_wasPerformedThroughANetworkingMode = networking;
    }
    bool shouldWarnForFDE() const { return m_shouldWarnForFDE; }
    void setShouldWarnForFDE(bool warn) { m_shouldWarnForFDE = warn; }
    bool shouldSetupForAlternateButton() const { return m_shouldSetupForAlternateButton; }
    bool completedShovePreparation() const { return m_completedShovePreparation->load(); }
    const std::shared_ptr<PVCapturingVestigo>& captureVestigoController() const {
        return m_captureVestigoController;
    }
    /// The welcome pane's view.
    PVWelcomeView* welcomeView();

    // The pane controllers, null while their pane has none.

    const std::shared_ptr<PVSourceSelectionPane>& sourceSelectionController() const {
        return m_sourceSelectionController;
    }
    const std::shared_ptr<PVCustomizePane>& customizeDataController() const {
        return m_customizeDataController;
    }
    const std::shared_ptr<PVProgressPane>& progressController() const {
        return m_progressController;
    }
    const std::shared_ptr<PVPaneProtocol>& summaryController() const { return m_summaryController; }
    const std::shared_ptr<PVDonePane>& doneController() const { return m_doneController; }
    const std::shared_ptr<PVServeAsSourcePane>& sourceAwaitingSelectionController() const {
        return m_sourceAwaitingSelectionController;
    }
    const std::shared_ptr<PVPaneProtocol>& updateController() const { return m_updateController; }
    const std::shared_ptr<PVRestartPane>& restartController() const { return m_restartController; }

private:
    explicit PVWelcomeController(Options options);
    void start(PVStartUpMode mode);
    void startAsAFreshMigration();
    void proceed();
    void proceedFromSourceSelection();
    void proceedFromProgress();
    /// The run's end that the progress client kept belongs to the progress pane being left.
    void forgetCompletedRun();
    /// Makes `pane` current: the move line goes to the story of the pane being left, whose
    /// description is logged, and the host hears of the new page.
    void enter(PVPaneIdentifier pane, std::string_view moveLine);
    void notifyHost();
    /// Lets go of a controller in a later turn: it may be calling from inside itself.
    template <typename Pane>
    void drop(std::shared_ptr<Pane>& controller);
    PVPaneProtocol* controllerOf(PVPaneIdentifier pane) const;
    /// Leaves every pane for the summary after a lost daemon: nothing of theirs moves on after.
    void leaveAllPanesForSummary();
    void setupLeftButton();
    void setupRightButton();
    void setupAlternateButton();
    std::string buttonText(std::string_view key) const;
    std::shared_ptr<ONSecondPartyHost> host() const { return m_host.lock(); }

    std::weak_ptr<ONSecondPartyHost> m_host;
    PVPaneFactory m_panes;
    /// Set on the main queue; read anywhere.
    std::atomic<PVPaneIdentifier> m_currentPaneID = PVPaneIdentifier::Unknown;
    PVMigrateMode m_finalModeSelected = PVMigrateMode::NotChosen;
    Role m_finalOptionSelected = Role::None;
    PVRequestOriginatingApplication m_originatingApp;
    bool m_isOriginatingAppOndra = false;
    bool m_shouldShowHWWarranty = false;
    bool m_licenceAgreementShown = false;
    std::optional<Dictionary> m_mvtCredentials;
    std::shared_ptr<PVProgress_Client> m_progressClient;
    std::string m_paneStory;
    QPointer<PVTemplateView> m_templateView;
    std::unique_ptr<PVWelcomeView> m_welcomeView;
    std::vector<Error> m_errors;
    std::vector<Error> m_warnings;
    Array m_incompatibleAppInfo;
    Observable<PVScannerStateMask> m_requestedClientScannerState{0};
    /// Shared with the worker of the source-role check, which may outlive the controller.
    std::shared_ptr<std::atomic<PVCannotUseMachineToMigrateErrorCode>> m_cannotStartMigrationError =
        std::make_shared<std::atomic<PVCannotUseMachineToMigrateErrorCode>>(
            PVCannotUseMachineToMigrateErrorCode::None);
    std::atomic<bool> m_daemonCrashed = false;
    bool m_wasCanceled = false;
    bool m_isUpdating = false;
    bool m_doneUpdating = false;
    bool m_isProceedingToProgressPanePostReboot = false;
    bool m_wasPerformedThroughANetworkingMode = false;
    bool m_shouldWarnForFDE = false;
    bool m_shouldSetupForAlternateButton = false;
    bool m_bypassWarningAboutACPower = false;
    QPointer<QMessageBox> m_acPowerAlert;
    /// While the power alert shows.
    std::optional<Observation> m_powerRunLoopSource;
    /// Shared with the unlock's worker, which may outlive the controller.
    std::shared_ptr<std::atomic<bool>> m_systemIsUnlocked =
        std::make_shared<std::atomic<bool>>(false);
    bool m_displayedUnlockTimedOutError = false;
    /// Shared with the worker that prepares the restart, which may outlive the controller.
    std::shared_ptr<std::atomic<bool>> m_completedShovePreparation =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PVCapturingVestigo> m_captureVestigoController;
    std::shared_ptr<PVCreateIAUser> m_iaUserCreationController;
    Queue m_migrationCrashReporterQueue = Queue::serial("MigrationCrashReporters");
    /// Hears the scanner's news for the controller, which the scanner would otherwise keep.
    std::shared_ptr<PVSystemScannerClientChangesProtocol> m_systemChangesListener;

    std::shared_ptr<PVSourceSelectionPane> m_sourceSelectionController;
    std::shared_ptr<PVCustomizePane> m_customizeDataController;
    std::shared_ptr<PVProgressPane> m_progressController;
    std::shared_ptr<PVPaneProtocol> m_summaryController;
    std::shared_ptr<PVDonePane> m_doneController;
    std::shared_ptr<PVServeAsSourcePane> m_sourceAwaitingSelectionController;
    std::shared_ptr<PVPaneProtocol> m_updateController;
    std::shared_ptr<PVRestartPane> m_restartController;
};

} // namespace portavo
