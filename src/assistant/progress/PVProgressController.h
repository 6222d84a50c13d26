#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "assistant/progress/PVMigrationProgressViewController.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/queues/Timer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace portavo {

/// Pane 4: the migration as it runs. It hosts the progress view, sorts the engine's report at
/// the end into the welcome controller's errors and warnings, catches the run that ran out of
/// space, asks the daemon now and then in case the end went unheard, and moves on by itself
/// when the run is over. While it runs, Continue is the way to cancel. Main queue.
class PVProgressController final : public PVProgressPane,
                                   public PVMigrationProgressViewDelegate,
                                   public std::enable_shared_from_this<PVProgressController> {
public:
    static constexpr Seconds pollInterval = 180s;
    static constexpr Seconds pollLimit = 30s;
    static constexpr std::string_view migrationErrorDomain = "com.quinvo.migration";

    /// Whether the engine is done, with the request's state and the messages; any thread.
    using EngineDoneQuery =
        std::function<bool(PVRequestState*, std::optional<std::vector<Error>>*)>;

    static std::shared_ptr<PVProgressController> create(PVPaneFactory::Parent parent);
    ~PVProgressController() override;

    QWidget* view() override { return m_view.get(); }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void exitingThisPane() override;

    bool progressDone() const override { return m_progressDone; }
    void displayReconfirmQuitAlert() override;
    void displayConnectionDetailsSheet() override;
    void displayAlertForLosingSourceDisk(bool lost) override;

    /// The end of the run: from the view, or from the poll with a first state of 0.
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void cancelMigration();
    void displaySizeErrorSheet();
    /// One round of the poll; the timer runs it every pollInterval.
    void pollForCompletion();
    void invalidateTimersThatPollsForHasTheMigrationEngineCompletedAllTasks();
    /// Where the poll asks: the welcome controller's daemon, unless another is given.
    void setEngineDoneQuery(EngineDoneQuery query) { m_engineDoneQuery = std::move(query); }

    const std::shared_ptr<PVMigrationProgressViewController>& progressViewController() const {
        return m_progressViewController;
    }
    bool stoppedObserving() const { return m_stoppedObserving; }
    bool isPolling() const { return m_pollForHasTheMigrationEngineCompletedAllTasks.isActive(); }

private:
    explicit PVProgressController(PVPaneFactory::Parent parent);
    void awakeFromLayout();
    void startObserving();
    void stopObserving();
    void setBodyTextForSource();

    bool m_progressDone = false;
    bool m_stoppedObserving = false;
    bool m_exited = false;
    PVPaneFactory::Parent m_parentController;
    std::unique_ptr<QWidget> m_view;
    std::shared_ptr<PVMigrationProgressViewController> m_progressViewController;
    Timer m_pollForHasTheMigrationEngineCompletedAllTasks;
    EngineDoneQuery m_engineDoneQuery;
    std::vector<Observation> m_observations;
};

} // namespace portavo
