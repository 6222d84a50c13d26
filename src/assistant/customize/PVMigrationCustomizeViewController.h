#pragma once

#include "assistant/PVShownPageStack.h"
#include "assistant/PVViewController.h"
#include "assistant/customize/PVCustomizeAcceptSteps.h"
#include "assistant/customize/PVStyledTextLabel.h"
#include "platform/base/queues/Observable.h"
#include "service/client/PVCustomize_Client.h"
#include "service/protocol/PVRequestEnums.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVCustomizeTreeModel;
class PVCustomizeTree_Client;
class PVCustomizeTreeNode_Client;
class PVMigrationCustomizeEditViewController;
class PVMigrationCustomizeQuickItemTableDelegate;
class PVSystem_Client;
class PVTreeViewDelegate;
class PVUser_Client;

/// What the customize view shows.
enum class PVCustomizeViewModeTab : std::uint64_t {
    SimpleMode = 0,
    AdvancedTree = 1,
    CustomizationNotReady = 2,
    CollectingPasswords = 3,
};

/// The content of the customize pane: it opens the customization of the chosen source, builds and
/// shows its selection tree, keeps acceptActionAvailable up to date, and runs the accept sequence
/// that ends in the submission of the request.
///
/// Main queue, unless an operation says otherwise. The tree is built on a worker that holds the
/// view's own lock, which the submission takes too.
class PVMigrationCustomizeViewController
    : public PVViewController,
      public PVCustomize_Client_Delegate,
      public std::enable_shared_from_this<PVMigrationCustomizeViewController> {
public:
    using Node = PVCustomizeTreeNode_Client;
    using Users = std::vector<std::shared_ptr<PVUser_Client>>;
    /// The incoming user, and what to do once the embedding side has decided.
    using FDEConvertHandler = std::function<void(std::shared_ptr<PVUser_Client>,
                                                 std::function<void(PVCryptwellSubmission)>)>;

    /// Registers the size and conflict transformers under their names; idempotent.
    static void initialize();
    static std::shared_ptr<PVMigrationCustomizeViewController>
    create(std::function<void()> connectionErrorHandler,
           const PVCustomizeAcceptSteps& steps = PVCustomizeAcceptSteps::standard());
    ~PVMigrationCustomizeViewController() override;
    PVMigrationCustomizeViewController(const PVMigrationCustomizeViewController&) = delete;
    PVMigrationCustomizeViewController&
    operator=(const PVMigrationCustomizeViewController&) = delete;

    /// Installs the view, then sizes the quick-item table once the superview has laid it out.
    void installCustomizeViewInSuperview(QWidget* superview);
    void awakeFromLayout();
    void viewDidAppear();

    // Set-up

    /// Opens the customization of `source` and builds its tree on a worker; `completion` runs
    /// when the accept sequence has ended with a submission, made or held back.
    void setupForSystem(std::shared_ptr<PVSystem_Client> source, std::function<void()> completion);
    /// The list "freeSpace", "totalSize", "migratableState", "rebootRequired".
    static std::vector<std::string> treeKeysToObserve();
    void teardownTree();
    void resetState() { m_requestReadyToBeSubmitted = false; }

    // Modes and Continue

    PVCustomizeViewModeTab viewModeTabIndex() const;
    void updateAcceptActionAvailable();
    bool sufficientSpaceToMigrate() const;

    // The accept sequence

    /// Continue; true when the pane may move on now.
    bool pressedSelectButton();
    /// Back; true when the pane may be left. It ends the sizing and lets the client go.
    bool pressedBackButton();
    void proceedToConflictResolution();
    void showCryptwellManagementIfNeeded();
    void submitRequest();
    void submitRequestWithCryptwellConversion(bool convert, const std::optional<std::string>& user,
                                              const std::optional<std::string>& password,
                                              const std::optional<Dictionary>& bag);
    void dumpNodeSpaceCalculationsForDebugging(const std::shared_ptr<Node>& node, int depth) const;
    /// The quick items' Edit button.
    void pressedEdit();

    // The space texts

    PVStyledText descriptiveNetSpace() const;
    PVStyledText descriptiveTotalSize() const;
    PVStyledText spaceSummaryText() const;
    PVStyledText spaceSummaryTextAdvanced() const;
    PVStyledText summarySpaceStringWithLocID(std::string_view key) const;
    PVStyledText filesProcessedString() const;
    void applySummaryTextStyling(PVStyledText& text) const;
    /// Told when one of the space texts may have changed.
    Signal<> spaceTextsChanged;

    void recalculateQuickItemTableWidth();
    void showWindowsUserRelogSheet();

    // PVCustomize_Client_Delegate
    std::shared_ptr<PVCustomizeTreeSizeEvents> customizeTree() const override;
    void daemonConnectionLost() override;
    void reconnecting(bool isReconnecting) override;

    /// This computer's mirror; none when the daemon did not report it.
    static std::shared_ptr<PVSystem_Client> destinationSystem();
    static std::shared_ptr<PVCustomize_Client>
    customizeClientForSystem(const std::shared_ptr<PVSystem_Client>& system);

    // State

    Observable<bool> customizationIsReady{false};
    Observable<bool> acceptActionAvailable{false};
    Observable<bool> collectingPasswords{false};
    Observable<bool> simpleMode{false};
    /// Told whenever simpleMode, customizationIsReady or collectingPasswords is stored.
    Signal<> viewModeTabIndexChanged;
    Observable<std::vector<std::shared_ptr<Node>>> quickItems;

    std::shared_ptr<PVSystem_Client> sourceSystem() const { return m_sourceSystem; }
    std::shared_ptr<PVCustomize_Client> customizeClient() const { return m_customizeClient; }
    std::shared_ptr<PVCustomizeTree_Client> tree() const;
    PVRequestOriginatingApplication originatingApplication() const { return m_originatingApp; }
    void setOriginatingApplication(PVRequestOriginatingApplication app) { m_originatingApp = app; }
    bool didApproveLicensingAgreement() const { return m_didApproveLicensingAgreement; }
    void setDidApproveLicensingAgreement(bool approved) {
        m_didApproveLicensingAgreement = approved;
    }
    bool requestReadyToBeSubmitted() const { return m_requestReadyToBeSubmitted; }
    bool simpleModeResolveSeen() const { return m_simpleModeResolveSeen; }
    void setSimpleModeResolveSeen(bool seen) { m_simpleModeResolveSeen = seen; }
    bool existingTokenAdmin() const { return m_existingTokenAdmin; }
    bool windowsUsersNeedLoginToTransfer() const { return m_windowsUsersNeedLoginToTransfer; }
    bool targetCanBecomeFDE() const { return m_targetCanBecomeFDE; }
    void setTargetCanBecomeFDE(bool can) { m_targetCanBecomeFDE = can; }
    const FDEConvertHandler& fdeConvertHandler() const { return m_fdeConvertHandler; }
    void setFdeConvertHandler(FDEConvertHandler handler) {
        m_fdeConvertHandler = std::move(handler);
    }
    std::optional<std::int64_t> netSpace() const { return m_netSpace; }
    std::optional<std::uint64_t> totalSize() const { return m_totalSize; }

    // Filled by the password step.
    const Users& adminUserPasswordList() const { return m_adminUserPasswordList; }
    void setAdminUserPasswordList(Users users) { m_adminUserPasswordList = std::move(users); }
    const Users& standardUserPasswordList() const { return m_standardUserPasswordList; }
    void setStandardUserPasswordList(Users users) { m_standardUserPasswordList = std::move(users); }
    /// Twelve characters, made anew each time the view is shown.
    const std::string& generatedStandardUserPassword() const {
        return m_generatedStandardUserPassword;
    }

    const std::function<void()>& completionHandler() const { return m_completionHandler; }
    void setCancelHandler(std::function<void()> handler) { m_cancelHandler = std::move(handler); }
    const std::function<void()>& cancelHandler() const { return m_cancelHandler; }

    // The layout's parts, for the steps and for tests
    QTreeView* outlineView() const { return m_outlineView; }
    PVCustomizeTreeModel* outlineModel() const { return m_outlineModel.get(); }
    QTableWidget* quickItemsTable() const { return m_quickItemsTable; }
    int quickItemsTableWidth() const { return m_quickItemsTableWidth; }
    PVStyledTextLabel* spaceSummaryLabel() const { return m_spaceSummaryLabel; }
    QWidget* spaceSummaryProgressIndicator() const { return m_spaceSummaryProgressIndicator; }
    PVMigrationCustomizeEditViewController* editViewController() const {
        return m_editViewController.get();
    }
    bool isShowingReconnectAlert() const { return m_reconnectAlertShown; }

private:
    PVMigrationCustomizeViewController();
    void buildLayout();
    void makeSteps(const PVCustomizeAcceptSteps& steps);
    /// Runs on a worker.
    void setup(const std::shared_ptr<PVSystem_Client>& source,
               const std::shared_ptr<PVCustomize_Client>& client);
    void setupDralSystem(const std::shared_ptr<PVSystem_Client>& source,
                         const std::shared_ptr<PVCustomize_Client>& client);
    void setupWindowsSystem(const std::shared_ptr<PVSystem_Client>& source,
                            const std::shared_ptr<PVCustomize_Client>& client);
    void setupCommonSystem();
    void determineSimpleModeForDral() { simpleMode.set(false); }
    /// Adopts the tree on the main queue: the bindings, the observations and the outline.
    void adoptTree(const std::shared_ptr<PVCustomizeTree_Client>& tree);
    void observeTree();
    void observeRootSizing();
    void treeSizesChanged();
    void showMode();
    void updateSpaceTexts();
    /// The users of the user rows that are not off.
    Users selectedUsers() const;
    std::optional<std::string> encryptionPassword() const;

    QPointer<PVShownPageStack> m_tabs;
    QPointer<QTreeView> m_outlineView;
    std::unique_ptr<PVCustomizeTreeModel> m_outlineModel;
    std::unique_ptr<PVTreeViewDelegate> m_outlineDelegate;
    QPointer<QTableWidget> m_quickItemsTable;
    std::unique_ptr<PVMigrationCustomizeQuickItemTableDelegate> m_quickItemsDelegate;
    int m_quickItemsTableWidth = 0;
    QPointer<QWidget> m_routeView;
    QPointer<QLabel> m_sourceNameLabel;
    QPointer<QLabel> m_targetNameLabel;
    QPointer<QLabel> m_toArrowIconView;
    QPointer<PVStyledTextLabel> m_spaceSummaryLabel;
    QPointer<PVStyledTextLabel> m_simpleSummaryLabel;
    QPointer<QWidget> m_spaceSummaryProgressIndicator;
    QPointer<QWidget> m_passwordTabHolder;

    std::unique_ptr<PVMigrationCustomizeEditViewController> m_editViewController;
    std::unique_ptr<PVCustomizePasswordStep> m_passwordStep;
    std::unique_ptr<PVCustomizeConflictStep> m_conflictStep;
    std::unique_ptr<PVCustomizeEncryptionStep> m_encryptionStep;

    std::shared_ptr<PVSystem_Client> m_sourceSystem;
    std::shared_ptr<PVCustomize_Client> m_customizeClient;
    /// Read by the customize client's sizing queue.
    Guarded<std::shared_ptr<PVCustomizeTree_Client>> m_customizeTree;
    PVRequestOriginatingApplication m_originatingApp = PVRequestOriginatingApplication::Unknown;
    bool m_didApproveLicensingAgreement = false;
    bool m_requestReadyToBeSubmitted = false;
    bool m_simpleModeResolveSeen = false;
    std::atomic<bool> m_existingTokenAdmin = false;
    std::atomic<bool> m_windowsUsersNeedLoginToTransfer = false;
    bool m_targetCanBecomeFDE = false;
    FDEConvertHandler m_fdeConvertHandler;
    std::optional<std::int64_t> m_netSpace;
    std::optional<std::uint64_t> m_totalSize;
    Users m_adminUserPasswordList;
    Users m_standardUserPasswordList;
    std::string m_generatedStandardUserPassword;
    std::function<void()> m_completionHandler;
    std::function<void()> m_cancelHandler;
    std::function<void()> m_connectionErrorHandler;
    bool m_reconnectAlertShown = false;
    QPointer<QMessageBox> m_reconnectAlert;

    /// Held while a tree is built and while a request is submitted.
    std::mutex m_lock;
    std::vector<Observation> m_selfObservations;
    std::vector<Observation> m_treeObservations;
    Observation m_sourceStateObservation;
    Observation m_rootSizingObservation;
};

} // namespace portavo
