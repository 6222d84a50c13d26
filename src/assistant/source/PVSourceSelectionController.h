#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "assistant/source/PVSelectSourceViewController.h"

#include <QPointer>

#include <memory>

class QWidget;

namespace portavo {

class PVWelcomeController;

/// Pane 2, the choice of source: a frame around the source chooser. It passes the chooser's state
/// to the welcome controller, which drives the host's buttons and the line of explanation, and
/// turns Continue and Back into the chooser's actions. Main queue.
class PVSourceSelectionController final
    : public PVSourceSelectionPane,
      public PVSelectSourceDelegate,
      public std::enable_shared_from_this<PVSourceSelectionController> {
public:
    static std::shared_ptr<PVSourceSelectionController>
    create(std::weak_ptr<PVWelcomeController> parentController);
    ~PVSourceSelectionController() override;

    QWidget* view() override { return m_view; }
    const std::shared_ptr<PVSelectSourceViewController>& selectSourceViewController() const {
        return m_selectSourceViewController;
    }
    bool isObserving() const { return m_startedObserving; }

    // PVSourceSelectionPane
    std::shared_ptr<PVSystem_Client> finalSystemSelected() const override {
        return m_finalSystemSelected;
    }
    void pressedRightButton() override;
    bool pressedLeftButton() override;
    void exitingThisPane() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

    // PVSelectSourceDelegate
    void
    userMadeFinalMigrationSourceSelection(const std::shared_ptr<PVSystem_Client>& system) override;
    void daemonConnectionLost() override;

    void startObserving();
    void stopObserving();

private:
    explicit PVSourceSelectionController(std::weak_ptr<PVWelcomeController> parentController);
    void awakeFromLayout();

    std::weak_ptr<PVWelcomeController> m_parentController;
    QPointer<QWidget> m_view;
    std::shared_ptr<PVSelectSourceViewController> m_selectSourceViewController;
    std::shared_ptr<PVSystem_Client> m_finalSystemSelected;
    bool m_startedObserving = false;
    std::vector<Observation> m_observations;
};

} // namespace portavo
