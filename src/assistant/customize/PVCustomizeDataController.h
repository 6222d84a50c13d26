#pragma once

#include "assistant/PVPaneProtocol.h"
#include "assistant/customize/PVCustomizeAcceptSteps.h"
#include "platform/base/queues/Observable.h"

#include <QPointer>

#include <memory>

namespace portavo {

class PVMigrationCustomizeViewController;
class PVSystem_Client;
class PVWelcomeController;

/// Pane 3, where the person chooses what to bring: a frame around the customize view. It is made
/// while pane 2 is still shown, prepares the customization and tells the welcome controller once
/// the selection tree exists; on pane 3 it relays Continue, Back and the host's Continue button,
/// and the loss of the source disk. Main queue.
class PVCustomizeDataController final
    : public PVCustomizePane,
      public std::enable_shared_from_this<PVCustomizeDataController> {
public:
    /// Starts the customization of `system`. Without `shouldReCustomize` it never says that it
    /// is ready.
    static std::shared_ptr<PVCustomizeDataController>
    create(std::weak_ptr<PVWelcomeController> parent, std::shared_ptr<PVSystem_Client> system,
           bool shouldReCustomize,
           const PVCustomizeAcceptSteps& steps = PVCustomizeAcceptSteps::standard());
    ~PVCustomizeDataController() override;

    void awakeFromLayout();
    void setupForSystem(std::shared_ptr<PVSystem_Client> system);
    void startObservingForIsCustomizationReady();
    void stopObservingForIsCustomizationReady();
    void startObserving();
    void stopObserving();

    // PVCustomizePane
    QWidget* view() override { return m_view; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void exitingThisPane() override;
    bool canProceed() override;
    bool isCollectingPasswords() const override;
    void pressedLeftButton() override;
    /// Only a request that the view held back for the host's terms: once they were approved the
    /// view submits by itself, and a second submission would queue a second migration.
    void submitRequest() override;
    void displayAlertForLosingSourceDisk(bool lost) override;

    const std::shared_ptr<PVMigrationCustomizeViewController>& customizeViewController() const {
        return m_customizeViewController;
    }
    bool isCustomizationReady() const { return m_isCustomizationReady; }
    bool startedObserving() const { return m_startedObserving; }

private:
    explicit PVCustomizeDataController(std::weak_ptr<PVWelcomeController> parent);

    std::weak_ptr<PVWelcomeController> m_parentController;
    QPointer<QWidget> m_view;
    std::shared_ptr<PVMigrationCustomizeViewController> m_customizeViewController;
    bool m_isCustomizationReady = false;
    bool m_startedObserving = false;
    /// Continue let the pane go on; leaving it then needs no cancel of the sizing.
    bool m_proceeded = false;
    bool m_exited = false;
    Observation m_readinessObservation;
    Observation m_acceptObservation;
};

} // namespace portavo
